/*
 * Feeds raw lookup input through the steps that turn it into values, then through the request
 * handler that refuses bad input. Boolean words, query strings and JSON bodies are first checked
 * alone, as tables of input and expected value. The last test sends requests through handleLookup
 * and pins the status and exact error text, which depend on the order of the handler's checks.
 */
#include "service/lookup_intake.h"

#include <gtest/gtest.h>

#include "service/app.h"

namespace tll {
namespace {

// Recognised words are paired with the opposite default, so returning the default cannot pass for
// reading the word: " No " with default true must give false. Unknown text, "2" and the empty
// string give back the default.
TEST(LookupIntake, ParseBool) {
  struct Case {
    const char* in;
    bool def;
    bool out;
  } cases[] = {
      {"FALSE", true, false},
      {" No ", true, false},
      {"\toff\n", true, false},
      {"0", true, false},
      {"maybe", true, true},
      {"", true, true},
      {"", false, false},
      {"TRUE", false, true},
      {"yes", false, true},
      {"On", false, true},
      {"1", false, true},
      {"2", false, false},
      {"\xc2\xa0y\xc3\x89s", false, false},  // lower-cased "yés" is not a word we know
  };
  for (const auto& c : cases) EXPECT_EQ(parseBool(c.in, c.def), c.out) << c.in;
}

// The default passed is true throughout, so a false result can come only from the value itself: a
// zero of either sign, false, or a string that parseBool reads as false.
TEST(LookupIntake, ParseBoolAny) {
  struct Case {
    const char* json;  // nullptr: no value
    bool out;
  } cases[] = {
      {nullptr, true},   {"null", true},     {"false", false}, {"0", false},        {"-0.0", false},
      {"\"no\"", false}, {"\"OFF\"", false}, {"true", true},   {"1", true},         {"2.5", true},
      {"\"yes\"", true}, {"{}", true},       {"[]", true},     {"\"maybe\"", true},
  };
  for (const auto& c : cases) {
    std::optional<JsonValue> v;
    // For nullptr the optional stays empty, which keeps a missing value apart from a JSON null;
    // both end at the default.
    if (c.json) v = parseJson(c.json);
    EXPECT_EQ(parseBoolAny(v, true), c.out) << (c.json ? c.json : "none");
  }
}

// The first usable pair wins. A pair with a broken escape or a semicolon is dropped whole, so
// "account=%zz&account=2" gives "2". Names are unescaped before an exact-case comparison, and only
// the first '=' splits, so "account==1" gives "=1". A missing name and an empty value both read as
// "".
TEST(LookupIntake, QueryValuesByFormRules) {
  struct Case {
    const char* query;
    const char* name;
    const char* value;
  } cases[] = {
      {"account=123", "account", "123"},
      {"account=+12%203+", "account", " 12 3 "},
      {"account=1&account=2", "account", "1"},
      {"account", "account", ""},
      {"x=1", "account", ""},
      {"account=%zz&account=2", "account", "2"},
      {"account=1;x&account=2", "account", "2"},
      {"Account=1", "account", ""},
      {"a%63count=5", "account", "5"},
      {"&&account=7&", "account", "7"},
      {"account==1", "account", "=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, c.name), c.value) << c.query;
}

// Member names match in any letter case and a later duplicate overwrites an earlier one, so
// "Account":" 1 " followed by "account":"2" leaves "2". The number 1e400 is tolerated inside the
// unknown member "x", but the refused list below rejects it as autodiscover.
TEST(LookupIntake, DecodesBodies) {
  auto r = decodeLookupRequest(
      R"({"Account":" 1 ","PLATFORM":"mt5","process_name":null,"autodiscover":0,"x":[1e400],
          "strict_account_match":"no","account":"2"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Account, "2");
  EXPECT_EQ(r->Platform, "mt5");
  EXPECT_EQ(r->ProcessName, "");
  EXPECT_FALSE(parseBoolAny(r->Autodiscover, true));
  EXPECT_FALSE(parseBoolAny(r->StrictAccountMatch, true));

  // A bare null decodes to an empty request, which is why the handler below answers it with a
  // missing account and not with invalid JSON.
  auto nullBody = decodeLookupRequest(" null ");
  ASSERT_TRUE(nullBody);
  EXPECT_EQ(nullBody->Account, "");

  const char* refused[] = {
      "[]",
      "\"1\"",
      "1",
      "true",
      R"({"account":1})",
      R"({"account":"1"} x)",
      R"({"platform":{}})",
      R"({"process_name":[]})",
      R"({"account":"1","autodiscover":1e400})",
      "{\"account\":\"\x01\"}",
  };
  for (const char* body : refused) EXPECT_FALSE(decodeLookupRequest(body)) << body;
}

// The body "{}" sent with a failed read gets the read error, though it also lacks an account, so
// the read failure is tested first.
TEST(LookupIntake, RefusalsInTheirOrder) {
  app service{".", "/nonexistent/accounts.json", "0.0.0.0", "8080"};
  auto post = [&](std::string body, bool failed = false) {
    HttpRequest r;
    r.method = "POST";
    r.path = "/lookup";
    r.body = std::move(body);
    r.bodyReadFailed = failed;
    Reply reply = service.handleLookup(r);
    EXPECT_FALSE(reply.work) << r.body;  // a refusal is given at once
    return reply.response;
  };
  struct Case {
    HttpResponse res;
    int status;
    const char* body;
  } cases[] = {
      {post("{}", true), 400, R"({"error":"Invalid request body."})"},
      {post(" \r\n\t "), 400, R"({"error":"Request body is required."})"},
      {post("[1]"), 400, R"({"error":"Invalid JSON body."})"},
      {post(R"({"account":12345})"), 400, R"({"error":"Invalid JSON body."})"},
      {post("null"), 400, R"({"error":"Missing account in JSON body."})"},
      {post(R"({"account":"  "})"), 400, R"({"error":"Missing account in JSON body."})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.res.status, c.status) << c.body;
    EXPECT_EQ(c.res.body, c.body);
  }
  // Method names are compared exactly, so lower-case "get" is refused like PUT.
  for (const char* method : {"PUT", "DELETE", "HEAD", "get", "PATCH"}) {
    HttpRequest r;
    r.method = method;
    Reply reply = service.handleLookup(r);
    EXPECT_FALSE(reply.work) << method;
    const HttpResponse& res = reply.response;
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.body, R"({"error":"Method not allowed."})");
  }
  HttpRequest get;
  get.method = "GET";
  // "+%20" decodes to two spaces, and a blank account counts as missing.
  get.rawQuery = "account=+%20&platform=mt4";
  EXPECT_EQ(service.handleLookup(get).response.body,
            R"({"error":"Missing account query parameter."})");
}

}  // namespace
}  // namespace tll
