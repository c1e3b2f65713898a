#include "discovery/process_query.h"

#include <optional>

#include "discovery/command_runner.h"
#include "util/json_value.h"
#include "util/text.h"

namespace tll {
namespace {

// Reads one text member of a query object into *out; false when a member for the field has
// another type than string or null.
bool readTextField(const JsonValue& object, std::string_view field, std::string* out) {
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name == field) {
      exact = &value;
    } else if (jsonKeyMatches(name, field)) {
      folded = &value;
    } else {
      continue;
    }
    if (value.kind != JsonValue::Kind::string && !value.isNull()) return false;
  }
  const JsonValue* chosen = exact != nullptr ? exact : folded;
  out->clear();
  if (chosen != nullptr && !chosen->isNull()) *out = chosen->text;
  return true;
}

// Reads one query object (null reads as empty details); false when it is not an object or a
// field has the wrong type.
bool readMeta(const JsonValue& value, windowsProcessMeta* meta) {
  *meta = windowsProcessMeta{};
  if (value.isNull()) return true;
  if (value.kind != JsonValue::Kind::object) return false;
  return readTextField(value, "CommandLine", &meta->CommandLine) &&
         readTextField(value, "ExecutablePath", &meta->ExecutablePath);
}

}  // namespace

std::string processQueryScript(std::int64_t pid) {
  return "$p=Get-CimInstance Win32_Process -Filter \"ProcessId=" + std::to_string(pid) +
         "\"; if($p){$p | Select-Object CommandLine,ExecutablePath | ConvertTo-Json -Compress}";
}

windowsProcessMeta parseProcessDetails(std::string_view output) {
  std::string_view text = trimSpace(output);
  if (text.empty()) return {};
  std::optional<JsonValue> doc = parseJson(text);
  if (!doc) return {};
  windowsProcessMeta meta;
  if (readMeta(*doc, &meta)) return meta;
  if (doc->kind != JsonValue::Kind::array || doc->items.empty()) return {};
  // An array reads only when every element does; its first element is the answer.
  windowsProcessMeta first;
  for (std::size_t i = 0; i < doc->items.size(); ++i) {
    if (!readMeta(doc->items[i], &meta)) return {};
    if (i == 0) first = meta;
  }
  return first;
}

windowsProcessMeta windowsProcessDetails(std::int64_t pid, std::chrono::milliseconds timeLimit) {
  CommandOutput result =
      runCommand("powershell", {"-NoProfile", "-Command", processQueryScript(pid)}, timeLimit);
  return parseProcessDetails(result.out);
}

}  // namespace tll
