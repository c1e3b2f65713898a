// Reads JSON text into a value that keeps object members in document order, duplicates
// included, so that callers can apply their own member rules (case-insensitive names, the later
// member wins). No I/O.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tll {

struct JsonValue {
  enum class Kind {
    null,
    boolean,
    number,
    // A syntactically valid number whose value lies beyond the double range (such as 1e400).
    // The grammar accepts it; what it means is up to the reader of the value.
    numberOutOfRange,
    string,
    array,
    object,
  };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8; invalid bytes of the source became U+FFFD
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Declared so that clang does not check the members' pair type while JsonValue is incomplete.
  JsonValue() = default;

  bool isNull() const { return kind == Kind::null; }
};

// Parses text that holds exactly one JSON value, with only blanks, tabs, line feeds and carriage
// returns around it. Returns nothing when the text is not such a document (a byte-order mark,
// trailing text, an unescaped control character in a string, nesting deeper than
// kMaxJsonDepth).
std::optional<JsonValue> parseJson(std::string_view text);

// The same check of the whole text, keeping less: of the top object, only the members whose
// names `keep` accepts, each with its own value but with any object or array in it left empty
// (holding one NumberOutOfRange item when an out-of-range number stood anywhere inside). What
// is not kept costs no memory, so a reader of a few members pays the same for any document.
std::optional<JsonValue> parseJsonMembers(std::string_view text,
                                          const std::function<bool(std::string_view)>& keep);

// Nesting limit of arrays and objects. It keeps a hostile document from exhausting the stack.
inline constexpr int kMaxJsonDepth = 1000;

// True when a member name selects a field: equal without regard to letter case.
bool jsonKeyMatches(std::string_view memberName, std::string_view fieldName);

}  // namespace tll
