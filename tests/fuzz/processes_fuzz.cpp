// The process listing (`tasklist /FO CSV /NH`): any bytes through the CSV reader and
// processesFromTable with the terminal hints and with hints taken from the table itself, and
// through processMatchesHint with the table's fields.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/csv_reader.h"
#include "discovery/processes.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/text.h"

namespace tll {
namespace {

std::vector<CsvRow> readAll(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvReader reader(text);
  CsvRow row;
  while (reader.next(row)) {
    rows.push_back(row);
    FUZZ_CHECK(rows.size() <= text.size());  // every row takes at least one byte
  }
  return rows;
}

// Rows read without a fault, written back with every field quoted, read back the same.
void checkRewrite(const std::vector<CsvRow>& rows) {
  std::string text;
  std::vector<const CsvRow*> kept;
  bool crlf = false;  // the two line ends, taken in turn
  for (const CsvRow& row : rows) {
    if (row.refused) continue;
    for (const std::string& field : row.fields) {
      // A carriage return before a line feed inside quotes is dropped as a line end.
      if (field.find("\r\n") != std::string::npos) return;
    }
    kept.push_back(&row);
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      if (i > 0) text += ',';
      text += '"';
      for (char c : row.fields[i]) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += crlf ? "\r\n" : "\n";
    crlf = !crlf;
  }
  std::vector<CsvRow> back = readAll(text);
  FUZZ_CHECK(back.size() == kept.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(!back[i].refused);
    FUZZ_CHECK(back[i].fields == kept[i]->fields);
  }
}

// Rows made of the input's own text (lines are rows, tabs separate fields, a vertical tab
// stands for a line feed inside a field), written as CSV and read back. A field is quoted when it
// must be and, in every other column, when it need not be.
void checkWrittenRows(std::string_view input) {
  std::vector<std::vector<std::string>> rows;
  std::size_t width = 0;
  for (std::string_view line : fuzz::splitAll(input, '\n')) {
    if (rows.size() == 32) break;
    std::vector<std::string> fields;
    for (std::string_view f : fuzz::splitAll(line, '\t')) {
      std::string field(f);
      for (char& c : field) {
        if (c == '\v') c = '\n';
      }
      fields.push_back(std::move(field));
    }
    if (rows.empty()) width = std::min<std::size_t>(fields.size(), 16);
    fields.resize(width);
    rows.push_back(std::move(fields));
  }
  std::string text;
  for (const auto& fields : rows) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string& f = fields[i];
      if (i > 0) text += ',';
      const bool needsQuotes =
          f.find_first_of("\",\r\n") != std::string::npos || (fields.size() == 1 && f.empty());
      if (!needsQuotes && i % 2 == 0) {
        text += f;
        continue;
      }
      text += '"';
      for (char c : f) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += "\r\n";
  }
  std::vector<CsvRow> back = readAll(text);
  FUZZ_CHECK(back.size() == rows.size());
  for (std::size_t r = 0; r < back.size(); ++r) {
    FUZZ_CHECK(!back[r].refused && back[r].fields.size() == rows[r].size());
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      // A carriage return right before a line feed inside quotes goes with the line end.
      std::string want;
      const std::string& f = rows[r][i];
      for (std::size_t k = 0; k < f.size(); ++k) {
        if (f[k] == '\r' && k + 1 < f.size() && f[k + 1] == '\n') continue;
        want += f[k];
      }
      FUZZ_CHECK(back[r].fields[i] == want);
    }
  }
}

void checkSelection(std::string_view table, std::string_view hint, std::string_view argHint,
                    std::optional<std::int64_t> pid) {
  std::vector<ProcessInfo> found = processesFromTable(table, hint, argHint, pid);
  const std::string h = toLower(trimSpace(hint));
  const std::string a = toLower(trimSpace(argHint));
  if (h.empty()) FUZZ_CHECK(found.empty());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const ProcessInfo& p = found[i];
    if (i > 0) FUZZ_CHECK(found[i - 1].PID < p.PID);
    if (pid) FUZZ_CHECK(p.PID == *pid);
    FUZZ_CHECK(p.Name == p.Args && trimSpace(p.Name) == p.Name);
    FUZZ_CHECK(processMatchesHint(p.Name, p.Args, h, a));
  }
}

void checkMatcher(std::string_view name, std::string_view args, std::string_view argHint) {
  const std::string hint = toLower(trimSpace(name));
  const std::string a = toLower(trimSpace(argHint));
  FUZZ_CHECK(!processMatchesHint(name, args, "", a));
  // A name always matches itself, and a path that ends in it.
  if (!hint.empty()) {
    FUZZ_CHECK(processMatchesHint(name, name, hint, ""));
    if (trimSpace(name) == name && splitWhiteSpaceFields(name).size() == 1) {
      FUZZ_CHECK(processMatchesHint(std::string("C:\\Program Files\\MT\\") + std::string(name), "",
                                    hint, ""));
      FUZZ_CHECK(
          processMatchesHint("", std::string("\"/opt/mt/") + std::string(name) + "\"", hint, ""));
    }
  }
  // An argument hint only narrows.
  if (processMatchesHint(name, args, hint, a)) {
    FUZZ_CHECK(processMatchesHint(name, args, hint, ""));
    FUZZ_CHECK(toLower(trimSpace(args)).find(a) != std::string::npos);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view table = fuzz::asText(data, size);
  const std::vector<CsvRow> rows = readAll(table);
  checkRewrite(rows);
  checkWrittenRows(table);

  for (const char* hint : {"terminal64.exe", "terminal.exe", "terminal", " "}) {
    checkSelection(table, hint, "", std::nullopt);
    checkSelection(table, hint, "64", std::nullopt);
  }
  // Hints from the first rows that have two fields: their image name and PID.
  int taken = 0;
  for (const CsvRow& row : rows) {
    if (row.fields.size() < 2) continue;
    if (taken++ == 3) break;
    checkSelection(table, row.fields[0], "", std::nullopt);
    checkSelection(table, row.fields[0], row.fields.back(), parseInt64(trimSpace(row.fields[1])));
    checkMatcher(row.fields[0], row.fields.size() > 2 ? row.fields[2] : row.fields[1],
                 row.fields.back());
  }
  return 0;
}
