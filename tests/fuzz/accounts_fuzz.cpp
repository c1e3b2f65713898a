// The accounts file: any bytes through parseConfig, every entry's pid through anyToInt, its
// allowed ports through toIntSet and the entry through filterConnections. The input's bytes are
// also read as a number and as a text of their own for anyToInt.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/connections.h"
#include "records/accounts.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/text.h"

namespace tll {
namespace {

// What anyToInt said: the integer, if any, and whether it failed.
struct IntSaid {
  std::optional<std::int64_t> value;
  bool error = false;
};
IntSaid intOf(const std::optional<JsonValue>& value) {
  IntResult r = anyToInt(value);
  return r.ok() ? IntSaid{*r, false} : IntSaid{std::nullopt, true};
}

void checkInt(const std::optional<JsonValue>& value) {
  IntResult result = anyToInt(value);
  const IntSaid r = intOf(value);
  FUZZ_CHECK(!(r.value && r.error));
  if (!value) {
    FUZZ_CHECK(!r.value && !r.error);
    return;
  }
  switch (value->kind) {
    case JsonValue::Kind::null:
    case JsonValue::Kind::numberOutOfRange:
      FUZZ_CHECK(!r.value && !r.error);
      break;
    case JsonValue::Kind::number:
      // An integer exactly when the double is one within the signed 64-bit range.
      FUZZ_CHECK(r.value || r.error);
      if (r.value) FUZZ_CHECK(static_cast<double>(*r.value) == value->number);
      break;
    case JsonValue::Kind::string: {
      std::string_view s = trimSpace(value->text);
      if (s.empty()) {
        FUZZ_CHECK(!r.value && !r.error);
      } else {
        FUZZ_CHECK(r.value == parseInt64(s));
        FUZZ_CHECK(r.value || r.error);
      }
      break;
    }
    default:
      FUZZ_CHECK(r.error && result.status().text() == "unsupported type");
  }
}

void checkEntry(const AccountEntry& entry) {
  checkInt(entry.PID);
  std::set<std::int64_t> expected;
  if (entry.AllowedPorts) {
    for (const JsonValue& port : *entry.AllowedPorts) {
      checkInt(port);
      IntSaid r = intOf(port);
      if (r.value) expected.insert(*r.value);
    }
  }
  const std::set<std::int64_t> ports = toIntSet(entry.AllowedPorts);
  FUZZ_CHECK(ports == expected);

  // A connection per allowed port and host, and a few that no entry names: every one kept
  // passes both lists, and one on an allowed host and port is never dropped.
  std::vector<TCPConn> conns;
  // (At most 32 of each, to keep the product small.)
  std::vector<std::string> hosts = entry.AllowedHosts.value_or(std::vector<std::string>{});
  if (hosts.size() > 32) hosts.resize(32);
  hosts.push_back("203.0.113.7");
  std::vector<std::int64_t> portList(ports.begin(), ports.end());
  if (portList.size() > 32) portList.resize(32);
  portList.push_back(443);
  for (const std::string& host : hosts) {
    for (std::int64_t port : portList) conns.push_back(TCPConn{host, port, "ESTABLISHED"});
  }
  std::set<std::string> trimmedHosts;
  for (const std::string& host : entry.AllowedHosts.value_or(std::vector<std::string>{})) {
    if (!trimSpace(host).empty()) trimmedHosts.insert(std::string(trimSpace(host)));
  }
  const std::vector<TCPConn> kept = filterConnections(conns, entry);
  std::size_t expectedKept = 0;
  for (const TCPConn& c : conns) {
    bool portOk = ports.empty() || ports.count(c.Port) != 0;
    bool hostOk = trimmedHosts.empty() || trimmedHosts.count(c.Host) != 0;
    expectedKept += portOk && hostOk;
  }
  FUZZ_CHECK(kept.size() == expectedKept);
  for (const TCPConn& c : kept) {
    FUZZ_CHECK(ports.empty() || ports.count(c.Port) != 0);
    FUZZ_CHECK(trimmedHosts.empty() || trimmedHosts.count(c.Host) != 0);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view bytes = fuzz::asText(data, size);

  AppConfig config = parseConfig(bytes);
  std::optional<JsonValue> doc = parseJson(bytes);
  if (!doc || doc->kind != JsonValue::Kind::object) FUZZ_CHECK(config.Accounts.empty());
  for (const auto& [account, entry] : config.Accounts) {
    FUZZ_CHECK(fuzz::strictUtf8(account));
    checkEntry(entry);
  }

  // The same bytes as a JSON text and, when there are eight, as a double of any value.
  JsonValue text;
  text.kind = JsonValue::Kind::string;
  text.text = std::string(bytes);
  checkInt(text);
  if (size >= sizeof(double)) {
    JsonValue number;
    number.kind = JsonValue::Kind::number;
    std::memcpy(&number.number, data, sizeof(double));
    if (std::isfinite(number.number)) checkInt(number);
    IntSaid r = intOf(number);  // not-a-number and infinities are refused, never converted
    if (!std::isfinite(number.number)) FUZZ_CHECK(r.error && !r.value);
  }
  return 0;
}
