/*
 * Reads lookup inputs leniently from a query string or a JSON body. For a body, fieldFor maps keys
 * to fields; the same mapping tells the parser which members to keep and the decoder where to put
 * them. Texts are stored directly, while flags stay JSON values, the form parseBoolAny takes
 * together with a default. One bad member fails the whole body, whereas a bad query pair is only
 * skipped.
 */
#include "service/lookup_intake.h"

#include <array>

#include "util/text.h"

namespace tll {
namespace {

// Searches arrays and objects at every depth, so [1, {"a": 1e999}] is refused just like a bare
// 1e999.
bool holdsOutOfRangeNumber(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::numberOutOfRange) return true;
  for (const auto& item : v.items) {
    if (holdsOutOfRangeNumber(item)) return true;
  }
  for (const auto& member : v.members) {
    if (holdsOutOfRangeNumber(member.second)) return true;
  }
  return false;
}

enum class Field { none, account, autodiscover, platform, processName, strictAccountMatch };

constexpr std::array<std::pair<std::string_view, Field>, 5> kFields{{
    {"account", Field::account},
    {"autodiscover", Field::autodiscover},
    {"platform", Field::platform},
    {"process_name", Field::processName},
    {"strict_account_match", Field::strictAccountMatch},
}};

// Exact key first, then without regard to letter case.
Field fieldFor(std::string_view key) {
  for (const auto& [name, field] : kFields) {
    if (key == name) return field;
  }
  for (const auto& [name, field] : kFields) {
    if (jsonKeyMatches(key, name)) return field;
  }
  return Field::none;
}

// A text member takes a JSON text; null leaves it as it is; any other kind is a failure.
bool takeText(const JsonValue& v, std::string& field) {
  if (v.kind == JsonValue::Kind::string) {
    field = v.text;
    return true;
  }
  return v.kind == JsonValue::Kind::null;
}

// A flag member takes any JSON value; null clears it. A number beyond the double range cannot
// be represented and fails the body.
bool takeAny(const JsonValue& v, std::optional<JsonValue>& field) {
  if (holdsOutOfRangeNumber(v)) return false;
  if (v.isNull()) {
    field.reset();
  } else {
    field = v;
  }
  return true;
}

}  // namespace

bool parseBool(std::string_view value, bool defaultVal) {
  // v is only a view, so lowered has to stay alive beside it.
  std::string lowered = toLower(value);
  std::string_view v = trimSpace(lowered);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return defaultVal;
}

bool parseBoolAny(const std::optional<JsonValue>& value, bool defaultVal) {
  if (!value) return defaultVal;
  switch (value->kind) {
    case JsonValue::Kind::boolean:
      return value->boolean;
    case JsonValue::Kind::number:
      return value->number != 0;
    case JsonValue::Kind::string:
      return parseBool(value->text, defaultVal);
    default:
      return defaultVal;
  }
}

std::string queryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    // Without a further "&", amp is npos and the pair is the whole rest; the next line then
    // empties rawQuery, which ends the loop.
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    if (!key) continue;
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto value = percentDecode(rawValue, true);
    if (!value) continue;
    // The first decodable match wins, even when empty: for "a", "a=%zz&a=2" gives "2", while
    // "a=&a=2" and a bare "a" give an empty text.
    if (*key == name) return *value;
  }
  return {};
}

std::optional<lookupRequest> decodeLookupRequest(std::string_view body) {
  // Only the five members are kept, so that a body's size, not its shape, bounds the memory.
  auto doc =
      parseJsonMembers(body, [](std::string_view name) { return fieldFor(name) != Field::none; });
  if (!doc) return std::nullopt;
  lookupRequest req;
  // A null body counts as a request with nothing set, unlike text that does not parse.
  if (doc->isNull()) return req;
  if (doc->kind != JsonValue::Kind::object) return std::nullopt;
  // Members are applied in the parser's order, so a later key for the same field replaces the
  // earlier value. A later null differs by type: it leaves a text as it was but clears a flag.
  for (const auto& [key, value] : doc->members) {
    bool ok = true;
    switch (fieldFor(key)) {
      case Field::account:
        ok = takeText(value, req.Account);
        break;
      case Field::platform:
        ok = takeText(value, req.Platform);
        break;
      case Field::processName:
        ok = takeText(value, req.ProcessName);
        break;
      case Field::autodiscover:
        ok = takeAny(value, req.Autodiscover);
        break;
      case Field::strictAccountMatch:
        ok = takeAny(value, req.StrictAccountMatch);
        break;
      case Field::none:
        break;
    }
    if (!ok) return std::nullopt;
  }
  return req;
}

}  // namespace tll
