// A strict reader of comma-separated rows (RFC 4180) for the process listing. Pure: it reads a
// text that the caller already holds and keeps no state beyond the reading position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tll {

struct CsvRow {
  std::vector<std::string> fields;  // the fields read (up to a fault, for a refused row)
  bool refused = false;             // a quoting fault, or a field count unlike the first row's
};

// Rows end at a line feed (a carriage return before it, or at the very end of the text, is
// dropped); empty lines are no rows. A field that begins with a double quote runs to its closing
// quote, holding commas and line ends as text and "" as one quote; only a comma or the end of
// the line may follow it. A quote inside an unquoted field, text after a closing quote and a
// quote left open at the end are faults that refuse the row (the rest of its line is passed
// over). The first row read, refused or not, fixes the number of fields of every later row.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : rest_(text) {}

  // Reads the next row into row. Returns false at the end of the text.
  bool next(CsvRow& row);

 private:
  struct Line {
    std::string_view text;  // without its line end
    bool hasLineFeed = false;
  };
  bool readLine(Line& line);
  // Reads the fields of the row that starts on line; false on a quoting fault.
  bool readFields(Line line, std::vector<std::string>& fields);

  std::string_view rest_;
  std::size_t expectedFields_ = 0;  // 0 until a row with fields has been read
};

}  // namespace tll
