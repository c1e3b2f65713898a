// Reading the lookup inputs from a GET query or a POST JSON body. The handlers themselves are
// operations of the service record (service/app.h); these are their pure helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_value.h"

namespace tll {

// Lenient booleans: "1", "true", "yes", "on" and "0", "false", "no", "off" in any letter case
// and with white space around; anything else gives defaultVal.
bool parseBool(std::string_view value, bool defaultVal);
// Booleans as they are, numbers by non-zero, texts by parseBool, anything else defaultVal.
bool parseBoolAny(const std::optional<JsonValue>& value, bool defaultVal);

// The first value of `name` in a query string decoded by form rules; pairs that cannot be
// decoded (a bad percent escape, a ";") are skipped. Empty when the name is missing.
std::string queryValue(std::string_view rawQuery, std::string_view name);

// The POST body decoded into its five members. Nothing when the body is not a JSON object or
// null, holds trailing text, or gives a member a kind it cannot take.
struct lookupRequest {
  std::string Account;
  std::optional<JsonValue> Autodiscover;
  std::string Platform;
  std::string ProcessName;
  std::optional<JsonValue> StrictAccountMatch;
};
std::optional<lookupRequest> decodeLookupRequest(std::string_view body);

}  // namespace tll
