/*
 * Cuts a text into rows by moving the view rest_ forward, so each line is taken once. next passes
 * over empty lines and gives the first other line to readFields, which calls readLine itself while
 * a quoted field is open; one row may therefore use up several lines.
 */
#include "discovery/csv_reader.h"

namespace tll {

bool CsvReader::readLine(Line& line) {
  if (rest_.empty()) return false;
  std::size_t lf = rest_.find('\n');
  line.hasLineFeed = lf != std::string_view::npos;
  // Without a line feed lf is npos, and substr then takes all that is left.
  line.text = rest_.substr(0, lf);
  rest_.remove_prefix(line.hasLineFeed ? lf + 1 : rest_.size());
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  return true;
}

bool CsvReader::readFields(Line line, std::vector<std::string>& fields) {
  std::string_view s = line.text;
  while (true) {
    if (s.empty() || s.front() != '"') {
      std::size_t comma = s.find(',');
      std::string_view field = s.substr(0, comma);
      if (field.find('"') != std::string_view::npos) return false;
      fields.emplace_back(field);
      if (comma == std::string_view::npos) return true;
      // A comma at the end leaves s empty and the loop runs once more: "a," gives "a" and an empty
      // field.
      s.remove_prefix(comma + 1);
      continue;
    }
    s.remove_prefix(1);
    std::string field;
    while (true) {
      std::size_t quote = s.find('"');
      if (quote == std::string_view::npos) {
        // The field goes on past the end of this line, whose line feed is part of it.
        if (!line.hasLineFeed) return false;  // open at the end of the text
        field.append(s);
        field += '\n';
        if (!readLine(line)) return false;
        s = line.text;
        continue;
      }
      field.append(s.substr(0, quote));
      s.remove_prefix(quote + 1);
      if (!s.empty() && s.front() == '"') {  // "" stands for one quote
        field += '"';
        s.remove_prefix(1);
        continue;
      }
      if (s.empty()) {
        fields.push_back(std::move(field));
        return true;
      }
      if (s.front() != ',') return false;  // text after the closing quote
      fields.push_back(std::move(field));
      s.remove_prefix(1);
      break;
    }
  }
}

bool CsvReader::next(CsvRow& row) {
  row.fields.clear();
  row.refused = false;
  Line line;
  do {
    if (!readLine(line)) return false;
  } while (line.text.empty());

  bool wellQuoted = readFields(line, row.fields);
  // A row refused in its first field has no fields; the count then stays 0 and the next row sets
  // it.
  if (expectedFields_ == 0) expectedFields_ = row.fields.size();
  row.refused = !wellQuoted || row.fields.size() != expectedFields_;
  return true;
}

}  // namespace tll
