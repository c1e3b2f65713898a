// The PowerShell process query's standard output: any bytes through parseProcessDetails, then
// the details through the pure steps that derive log folders from them (sanitizing, the path
// switch, the Windows path rules and the data-folder digest).
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/process_query.h"
#include "identity/log_discovery.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/json_out.h"
#include "util/json_value.h"
#include "util/path_rules.h"
#include "util/text.h"

namespace tll {
namespace {

bool sameMeta(const windowsProcessMeta& a, const windowsProcessMeta& b) {
  return a.CommandLine == b.CommandLine && a.ExecutablePath == b.ExecutablePath;
}

// The details written the way the query writes them read back the same, alone, as the first
// element of an array, and with member names in another letter case.
void checkRewrite(const windowsProcessMeta& meta) {
  JsonOut object =
      JsonOut::record({{"CommandLine", meta.CommandLine}, {"ExecutablePath", meta.ExecutablePath}});
  FUZZ_CHECK(sameMeta(parseProcessDetails(encodeJson(object)), meta));
  JsonOut array =
      JsonOut::array({object, JsonOut::null(), JsonOut::record({{"CommandLine", "other"}})});
  FUZZ_CHECK(sameMeta(parseProcessDetails(" \r\n" + encodeJson(array) + "\r\n"), meta));
  JsonOut folded = JsonOut::record(
      {{"commandline", meta.CommandLine}, {"EXECUTABLEPATH", meta.ExecutablePath}, {"Other", 1}});
  FUZZ_CHECK(sameMeta(parseProcessDetails(encodeJson(folded)), meta));
}

void checkDerived(const windowsProcessMeta& meta) {
  const std::string exePath = sanitizeWindowsPath(meta.ExecutablePath);
  if (!exePath.empty()) {
    std::string digest = terminalDataFolderName(exePath);
    FUZZ_CHECK(digest.size() == 32);
    for (char c : digest) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
  // The same steps under Windows rules, whatever the platform of this build.
  const std::string winExe = winClean(meta.ExecutablePath);
  const std::string installDir = winDir(winExe);
  const std::string logs = winJoin({installDir, "logs"});
  FUZZ_CHECK(winClean(logs) == logs);
  const std::string dataPath = windowsArgPath(trimSpace(meta.CommandLine), "datapath");
  if (!dataPath.empty()) {
    const std::string dataLogs = winJoin({dataPath, "logs"});
    FUZZ_CHECK(!dataLogs.empty() && winClean(dataLogs) == dataLogs);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view output = fuzz::asText(data, size);
  const windowsProcessMeta meta = parseProcessDetails(output);
  FUZZ_CHECK(fuzz::strictUtf8(meta.CommandLine) && fuzz::strictUtf8(meta.ExecutablePath));
  if (!meta.CommandLine.empty() || !meta.ExecutablePath.empty()) {
    FUZZ_CHECK(parseJson(trimSpace(output)).has_value());
  }
  checkRewrite(meta);
  checkDerived(meta);
  return 0;
}
