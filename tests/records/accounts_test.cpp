/*
 * Checks the way from the accounts file to typed entries, and the JSON written for records.
 * parseConfig reads a text and loadConfig a file; input that cannot be used yields an empty map
 * instead of an error. An entry keeps its pid and ports as loose JSON values, which anyToInt and
 * toIntSet turn into integers later, so a bad value shows up only at that point.
 */
#include "records/accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "records/records.h"
#include "tests/support/scratch.h"

namespace tll {
namespace {

// The whole document must be valid, with nothing but white space after it, so one trailing "x" or
// a missing brace loses the entries before it. In the last row the later null member discards the
// earlier mapping.
TEST(AccountsFile, DocumentsThatMapNothing) {
  const char* files[] = {
      "",
      "   ",
      "\xef\xbb\xbf{\"accounts\":{\"1\":{\"process_name\":\"t.exe\"}}}",
      "{\"accounts\":{\"1\":{}}} x",
      "{\"accounts\":{\"1\":{}}",
      "null",
      "[]",
      "\"x\"",
      "1",
      "true",
      "{}",
      "{\"accounts\":null}",
      "{\"accounts\":[]}",
      "{\"accounts\":\"1\"}",
      "{\"accounts\":7}",
      "\x00\x01\xff",
      "{\"accounts\":{\"1\":{}},\"accounts\":null}",
  };
  for (const char* text : files) {
    EXPECT_TRUE(parseConfig(text).Accounts.empty()) << text;
  }
}

// Member names match whatever their case, but "process-name" with a hyphen is not "process_name".
// A value of the wrong type costs only that member, not the entry or the file.
TEST(AccountsFile, ReadsEntriesLeniently) {
  AppConfig c = parseConfig(R"({
    "Accounts": {
      "100": {"Process_Name": "terminal64.exe", "process_arg_contains": "/portable",
              "pid": "1234", "allowed_ports": ["443", 443, 0, -1, "x", 1.5, null, "", true, 1e400],
              "allowed_hosts": [1, "host", null]},
      " 200": "not an object",
      "300": null,
      "400": {"process_name": 5, "process-name": "x", "pid": 1e400, "allowed_ports": "443",
              "allowed_hosts": {}}
    },
    "accounts": {"500": {"process_name": "a"}, "500": {"process_arg_contains": "b"}}
  })");
  // "Accounts" and "accounts" both feed one map: four keys from the first and "500", given twice,
  // from the second make five.
  ASSERT_EQ(c.Accounts.size(), 5u);
  const AccountEntry& e = c.Accounts.at("100");
  EXPECT_EQ(e.ProcessName, "terminal64.exe");
  EXPECT_EQ(e.ProcessArgContains, "/portable");
  IntResult pid = anyToInt(e.PID);
  ASSERT_TRUE(pid.ok()) << pid.status().text();
  EXPECT_EQ(*pid, 1234);
  // "443" and 443 fall together in the set, and elements that are no integer are skipped without
  // an error. There is no port range check here: 0 and -1 stay.
  EXPECT_EQ(toIntSet(e.AllowedPorts), (std::set<std::int64_t>{443, 0, -1}));
  // The list itself keeps all ten elements; 1e400, too large for a double, is held as null.
  ASSERT_EQ(e.AllowedPorts->size(), 10u);
  EXPECT_TRUE(e.AllowedPorts->back().isNull());
  // Elements that are not texts keep their place as empty strings, so the list stays as long as in
  // the file.
  EXPECT_EQ(*e.AllowedHosts, (std::vector<std::string>{"", "host", ""}));

  // Keys are taken exactly, leading space included, and a value that is not an object still makes
  // an entry, with its fields empty.
  EXPECT_EQ(c.Accounts.at(" 200").ProcessName, "");
  EXPECT_EQ(c.Accounts.count("200"), 0u);
  EXPECT_EQ(c.Accounts.at("300").ProcessName, "");
  const AccountEntry& f = c.Accounts.at("400");
  EXPECT_EQ(f.ProcessName, "");
  EXPECT_FALSE(f.PID);
  EXPECT_FALSE(f.AllowedPorts);
  EXPECT_FALSE(f.AllowedHosts);
  // A later entry with the same key replaces the earlier one whole.
  EXPECT_EQ(c.Accounts.at("500").ProcessName, "");
  EXPECT_EQ(c.Accounts.at("500").ProcessArgContains, "b");
}

// Within one entry the later member wins by itself, even when the two names differ in case. A
// later null clears the earlier list rather than leaving it.
TEST(AccountsFile, LaterDuplicateMembersWin) {
  AppConfig c = parseConfig(
      R"({"accounts":{"1":{"process_name":"a","PROCESS_NAME":"b","pid":1,"pid":"2",
          "allowed_hosts":["x"],"allowed_hosts":null}}})");
  const AccountEntry& e = c.Accounts.at("1");
  EXPECT_EQ(e.ProcessName, "b");
  IntResult pid = anyToInt(e.PID);
  ASSERT_TRUE(pid.ok()) << pid.status().text();
  EXPECT_EQ(*pid, 2);
  EXPECT_FALSE(e.AllowedHosts);
}

TEST(AccountsFile, LoadsFromDiskAndToleratesAnyBytes) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "accounts.json";
  EXPECT_TRUE(loadConfig(path + ".missing").Accounts.empty());
  EXPECT_TRUE(loadConfig(dir.path()).Accounts.empty());  // a directory
  testing::writeFile(path, R"({"accounts":{"7":{"process_name":"t.exe"}}})");
  EXPECT_EQ(loadConfig(path).Accounts.at("7").ProcessName, "t.exe");
  // Garbage, truncated and deeply nested files map nothing and never crash.
  std::string garbage;
  // 7919 is odd, so the low byte runs through all 256 values, sixteen times over in 4096 steps.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xff);
  // Depth is the point here: a parser recursing once per bracket without a limit would run out of
  // stack.
  std::string nested = "{\"accounts\":" + std::string(200000, '[');
  for (const std::string& bytes :
       {garbage, nested, std::string("{\"accounts\":{\"1\":{\"pid\":")}) {
    testing::writeFile(path, bytes);
    EXPECT_TRUE(loadConfig(path).Accounts.empty());
  }
}

TEST(AccountsFile, AFileLargerThanTheLimitMapsNothingLikeAMissingOne) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "accounts.json";
  const std::string mapping = R"({"accounts":{"7":{"process_name":"t.exe"}}})";
  // Trailing spaces are valid JSON, so only the size differs between the two files: exactly
  // kMaxAccountsFile bytes is still read, one byte more is not.
  testing::writeFile(path, mapping + std::string(kMaxAccountsFile - mapping.size(), ' '));
  EXPECT_EQ(loadConfig(path).Accounts.size(), 1u);
  testing::writeFile(path, mapping + std::string(kMaxAccountsFile - mapping.size() + 1, ' '));
  EXPECT_TRUE(loadConfig(path).Accounts.empty());
}

// There are three outcomes: a number, success without a value (missing, null or blank text), and
// an error. JSON numbers count by value, so 1234.0 and 1.234e3 are integers, while texts must be
// plain decimal digits with an optional sign. One past 9223372036854775807 is an error and does
// not wrap.
TEST(AnyToInt, ReadsNumbersAndTexts) {
  struct Case {
    const char* json;  // nullptr: the member is missing
    std::optional<std::int64_t> value;
    bool error;
  } cases[] = {
      {nullptr, std::nullopt, false},
      {"null", std::nullopt, false},
      {"1234", 1234, false},
      {"1234.0", 1234, false},
      {"1.234e3", 1234, false},
      {"-0.0", 0, false},
      {"\" 1234 \"", 1234, false},
      {"\"\\u00a01234\\u3000\"", 1234, false},
      {"\"+1234\"", 1234, false},
      {"\"-5\"", -5, false},
      {"\"\"", std::nullopt, false},
      {"\"   \"", std::nullopt, false},
      {"\"9223372036854775807\"", 9223372036854775807LL, false},
      {"-9223372036854775808", -9223372036854775807LL - 1, false},
      {"9223372036854775808", std::nullopt, true},
      {"\"9223372036854775808\"", std::nullopt, true},
      {"1234.5", std::nullopt, true},
      {"\"12a\"", std::nullopt, true},
      {"\"0x10\"", std::nullopt, true},
      {"\"1e3\"", std::nullopt, true},
      {"\"1_000\"", std::nullopt, true},
      {"\"+\"", std::nullopt, true},
      {"true", std::nullopt, true},
      {"[1234]", std::nullopt, true},
      {"{}", std::nullopt, true},
  };
  for (const auto& c : cases) {
    std::optional<JsonValue> v;
    if (c.json) v = parseJson(c.json);
    IntResult r = anyToInt(v);
    // An error is compared as no value here; the next line tells it apart from a successful empty
    // result.
    EXPECT_EQ(r.ok() ? *r : std::nullopt, c.value) << (c.json ? c.json : "missing");
    EXPECT_EQ(!r.ok(), c.error) << (c.json ? c.json : "missing");
  }
  EXPECT_EQ(anyToInt(parseJson("true")).status().text(), "unsupported type");
  EXPECT_EQ(anyToInt(parseJson("0.5")).status().text(), "not an integer");
  EXPECT_TRUE(toIntSet(std::nullopt).empty());
}

TEST(Records, JsonForms) {
  ProcessConn c{4312, "terminal64.exe", "::1", 443, "ESTABLISHED"};
  EXPECT_EQ(
      encodeJson(toJson(c)),
      R"({"pid":4312,"process_name":"terminal64.exe","host":"::1","port":443,"state":"ESTABLISHED"})");
  // Empty optional fields are written as null, except the source, which is left out altogether.
  Identity bare{7, "terminal.exe", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      encodeJson(toJson(bare)),
      R"({"pid":7,"process_name":"terminal.exe","active_account":null,"log_file":null,"evidence_line":null})");
  Identity full{
      7, "terminal.exe", "100", "C:\\logs\\a.log", "'100': login on <x>\r", "after_last_start"};
  EXPECT_EQ(
      encodeJson(toJson(full)),
      R"({"pid":7,"process_name":"terminal.exe","active_account":"100","log_file":"C:\\logs\\a.log","evidence_line":"'100': login on \u003cx\u003e\r","source":"after_last_start"})");
}

}  // namespace
}  // namespace tll
