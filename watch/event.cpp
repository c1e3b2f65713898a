/*
 * Converts an event to a JSON record and back. Writing puts the members in a fixed order, gives
 * null for a value that is not known and nests the earlier subject under "previous". Reading finds
 * members by name, so their order does not matter and unknown names are ignored; it refuses a
 * value that lacks a required member and leaves the optional ones empty.
 */
#include "watch/event.h"

#include <cmath>
#include <utility>
#include <vector>

namespace tll {
namespace {

JsonOut textOrNull(const std::optional<std::string>& v) { return v ? JsonOut(*v) : JsonOut(); }
JsonOut intOrNull(const std::optional<std::int64_t>& v) { return v ? JsonOut(*v) : JsonOut(); }

// Serves both the event's own level and the nested "previous"; subjectOf reads the same five
// names, so a name changed in one must change in the other.
void addSubject(std::vector<std::pair<std::string, JsonOut>>& members, const EventSubject& s) {
  members.emplace_back("account", textOrNull(s.account));
  members.emplace_back("server", textOrNull(s.server));
  members.emplace_back("host", textOrNull(s.host));
  members.emplace_back("port", intOrNull(s.port));
  members.emplace_back("access_point", textOrNull(s.accessPoint));
}

const JsonValue* member(const JsonValue& object, std::string_view name) {
  const JsonValue* found = nullptr;
  for (const auto& [key, value] : object.members)
    if (key == name) found = &value;  // the later member wins
  return found;
}

std::optional<std::string> textMember(const JsonValue& object, std::string_view name) {
  const JsonValue* v = member(object, name);
  if (!v || v->kind != JsonValue::Kind::string) return std::nullopt;
  return v->text;
}

// A whole number that a double holds exactly.
std::optional<std::int64_t> wholeMember(const JsonValue& object, std::string_view name) {
  const JsonValue* v = member(object, name);
  if (!v || v->kind != JsonValue::Kind::number) return std::nullopt;
  const double d = v->number;
  // The bounds are 2 to the 53rd either way. The negated test also turns away NaN, for which both
  // comparisons are false, and keeps the cast below in range: 443.0 gives 443, while 443.5 and
  // 1e300 give nothing.
  if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || std::floor(d) != d)
    return std::nullopt;
  return static_cast<std::int64_t>(d);
}

EventSubject subjectOf(const JsonValue& object) {
  return EventSubject{textMember(object, "account"), textMember(object, "server"),
                      textMember(object, "host"), wholeMember(object, "port"),
                      textMember(object, "access_point")};
}

}  // namespace

JsonOut eventJson(const Event& event) {
  std::vector<std::pair<std::string, JsonOut>> members;
  members.emplace_back("id", JsonOut(event.id));
  members.emplace_back("time", JsonOut(event.time));
  members.emplace_back("kind", JsonOut(event.kind));
  members.emplace_back("pid", intOrNull(event.pid));
  members.emplace_back("process_name", textOrNull(event.processName));
  addSubject(members, event.subject);
  if (event.previous) {
    std::vector<std::pair<std::string, JsonOut>> before;
    addSubject(before, *event.previous);
    members.emplace_back("previous", JsonOut::record(std::move(before)));
  } else {
    members.emplace_back("previous", JsonOut());
  }
  members.emplace_back("text", JsonOut(event.text));
  return JsonOut::record(std::move(members));
}

std::optional<Event> eventFromJson(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::object) return std::nullopt;
  Event event;
  const auto id = wholeMember(value, "id");
  auto time = textMember(value, "time");
  auto kind = textMember(value, "kind");
  auto text = textMember(value, "text");
  // An event whose id is still 0 can be written but is refused here. An empty time or text passes,
  // an empty kind does not.
  if (!id || *id <= 0 || !time || !kind || kind->empty() || !text) return std::nullopt;
  event.id = *id;
  event.time = std::move(*time);
  event.kind = std::move(*kind);
  event.text = std::move(*text);
  event.pid = wholeMember(value, "pid");
  event.processName = textMember(value, "process_name");
  event.subject = subjectOf(value);
  // The null that eventJson writes when there is no previous subject is not an object, so it reads
  // back as absent.
  if (const JsonValue* previous = member(value, "previous");
      previous && previous->kind == JsonValue::Kind::object)
    event.previous = subjectOf(*previous);
  return event;
}

}  // namespace tll
