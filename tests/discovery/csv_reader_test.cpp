#include "discovery/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tll {
namespace {

// The rows of a text, each written as its fields joined by "|", with "!" in front when refused.
std::vector<std::string> rows(std::string_view text) {
  std::vector<std::string> out;
  CsvReader reader(text);
  CsvRow row;
  while (reader.next(row)) {
    std::string line = row.refused ? "!" : "";
    for (std::size_t i = 0; i < row.fields.size(); ++i) line += (i ? "|" : "") + row.fields[i];
    out.push_back(line);
  }
  return out;
}

using Rows = std::vector<std::string>;

TEST(CsvReader, Rows) {
  struct Case {
    std::string text;
    Rows expected;
  } cases[] = {
      {"", {}},
      {"\n\n\r\n", {}},
      // Rule 1: line ends.
      {"a,b\nc,d\n", {"a|b", "c|d"}},
      {"a,b\r\nc,d\r\n", {"a|b", "c|d"}},
      {"a,b\nc,d", {"a|b", "c|d"}},
      {"a,b\nc,d\r", {"a|b", "c|d"}},
      {"a\rb,c\n", {"a\rb|c"}},  // a carriage return inside a line is text
      // Rule 2: empty lines are no rows.
      {"a,b\n\n\r\nc,d\n", {"a|b", "c|d"}},
      {" \n", {" "}},
      // Rule 3: white space belongs to the field.
      {" a , b \n", {" a | b "}},
      {"a,,\n", {"a||"}},
      {",\n", {"|"}},
      // Rule 4: quoted fields.
      {R"("terminal.exe","4312","Console","1","120,456 K")",
       {"terminal.exe|4312|Console|1|120,456 K"}},
      {"\"a \"\"b\"\"\",c\n", {"a \"b\"|c"}},
      {"\"\",x\n", {"|x"}},
      {"\"multi\r\nline\",x\n", {"multi\nline|x"}},
      {"\"a\n\nb\",x\n", {"a\n\nb|x"}},
      {"\"ends\"\r\n", {"ends"}},
      // Rule 5: quoting faults refuse the row; the rest of its line goes with it.
      {"a\"b,c\nd,e\n", {"!", "d|e"}},
      {"x,a\"b\nd,e\ny\n", {"!x", "!d|e", "y"}},
      {"\"a\"b,c\nd,e\n", {"!", "d|e"}},
      {"\"a\" ,c\nd,e\n", {"!", "d|e"}},
      {"d,e\n\"open,x\n", {"d|e", "!"}},
      {"d,e\n\"open\r", {"d|e", "!"}},
      {"d,e\nf,\"open\n\n", {"d|e", "!f"}},
      // Rule 6: the first row fixes the field count; refused rows count too.
      {"a,b\nc\nd,e,f\ng,h\n", {"a|b", "!c", "!d|e|f", "g|h"}},
      {"\"a\",\"b\"x\nc,d\ne\n", {"!a", "!c|d", "e"}},
      // A first row refused before its first field fixes nothing; the next row does.
      {"a\"\nb,c\nd,e\nf\n", {"!", "b|c", "d|e", "!f"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows(c.text), c.expected) << "text: [" << c.text << "]";
  }
}

TEST(CsvReader, RowsOfAnyLength) {
  std::string big(300000, 'x');
  EXPECT_EQ(rows("\"" + big + "\",1\nshort,2\n"), (Rows{big + "|1", "short|2"}));
}

}  // namespace
}  // namespace tll
