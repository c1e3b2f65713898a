// A JSON document to be written: the values the service answers with. Objects keep their
// members in the order given; JsonOut::map() gives the ascending byte order of a map's keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tll {

class JsonOut {
 public:
  enum class Kind { null, boolean, integer, number, string, array, object };

  JsonOut() = default;  // null
  JsonOut(bool b) : kind_(Kind::boolean), bool_(b) {}
  JsonOut(int v) : kind_(Kind::integer), int_(v) {}
  JsonOut(std::int64_t v) : kind_(Kind::integer), int_(v) {}
  JsonOut(std::string s) : kind_(Kind::string), text_(std::move(s)) {}
  JsonOut(const char* s) : kind_(Kind::string), text_(s) {}

  static JsonOut null() { return JsonOut(); }
  // A number that need not be whole, written as the shortest text that reads back as the same
  // double (130.83, not 130.830000001); null when it is not finite, which JSON cannot write.
  static JsonOut number(double v);
  static JsonOut array(std::vector<JsonOut> items = {});
  // An object with members in the given order (a record's declaration order).
  static JsonOut record(std::vector<std::pair<std::string, JsonOut>> members);
  // An object with members in ascending byte order of their keys.
  static JsonOut map(std::map<std::string, JsonOut> members);

  Kind kind() const { return kind_; }
  bool boolean() const { return bool_; }
  std::int64_t integer() const { return int_; }
  double number() const { return number_; }
  const std::string& text() const { return text_; }
  const std::vector<JsonOut>& items() const { return items_; }
  const std::vector<std::pair<std::string, JsonOut>>& members() const { return members_; }
  // The member named key, or nullptr.
  const JsonOut* find(const std::string& key) const;

 private:
  Kind kind_ = Kind::null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  double number_ = 0;
  std::string text_;
  std::vector<JsonOut> items_;
  std::vector<std::pair<std::string, JsonOut>> members_;
};

// Writes the compact JSON text of a value: no white space, strings in UTF-8 with ", \ and
// control characters escaped, "<", ">", "&", U+2028 and U+2029 as \u escapes, and every byte
// that is not part of valid UTF-8 as \ufffd.
std::string encodeJson(const JsonOut& value);

}  // namespace tll
