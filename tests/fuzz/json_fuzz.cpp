// The JSON reader fed any bytes, checked against nlohmann/json's SAX parser as a reference, and
// the JSON writer checked to give text that both readers take back unchanged.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "util/json_out.h"
#include "util/json_value.h"

namespace tll {
namespace {

using fuzz::asText;
using fuzz::strictUtf8;

// One step of a document read in order: what both readers can be compared on.
struct Event {
  Event(char t, double n = 0, std::string s = {}) : type(t), number(n), text(std::move(s)) {}
  char type;  // n b d s k [ ] { }
  double number;
  std::string text;
  bool operator==(const Event& o) const {
    return type == o.type && number == o.number && text == o.text;
  }
};

struct Flattened {
  std::vector<Event> events;
  bool outOfRange = false;  // a number beyond the double range, which the reference refuses
};

void flatten(const JsonValue& v, Flattened& out) {
  switch (v.kind) {
    case JsonValue::Kind::null:
      out.events.push_back({'n'});
      return;
    case JsonValue::Kind::boolean:
      out.events.push_back({'b', v.boolean ? 1.0 : 0.0});
      return;
    case JsonValue::Kind::number:
      out.events.push_back({'d', v.number});
      return;
    case JsonValue::Kind::numberOutOfRange:
      out.outOfRange = true;
      out.events.push_back({'d', 0});
      return;
    case JsonValue::Kind::string:
      out.events.push_back({'s', 0, v.text});
      return;
    case JsonValue::Kind::array:
      out.events.push_back({'['});
      for (const auto& item : v.items) flatten(item, out);
      out.events.push_back({']'});
      return;
    case JsonValue::Kind::object:
      out.events.push_back({'{'});
      for (const auto& [name, member] : v.members) {
        out.events.push_back({'k', 0, name});
        flatten(member, out);
      }
      out.events.push_back({'}'});
      return;
  }
}

// Records nlohmann's SAX events in the same form.
struct Recorder {
  using json = nlohmann::json;
  std::vector<Event> events;
  int depth = 0;
  int maxDepth = 0;
  std::string error;

  bool null() { return add({'n'}); }
  bool boolean(bool b) { return add({'b', b ? 1.0 : 0.0}); }
  bool number_integer(json::number_integer_t v) { return add({'d', static_cast<double>(v)}); }
  bool number_unsigned(json::number_unsigned_t v) { return add({'d', static_cast<double>(v)}); }
  bool number_float(json::number_float_t v, const json::string_t&) { return add({'d', v}); }
  bool string(json::string_t& s) { return add({'s', 0, s}); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open('{'); }
  bool key(json::string_t& s) { return add({'k', 0, s}); }
  bool end_object() { return close('}'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool add(Event e) {
    events.push_back(std::move(e));
    return true;
  }
  bool open(char c) {
    maxDepth = std::max(maxDepth, ++depth);
    return add({c});
  }
  bool close(char c) {
    --depth;
    return add({c});
  }
};

// The writer's form of a read value: whole numbers as integers, the others as numbers, which
// must read back as the same double; nothing else changes.
JsonOut toOut(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::null:
    case JsonValue::Kind::numberOutOfRange:
      return JsonOut::null();
    case JsonValue::Kind::boolean:
      return JsonOut(v.boolean);
    case JsonValue::Kind::number:
      if (v.number == std::trunc(v.number) && std::fabs(v.number) < 9.0e15) {
        return JsonOut(static_cast<std::int64_t>(v.number));
      }
      return JsonOut::number(v.number);
    case JsonValue::Kind::string:
      return JsonOut(v.text);
    case JsonValue::Kind::array: {
      std::vector<JsonOut> items;
      for (const auto& item : v.items) items.push_back(toOut(item));
      return JsonOut::array(std::move(items));
    }
    case JsonValue::Kind::object: {
      std::vector<std::pair<std::string, JsonOut>> members;
      for (const auto& [name, member] : v.members) members.emplace_back(name, toOut(member));
      return JsonOut::record(std::move(members));
    }
  }
  return JsonOut::null();
}

bool sameAsWritten(const JsonOut& w, const JsonValue& r) {
  switch (w.kind()) {
    case JsonOut::Kind::null:
      return r.kind == JsonValue::Kind::null;
    case JsonOut::Kind::boolean:
      return r.kind == JsonValue::Kind::boolean && r.boolean == w.boolean();
    case JsonOut::Kind::integer:
      return r.kind == JsonValue::Kind::number && r.number == static_cast<double>(w.integer());
    case JsonOut::Kind::number:
      return r.kind == JsonValue::Kind::number && r.number == w.number();
    case JsonOut::Kind::string:
      return r.kind == JsonValue::Kind::string && r.text == w.text();
    case JsonOut::Kind::array:
      if (r.kind != JsonValue::Kind::array || r.items.size() != w.items().size()) return false;
      for (std::size_t i = 0; i < r.items.size(); ++i) {
        if (!sameAsWritten(w.items()[i], r.items[i])) return false;
      }
      return true;
    case JsonOut::Kind::object:
      if (r.kind != JsonValue::Kind::object || r.members.size() != w.members().size()) return false;
      for (std::size_t i = 0; i < r.members.size(); ++i) {
        if (r.members[i].first != w.members()[i].first) return false;
        if (!sameAsWritten(w.members()[i].second, r.members[i].second)) return false;
      }
      return true;
  }
  return false;
}

// Written JSON is strict UTF-8 and keeps the characters that must be escaped out of sight.
void checkWrittenText(std::string_view written) {
  FUZZ_CHECK(strictUtf8(written));
  for (unsigned char c : written) {
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(written.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(written.find("\xE2\x80\xA9") == std::string_view::npos);
}

// Writes a value and reads it back with both readers.
void checkRoundTrip(const JsonOut& value) {
  const std::string written = encodeJson(value);
  checkWrittenText(written);
  std::optional<JsonValue> back = parseJson(written);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(sameAsWritten(value, *back));
  FUZZ_CHECK(nlohmann::json::accept(written));
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view text = fuzz::asText(data, size);

  // Any bytes as a string value: written, they read back with invalid bytes replaced.
  const JsonOut raw{std::string(text)};
  const std::string rawWritten = encodeJson(raw);
  checkWrittenText(rawWritten);
  std::optional<JsonValue> rawBack = parseJson(rawWritten);
  FUZZ_CHECK(rawBack && rawBack->kind == JsonValue::Kind::string);
  FUZZ_CHECK(rawBack->text == fuzz::withReplacements(text));

  std::optional<JsonValue> doc = parseJson(text);
  Flattened ours;
  if (doc) {
    flatten(*doc, ours);
    for (const Event& e : ours.events) FUZZ_CHECK(strictUtf8(e.text));
    checkRoundTrip(toOut(*doc));
  }

  // The reference reader. It skips a byte-order mark, which ours refuses, takes a zero byte for
  // the end of the text, and has no depth limit.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos) return 0;
  Recorder ref;
  const bool refAccepts = nlohmann::json::sax_parse(text, &ref);
  if (refAccepts) {
    if (ref.maxDepth > kMaxJsonDepth) {
      FUZZ_CHECK(!doc);
      return 0;
    }
    FUZZ_CHECK(doc.has_value());
    FUZZ_CHECK(ours.events == ref.events);
    return 0;
  }
  if (doc) {
    // Ours reads what the reference refuses only where the two differ on purpose: invalid UTF-8
    // and lone surrogate escapes become U+FFFD, and numbers beyond the double range are kept as
    // such.
    const bool surrogate = ref.error.find("surrogate") != std::string::npos;
    const bool overflow = ref.error.find("overflow") != std::string::npos && ours.outOfRange;
    FUZZ_CHECK(!strictUtf8(text) || surrogate || overflow);
  }
  return 0;
}
