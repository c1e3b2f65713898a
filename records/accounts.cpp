/*
 * Turns the bytes of a JSON document into a map from account text to entry, and turns loosely
 * typed values into integers. loadConfig hands what it read to parseConfig, which starts a new
 * entry for every account and lets readEntry fill it. An unreadable file, a bad document and one
 * without accounts all end as the same empty map. Process ids and ports stay JSON values until
 * anyToInt or toIntSet converts them, so a bad one does not spoil its entry.
 */
#include "records/accounts.h"

#include <cmath>

#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

using Kind = JsonValue::Kind;

// Members are applied in document order, so a later duplicate overrides an earlier one. A value
// of the wrong kind leaves the field as it was; null clears the fields that can hold "nothing".
void readEntry(const JsonValue& v, AccountEntry& entry) {
  if (v.kind != Kind::object) return;
  for (const auto& [name, value] : v.members) {
    if (jsonKeyMatches(name, "process_name")) {
      if (value.kind == Kind::string) entry.ProcessName = value.text;
    } else if (jsonKeyMatches(name, "process_arg_contains")) {
      if (value.kind == Kind::string) entry.ProcessArgContains = value.text;
    } else if (jsonKeyMatches(name, "pid")) {
      if (value.kind == Kind::null) {
        entry.PID.reset();
      } else if (value.kind != Kind::numberOutOfRange) {
        // Booleans, arrays and objects are kept as well: they come out as "unsupported type" once
        // anyToInt reads them.
        entry.PID = value;
      }
    } else if (jsonKeyMatches(name, "allowed_ports")) {
      if (value.kind == Kind::null) {
        entry.AllowedPorts.reset();
      } else if (value.kind == Kind::array) {
        std::vector<JsonValue> ports;
        ports.reserve(value.items.size());
        for (const auto& item : value.items) {
          ports.push_back(item.kind == Kind::numberOutOfRange ? JsonValue{} : item);
        }
        // An empty array gives a present but empty list, which stays distinct from the absent list
        // that null gives.
        entry.AllowedPorts = std::move(ports);
      }
    } else if (jsonKeyMatches(name, "allowed_hosts")) {
      if (value.kind == Kind::null) {
        entry.AllowedHosts.reset();
      } else if (value.kind == Kind::array) {
        std::vector<std::string> hosts;
        hosts.reserve(value.items.size());
        for (const auto& item : value.items) {
          // An element that is not text becomes an empty string instead of being dropped, so the
          // list keeps its length.
          hosts.push_back(item.kind == Kind::string ? item.text : std::string());
        }
        entry.AllowedHosts = std::move(hosts);
      }
    }
  }
}

}  // namespace

AppConfig parseConfig(std::string_view bytes) {
  AppConfig config;
  auto root = parseJson(bytes);
  if (!root || root->kind != Kind::object) return config;
  for (const auto& [name, value] : root->members) {
    if (!jsonKeyMatches(name, "accounts")) continue;
    if (value.kind == Kind::null) {
      config.Accounts.clear();
    } else if (value.kind == Kind::object) {
      for (const auto& [account, entryValue] : value.members) {
        AccountEntry entry;
        readEntry(entryValue, entry);
        // A repeated account replaces the whole entry, with no merging of fields, and a value that
        // is no object still maps the account to an empty entry. A repeated "accounts" object, by
        // contrast, adds to the map.
        config.Accounts[account] = std::move(entry);
      }
    }
  }
  return config;
}

AppConfig loadConfig(const std::string& path) {
  auto bytes = readWholeFile(path, kMaxAccountsFile);
  if (!bytes) return AppConfig{};
  return parseConfig(*bytes);
}

IntResult anyToInt(const std::optional<JsonValue>& value) {
  const IntResult nothing{std::optional<std::int64_t>()};
  if (!value) return nothing;
  switch (value->kind) {
    case Kind::null:
    case Kind::numberOutOfRange:
      return nothing;
    case Kind::number: {
      // The checks must precede the cast, which is undefined for a double outside the target
      // range: 12.0 gives 12, 12.5 is refused.
      double d = value->number;
      // Whole numbers in [-2^63, 2^63) convert exactly; anything else is refused.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
          d >= 9223372036854775808.0) {
        return Status::Error("not an integer");
      }
      return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
    }
    case Kind::string: {
      std::string_view s = trimSpace(value->text);
      if (s.empty()) return nothing;
      if (auto n = parseInt64(s)) return n;
      return Status::Error("invalid syntax");
    }
    default:
      return Status::Error("unsupported type");
  }
}

std::set<std::int64_t> toIntSet(const std::optional<std::vector<JsonValue>>& values) {
  std::set<std::int64_t> out;
  if (!values) return out;
  for (const auto& v : *values) {
    IntResult r = anyToInt(v);
    // Success can still hold no value, hence both tests: [80, "80", null, "x"] gives {80}.
    if (r.ok() && *r) out.insert(**r);
  }
  return out;
}

}  // namespace tll
