#include "util/json_value.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "util/text.h"

namespace tll {
namespace {

// A recursive-descent reader of one JSON document. Every failure ends the whole read.
//
// A value is read into a JsonValue, or, given none, only checked: what it holds is passed over
// and costs no memory beyond the reader's scratch text. Two settings keep less than all:
// `keepMember` drops the top object's members it refuses, and `keepDepth` leaves every container
// nested deeper than that many levels empty, holding one NumberOutOfRange item when it held an
// out-of-range number anywhere.
class Reader {
 public:
  Reader(std::string_view text, const std::function<bool(std::string_view)>* keepMember,
         int keepDepth)
      : text_(text), keepMember_(keepMember), keepDepth_(keepDepth) {}

  std::optional<JsonValue> document() {
    JsonValue v;
    skipBlanks();
    if (!value(&v, 0)) return std::nullopt;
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

  bool value(JsonValue* v, int depth) {
    if (atEnd()) return false;
    switch (peek()) {
      case '{':
      case '[':
        return container(v, depth + 1);
      case '"':
        if (!v) return string(scratch());
        v->kind = JsonValue::Kind::string;
        return string(v->text);
      case 't':
        if (v) *v = scalar(JsonValue::Kind::boolean, true);
        return literal("true");
      case 'f':
        if (v) *v = scalar(JsonValue::Kind::boolean, false);
        return literal("false");
      case 'n':
        if (v) v->kind = JsonValue::Kind::null;
        return literal("null");
      default:
        return number(v);
    }
  }

  static JsonValue scalar(JsonValue::Kind kind, bool boolean) {
    JsonValue v;
    v.kind = kind;
    v.boolean = boolean;
    return v;
  }

  std::string& scratch() {
    scratch_.clear();
    return scratch_;
  }

  // An object or an array; one whose contents are not kept is only checked, and kept empty but
  // for the mark of an out-of-range number.
  bool container(JsonValue* v, int depth) {
    const bool isObject = peek() == '{';
    // With a member filter, a top array is not what the reader wants: it is kept empty too.
    const bool keepContents = depth <= keepDepth_ && (isObject || !keepMember_);
    if (!v || keepContents) return isObject ? object(v, depth) : array(v, depth);
    v->kind = isObject ? JsonValue::Kind::object : JsonValue::Kind::array;
    const bool sawBefore = outOfRange_;
    outOfRange_ = false;
    if (!(isObject ? object(nullptr, depth) : array(nullptr, depth))) return false;
    if (outOfRange_) {
      JsonValue mark;
      mark.kind = JsonValue::Kind::numberOutOfRange;
      if (isObject) {
        v->members.emplace_back(std::string(), std::move(mark));
      } else {
        v->items.push_back(std::move(mark));
      }
    }
    outOfRange_ = outOfRange_ || sawBefore;
    return true;
  }

  bool object(JsonValue* v, int depth) {
    if (depth > kMaxJsonDepth) return false;
    if (v) v->kind = JsonValue::Kind::object;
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
      const bool keep = v && (depth > 1 || !keepMember_ || (*keepMember_)(name));
      JsonValue member;
      if (!value(keep ? &member : nullptr, depth)) return false;
      if (keep) v->members.emplace_back(std::move(name), std::move(member));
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

  bool array(JsonValue* v, int depth) {
    if (depth > kMaxJsonDepth) return false;
    if (v) v->kind = JsonValue::Kind::array;
    ++pos_;  // '['
    skipBlanks();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (v) {
        JsonValue item;
        if (!value(&item, depth)) return false;
        v->items.push_back(std::move(item));
      } else if (!value(nullptr, depth)) {
        return false;
      }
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

  bool number(JsonValue* v) {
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
      outOfRange_ = true;
      if (v) v->kind = JsonValue::Kind::numberOutOfRange;
    } else if (v) {
      v->kind = JsonValue::Kind::number;
      v->number = d;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const std::function<bool(std::string_view)>* keepMember_;
  int keepDepth_;
  std::string scratch_;      // a string that is checked, not kept
  bool outOfRange_ = false;  // an out-of-range number was read since this was last cleared
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) {
  return Reader(text, nullptr, kMaxJsonDepth).document();
}

std::optional<JsonValue> parseJsonMembers(std::string_view text,
                                          const std::function<bool(std::string_view)>& keep) {
  return Reader(text, &keep, 1).document();
}

bool jsonKeyMatches(std::string_view memberName, std::string_view fieldName) {
  return equalsIgnoringCase(memberName, fieldName);
}

}  // namespace tll
