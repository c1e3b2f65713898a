/*
 * Drives the /events route from its query parser up to the finished answer, then the metrics text
 * of the watching side. Requests are built from a raw target and passed through the routes of a
 * whole `app`, with no socket opened. The store is filled first, so the expected body can be
 * encoded from what it kept. The query parser and the metrics writer are also called directly, on
 * input given by hand.
 */
#include "service/events_routes.h"

#include <gtest/gtest.h>

#include "service/app.h"
#include "service/http_wire.h"
#include "service/router.h"

namespace tll {
namespace {

// The target goes through the real parser, so `path` and `rawQuery` hold what the routes work on.
// The host stays a loopback literal even with `fromLoopback` false, so a refusal then comes from
// the peer and not from the host rule.
HttpRequest request(std::string method, std::string target, bool fromLoopback = true) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.host = "127.0.0.1:8080";
  r.fromLoopback = fromLoopback;
  EXPECT_TRUE(parseRequestTarget(r.target, r.path, r.rawQuery)) << r.target;
  return r;
}

Event event(std::string kind, std::string account) {
  Event e;
  e.time = "2026-12-15T09:15:02.114+04:00";
  e.kind = std::move(kind);
  e.pid = 4312;
  e.processName = "terminal64.exe";
  e.subject.account = std::move(account);
  e.text = "x";
  return e;
}

TEST(EventsQuery, ReadsSinceLimitAndAccountOrSaysWhichIsWrong) {
  struct Case {
    const char* query;
    std::int64_t since;
    std::size_t limit;
    const char* account;  // null: every account
  };
  // The account is decoded and trimmed: `+500+` becomes ` 500 `, then `500`. `a%26b` keeps its `&`
  // because the query is split before decoding. An empty account means no filter, as if none were
  // given.
  const Case good[] = {
      {"", 0, 100, nullptr},
      {"since=17&limit=1000&account=+500+", 17, 1000, "500"},
      {"limit=1&account=", 0, 1, nullptr},
      {"since=000000000000000042", 42, 100, nullptr},
      {"account=a%26b", 0, 100, "a&b"},
  };
  for (const Case& c : good) {
    Result<EventQuery> q = eventQueryOf(c.query);
    ASSERT_TRUE(q.ok()) << c.query << ": " << q.status().text();
    EXPECT_EQ(q->since, c.since) << c.query;
    EXPECT_EQ(q->limit, c.limit) << c.query;
    EXPECT_EQ(q->account.has_value(), c.account != nullptr) << c.query;
    if (c.account) {
      EXPECT_EQ(*q->account, c.account) << c.query;
    }
  }
  const std::string since = "Invalid since: a whole number from 0 expected.";
  const std::string limit = "Invalid limit: a whole number from 1 to 1000 expected.";
  // 1234567890123456789 would fit a signed 64-bit integer, yet it is refused: the accepted range
  // is narrower than the type. In the last pair `since` is good, so the text must name `limit`.
  const std::pair<const char*, std::string> bad[] = {
      {"since=-1", since},        {"since=1e3", since},  {"since=0x10", since},
      {"since=1234567890123456789", since},              {"limit=0", limit},
      {"limit=1001", limit},      {"limit=-5", limit},   {"since=1&limit=many", limit},
  };
  for (const auto& [query, text] : bad) {
    Result<EventQuery> q = eventQueryOf(query);
    ASSERT_FALSE(q.ok()) << query;
    EXPECT_EQ(q.status().text(), text) << query;
  }
}

// The answer comes at once from the store, or empty with watching off; the refusals are those of
// /terminals, with a sentence of its own for another machine.
TEST(EventsRoute, ListsTheStoresEventsAndRefusesLikeTheTerminals) {
  EventStore store({});
  store.add({event("watch_started", "1"), event("disconnected", "500"),
             event("connected", "400")});
  app service{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  service.events = &store;
  Responder routes = buildRoutes(service);

  HttpResponse listed = answerNow(routes, request("GET", "/events?since=1&account=500"));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("Content-Type"), "application/json");
  EXPECT_EQ(listed.header("Access-Control-Allow-Origin"), "");
  // Index 1 is the only event kept for account 500, so the list holds exactly one object.
  EXPECT_EQ(listed.body, R"({"events":[)" + encodeJson(eventJson(store.kept()[1])) + "]}");

  HttpResponse bad = answerNow(routes, request("GET", "/events?limit=0"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"Invalid limit: a whole number from 1 to 1000 expected."})");
  EXPECT_EQ(bad.header("Access-Control-Allow-Origin"), "");

  HttpResponse remote = answerNow(routes, request("GET", "/events", false));
  EXPECT_EQ(remote.status, 403);
  EXPECT_EQ(remote.body,
            R"({"error":"/events answers only this machine; start the service with --token-file )"
            R"((TOKEN_FILE) to open it to others."})");
  // The copy shares the store through its pointer and differs only in the token. With a token set,
  // a remote caller gets 401 instead of 403 until it sends the token.
  app locked = service;
  locked.scrapeToken = "5f2b8c0e4d6a7913aa07c1e2f3d4b5c6";
  Responder lockedRoutes = buildRoutes(locked);
  HttpRequest withToken = request("GET", "/events", false);
  EXPECT_EQ(answerNow(lockedRoutes, withToken).status, 401);
  withToken.authorization = "Bearer " + *locked.scrapeToken;
  EXPECT_EQ(answerNow(lockedRoutes, withToken).status, 200);

  EXPECT_EQ(answerNow(routes, request("POST", "/events")).status, 405);
  HttpResponse preflight = answerNow(routes, request("OPTIONS", "/events"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "");

  app off{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  EXPECT_EQ(answerNow(buildRoutes(off), request("GET", "/events")).body, R"({"events":[]})");
}

TEST(WatchMetrics, CountersByAccountTheLastPassAndTheNotifier) {
  // Without watch statistics there is no text at all, even with notifier figures at hand.
  EXPECT_EQ(watchMetricsText(std::nullopt, {}, NotifierStats{}), "");
  WatchStats watch;
  // Two disconnections and one server change. The second account has zeros, which must still give
  // a sample, and a quote in its name, which must be escaped inside the label.
  watch.accounts["500"] = {2, 1};
  watch.accounts["a\"b"] = {0, 0};
  const std::string before = watchMetricsText(watch, {3}, std::nullopt);
  EXPECT_NE(before.find("# TYPE trading_terminal_disconnections_total counter\n"
                        "trading_terminal_disconnections_total{account=\"500\"} 2\n"
                        "trading_terminal_disconnections_total{account=\"a\\\"b\"} 0\n"),
            std::string::npos)
      << before;
  EXPECT_NE(before.find("trading_terminal_server_changes_total{account=\"500\"} 1\n"),
            std::string::npos);
  // The `#` right after the type line shows that another comment line follows, hence no sample.
  EXPECT_NE(before.find("# TYPE trading_live_lookup_watch_last_pass_timestamp_seconds gauge\n#"),
            std::string::npos)
      << "no sample before the first pass";
  EXPECT_NE(before.find("\ntrading_live_lookup_events_write_failures_total 3\n"), std::string::npos);
  EXPECT_EQ(before.find("notification"), std::string::npos);

  watch.lastPassUnix = 1781500000.25;
  const std::string after = watchMetricsText(watch, {}, NotifierStats{4, 10, 7, 2});
  // The leading newline ties each match to the start of a line, so a HELP or TYPE line cannot
  // satisfy it.
  for (const char* line : {"\ntrading_live_lookup_watch_last_pass_timestamp_seconds 1781500000.25\n",
                           "\ntrading_live_lookup_notifications_queued 4\n",
                           "\ntrading_live_lookup_notification_failures_total 7\n",
                           "\ntrading_live_lookup_notifications_dropped_total 2\n"}) {
    EXPECT_NE(after.find(line), std::string::npos) << line << after;
  }
}

}  // namespace
}  // namespace tll
