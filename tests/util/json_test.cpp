/*
 * Pins down the JSON writer and the two readers. Trees built from JsonOut go through encodeJson
 * and are compared as exact text, and finite numbers are also read back through parseJson. The
 * reader tests check decoded values, the texts that must be refused and the nesting limit.
 * parseJsonMembers is compared with parseJson for what it accepts, then checked for how little it
 * keeps.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "util/json_out.h"
#include "util/json_value.h"

namespace tll {
namespace {

TEST(JsonWriter, EscapesTexts) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\x7f/", "\"\x7f/\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJson(JsonOut(c.in)), c.out) << c.in;
  }
}

TEST(JsonWriter, WritesCompactValuesMapsInByteOrderRecordsInGivenOrder) {
  // Map keys sort by unsigned byte: B (0x42), a (0x61), b (0x62), then é (first byte 0xC3). The
  // record keeps z before a. The smallest int64 is written as a subtraction because
  // 9223372036854775808 does not fit a signed 64-bit literal.
  JsonOut doc = JsonOut::map({
      {"b", JsonOut::record({{"z", 1}, {"a", JsonOut::null()}})},
      {"a", JsonOut::array({true, false, std::int64_t{-9223372036854775807LL - 1}})},
      {"\xc3\xa9", JsonOut::array()},
      {"B", JsonOut::map({})},
  });
  EXPECT_EQ(encodeJson(doc),
            R"({"B":{},"a":[true,false,-9223372036854775808],"b":{"z":1,"a":null},"é":[]})");
}

TEST(JsonWriter, NumbersInTheShortestFormThatReadsBackTheSame) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {
      {130.83, "130.83"},  // not 130.830000000000013
      {0.1 + 0.2, "0.30000000000000004"},
      {12.0, "12"},
      {-0.52, "-0.52"},
      {1e-7, "1e-07"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), "null"},  // JSON has no infinity
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    const std::string written = encodeJson(JsonOut::number(c.in));
    EXPECT_EQ(written, c.out) << c.in;
    // Infinities and NaN are written as null, which does not read back as a number.
    if (c.out == "null") continue;
    const auto read = parseJson(written);
    ASSERT_TRUE(read && read->kind == JsonValue::Kind::number) << written;
    // Compared without tolerance: the short form must give back the very same double, which is why
    // 0.1 + 0.2 needs all its 17 digits.
    EXPECT_EQ(read->number, c.in) << written;
  }
}

TEST(JsonReader, ReadsValuesAndKeepsMembersInOrderWithDuplicates) {
  // Whitespace is allowed on both sides of the document. "a" and "A" are different names here, and
  // the second "a" does not replace the first, so three members remain.
  auto v = parseJson(" {\"a\":1,\"A\":[true,null,\"x\"],\"a\":-2.5e1}\r\n\t");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->kind, JsonValue::Kind::object);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "a");
  EXPECT_EQ(v->members[0].second.number, 1);
  EXPECT_EQ(v->members[1].second.items.size(), 3u);
  EXPECT_EQ(v->members[1].second.items[2].text, "x");
  EXPECT_EQ(v->members[2].second.number, -25);
}

TEST(JsonReader, DecodesStrings) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ude00x")", "\xef\xbf\xbdx"},
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {"\"a\xff\xc3\"", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xe2\x82\xac\"", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    auto v = parseJson(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->text, c.out) << c.in;
  }
}

TEST(JsonReader, Numbers) {
  EXPECT_EQ(parseJson("1.234e3")->number, 1234);
  EXPECT_EQ(parseJson("-0")->number, 0);
  // A number too large for a double is valid JSON, so the parse succeeds and the kind tells the
  // overflow. One too small, such as 1e-400, stays an ordinary number, as does a long integer that
  // a double can only hold rounded.
  EXPECT_EQ(parseJson("1e400")->kind, JsonValue::Kind::numberOutOfRange);
  EXPECT_EQ(parseJson("-1e400")->kind, JsonValue::Kind::numberOutOfRange);
  EXPECT_EQ(parseJson("1e-400")->kind, JsonValue::Kind::number);
  EXPECT_EQ(parseJson("123456789012345678901234567890")->kind, JsonValue::Kind::number);
}

// A byte-order mark is refused too, and so are vertical tab and form feed, which JSON does not
// count as whitespace.
TEST(JsonReader, RefusesWhatIsNotOneDocument) {
  const char* bad[] = {
      "",
      " ",
      "\xef\xbb\xbf{}",
      "{} x",
      "{}{}",
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "tru",
      "nul",
      "[",
      "{\"a\"}",
      "\"\x01\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"abc",
      "NaN",
      "Infinity",
      "{\"a\":1}\v",
      "\f1",
  };
  for (const char* text : bad) EXPECT_FALSE(parseJson(text)) << text;
}

TEST(JsonReader, LimitsNesting) {
  // The limit is inclusive: exactly kMaxJsonDepth open arrays pass and one more fails.
  std::string deep(kMaxJsonDepth, '[');
  deep += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parseJson(deep));
  std::string tooDeep(kMaxJsonDepth + 1, '[');
  tooDeep += std::string(kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(parseJson(tooDeep));
  // These brackets are never closed, so the text is refused at any limit; what matters is that the
  // parser returns and does not run out of stack.
  EXPECT_FALSE(parseJson(std::string(1 << 20, '[')));
}

// The member reader checks the whole text as the full reader does and keeps only what it is
// asked for: the chosen members of the top object, their containers empty but for the mark of
// an out-of-range number.
TEST(JsonReader, MemberReaderChecksAllKeepsLittle) {
  const auto keepA = [](std::string_view name) { return name == "a"; };
  const char* documents[] = {
      "{\"a\":1,\"b\":[1,{\"c\":\"x\"}]}", "{\"b\":[1,", "{\"b\":\"\\q\"}", "[1,2]", "null",
      "{\"a\":[1e400]}", "{\"b\":1e400}", "{\"a\":{\"x\":[[]]}} x", "\"s\"",
  };
  for (const char* text : documents) {
    // Only acceptance is compared. An error inside the unwanted member b must still refuse the
    // text, while 1e400 and a top value that is no object are accepted by both.
    EXPECT_EQ(static_cast<bool>(parseJson(text)), static_cast<bool>(parseJsonMembers(text, keepA)))
        << text;
  }

  // Indexes below count kept members only: b is dropped, and the four named a stay in order,
  // duplicates included.
  auto doc = parseJsonMembers(
      R"({"b":[1,2,3],"a":"one","a":[1,{"z":1e400}],"a":{"y":[2]},"a":true})", keepA);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->members.size(), 4u);
  EXPECT_EQ(doc->members[0].second.text, "one");
  const JsonValue& marked = doc->members[1].second;
  EXPECT_EQ(marked.kind, JsonValue::Kind::array);
  ASSERT_EQ(marked.items.size(), 1u);
  // The 1 is gone, and the 1e400 from the object inside the array is marked by a single item
  // directly in the array.
  EXPECT_EQ(marked.items[0].kind, JsonValue::Kind::numberOutOfRange);
  EXPECT_EQ(doc->members[2].second.kind, JsonValue::Kind::object);
  EXPECT_TRUE(doc->members[2].second.members.empty());
  EXPECT_TRUE(doc->members[3].second.boolean);

  // A megabyte of array keeps nothing of it.
  std::string big = "[0";
  while (big.size() < (1 << 20)) big += ",0";
  // The text is left without its closing bracket so that it can be reused, here as the top value
  // and below as both a skipped and a kept member.
  auto top = parseJsonMembers(big + "]", keepA);
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->items.empty());
  auto inside = parseJsonMembers("{\"x\":" + big + "],\"a\":" + big + "]}", keepA);
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->members.size(), 1u);
  EXPECT_TRUE(inside->members[0].second.items.empty());
}

TEST(JsonReader, KeyMatchingIgnoresLetterCase) {
  EXPECT_TRUE(jsonKeyMatches("Process_Name", "process_name"));
  EXPECT_TRUE(jsonKeyMatches("ACCOUNTS", "accounts"));
  // Only letter case is forgiven: other characters must agree, and spaces are not trimmed.
  EXPECT_FALSE(jsonKeyMatches("process-name", "process_name"));
  EXPECT_FALSE(jsonKeyMatches("accounts ", "accounts"));
}

}  // namespace
}  // namespace tll
