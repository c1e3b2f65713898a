#include "util/json_value.h"

#include <cmath>
#include <cstdlib>

#include "util/text.h"

namespace tll {
namespace {

// A recursive-descent reader of one JSON document. Every failure ends the whole read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    JsonValue v;
    skipBlanks();
    if (!value(v, 0)) return std::nullopt;
    skipBlanks();
    if (pos_ != text_.size()) return std::nullopt;
    return v;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (atEnd()) return false;
    switch (peek()) {
      case '{':
        return object(v, depth + 1);
      case '[':
        return array(v, depth + 1);
      case '"':
        v.kind = JsonValue::Kind::String;
        return string(v.text);
      case 't':
        v.kind = JsonValue::Kind::Bool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.kind = JsonValue::Kind::Bool;
        v.boolean = false;
        return literal("false");
      case 'n':
        v.kind = JsonValue::Kind::Null;
        return literal("null");
      default:
        return number(v);
    }
  }

  bool object(JsonValue& v, int depth) {
    if (depth > kMaxJsonDepth) return false;
    v.kind = JsonValue::Kind::Object;
    ++pos_;  // '{'
    skipBlanks();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (atEnd() || peek() != '"') return false;
      std::string name;
      if (!string(name)) return false;
      skipBlanks();
      if (atEnd() || peek() != ':') return false;
      ++pos_;
      skipBlanks();
      JsonValue member;
      if (!value(member, depth)) return false;
      v.members.emplace_back(std::move(name), std::move(member));
      skipBlanks();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool array(JsonValue& v, int depth) {
    if (depth > kMaxJsonDepth) return false;
    v.kind = JsonValue::Kind::Array;
    ++pos_;  // '['
    skipBlanks();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      JsonValue item;
      if (!value(item, depth)) return false;
      v.items.push_back(std::move(item));
      skipBlanks();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return false;
      ++pos_;
      return true;
    }
  }

  bool hex4(char32_t& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexDigitValue(text_[pos_ + i]);
      if (d < 0) return false;
      unit = unit * 16 + d;
    }
    pos_ += 4;
    return true;
  }

  // A string with its escapes decoded; invalid UTF-8 and lone surrogates become U+FFFD.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (atEnd()) return false;
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        // Copy a run of plain ASCII at once.
        std::size_t start = pos_;
        while (!atEnd()) {
          unsigned char d = static_cast<unsigned char>(peek());
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
          ++pos_;
        }
        out.append(text_.substr(start, pos_ - start));
        continue;
      }
      if (auto ch = decodeUtf8(text_.substr(pos_))) {
        out.append(text_.substr(pos_, ch->size));
        pos_ += ch->size;
      } else {
        appendUtf8(out, 0xFFFD);
        ++pos_;
      }
    }
  }

  bool escape(std::string& out) {
    ++pos_;  // backslash
    if (atEnd()) return false;
    char e = peek();
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t unit;
    if (!hex4(unit)) return false;
    if (isHighSurrogate(unit) && text_.substr(pos_, 2) == "\\u") {
      std::size_t save = pos_;
      pos_ += 2;
      char32_t low;
      if (!hex4(low)) return false;
      if (isLowSurrogate(low)) {
        appendUtf8(out, surrogatePairValue(unit, low));
        return true;
      }
      pos_ = save;  // the second escape is read on its own
    }
    appendUtf8(out, unit);  // a lone surrogate is written as U+FFFD
    return true;
  }

  bool digits() {
    std::size_t start = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(JsonValue& v) {
    std::size_t start = pos_;
    if (!atEnd() && peek() == '-') ++pos_;
    if (atEnd()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    // strtod needs a terminated copy; the grammar above already fixed the extent.
    std::string copy(text_.substr(start, pos_ - start));
    double d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) {
      v.kind = JsonValue::Kind::NumberOutOfRange;
    } else {
      v.kind = JsonValue::Kind::Number;
      v.number = d;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

bool jsonKeyMatches(std::string_view memberName, std::string_view fieldName) {
  return equalsIgnoringCase(memberName, fieldName);
}

}  // namespace tll
