// The accounts file: account numbers mapped to the terminal process that serves them, with
// optional filters. Read leniently and afresh for every lookup; never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_value.h"
#include "util/status.h"

namespace tll {

struct AccountEntry {
  std::string ProcessName;
  std::string ProcessArgContains;
  std::optional<JsonValue> PID;                        // as read; through anyToInt when used
  std::optional<std::vector<JsonValue>> AllowedPorts;  // as read; through toIntSet when used
  std::optional<std::vector<std::string>> AllowedHosts;
};

struct AppConfig {
  std::map<std::string, AccountEntry> Accounts;  // keyed by the account text as written
};

// Decodes the bytes of an accounts file. Anything that is not one valid JSON document maps
// nothing; members of the wrong kind are passed over.
AppConfig parseConfig(std::string_view bytes);

// The accounts file is read whole and decoded for every lookup and every pass, so its size
// bounds what each one costs. An entry takes about 110 bytes, 170 pretty-printed: 4 MiB holds
// some 25,000 entries, far more accounts than one machine runs terminals for, and a file at the
// limit costs a lookup about a third of a second and 60 MiB (16 MiB cost a second and 220 MiB,
// for each lookup at once). A larger file is not read at all.
inline constexpr std::size_t kMaxAccountsFile = 4 << 20;

// Reads and decodes the accounts file at path; a file that cannot be read, or is larger than
// kMaxAccountsFile, maps nothing.
AppConfig loadConfig(const std::string& path);

// The integer a JSON value stands for: a whole number, or a decimal text. Nothing, without a
// failure, when the value says nothing (null, missing, blank text); a failure ("not an integer",
// "invalid syntax", "unsupported type") when it says something that is no integer.
using IntResult = Result<std::optional<std::int64_t>>;
IntResult anyToInt(const std::optional<JsonValue>& value);

// The integers of a list of JSON values; elements that say nothing or are not integers are
// skipped. An absent list gives an empty set.
std::set<std::int64_t> toIntSet(const std::optional<std::vector<JsonValue>>& values);

}  // namespace tll
