/*
 * Builds JsonOut trees and turns them into compact JSON text. The factories set a kind and fill
 * only the field that belongs to it; write switches on that kind and calls itself for nested items
 * and members. All output is appended to the single string that encodeJson owns, so recursion goes
 * as deep as the tree is nested.
 */
#include "util/json_out.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace tll {

JsonOut JsonOut::number(double v) {
  JsonOut out;
  // The default-constructed value is already null, so NaN and the infinities never reach the
  // number case of write.
  if (!std::isfinite(v)) return out;
  out.kind_ = Kind::number;
  out.number_ = v;
  return out;
}

JsonOut JsonOut::array(std::vector<JsonOut> items) {
  JsonOut v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

JsonOut JsonOut::record(std::vector<std::pair<std::string, JsonOut>> members) {
  JsonOut v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

JsonOut JsonOut::map(std::map<std::string, JsonOut> members) {
  // std::map orders std::string keys by char_traits<char>, which compares as unsigned bytes.
  JsonOut v;
  v.kind_ = Kind::object;
  v.members_.reserve(members.size());
  // The map was taken by value, so its values can be moved out; its keys are const and have to be
  // copied.
  for (auto& [key, value] : members) v.members_.emplace_back(key, std::move(value));
  return v;
}

const JsonOut* JsonOut::find(const std::string& key) const {
  // A linear search in stored order: if a record holds the same key twice, the first one is found.
  for (const auto& [name, value] : members_) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

void writeString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto ch = decodeUtf8(s.substr(i));
      if (!ch) {
        out += "\\ufffd";
        // Advancing by one byte gives each undecodable byte its own escape and lets decoding
        // resume at the very next byte.
        ++i;
      } else if (ch->value == 0x2028 || ch->value == 0x2029) {
        // JSON allows both characters raw, but older JavaScript treats them as line ends inside
        // string literals.
        out += ch->value == 0x2028 ? "\\u2028" : "\\u2029";
        i += ch->size;
      } else {
        out.append(s.substr(i, ch->size));
        i += ch->size;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // With these escaped, a string holding "</script>" cannot close a script element when the
      // JSON is embedded in HTML.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write(std::string& out, const JsonOut& v) {
  switch (v.kind()) {
    case JsonOut::Kind::null:
      out += "null";
      return;
    case JsonOut::Kind::boolean:
      out += v.boolean() ? "true" : "false";
      return;
    case JsonOut::Kind::integer:
      out += std::to_string(v.integer());
      return;
    case JsonOut::Kind::number: {
      // The shortest form that reads back the same; finite by construction, so never "inf".
      char buf[32];
      // to_chars ignores the locale, so the decimal separator is always a point. It writes no
      // terminator, hence the append up to end.
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.number());
      out.append(buf, ec == std::errc() ? end : buf);
      return;
    }
    case JsonOut::Kind::string:
      writeString(out, v.text());
      return;
    case JsonOut::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case JsonOut::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.members()) {
        if (!first) out += ',';
        first = false;
        // Keys get the same escaping as string values; repeated keys in a record are all written.
        writeString(out, key);
        out += ':';
        write(out, value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string encodeJson(const JsonOut& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace tll
