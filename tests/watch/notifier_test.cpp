/*
 * Runs a real Notifier against an HTTP receiver on loopback and compares what arrived with what
 * was pushed. Delivery goes on beside the test, so a test pushes events, polls `stats()` through
 * `eventually`, and then reads the receiver's requests, the counters, the cursor file and the log.
 * The fixture collects the log lines and, after each of its tests, checks that none gives the
 * webhook's URL away. The plain tests before them cover the URL parser, the refusal of https and
 * the request body.
 */
#include "watch/notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_receiver.h"
#include "tests/support/scratch.h"
#include "util/json_value.h"
#include "util/system.h"

namespace tll {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackReceiver;
using testing::ReceiverAnswer;
using How = ReceiverAnswer::How;

// What must never reach a log line: the URL's path and query hold the webhook's secret.
constexpr std::string_view kSecret = "T0KEN-s3cr3t";
// The path carries `kSecret` and the query carries `chat_id`, the two strings `TearDown` searches
// the log for; a new target must keep both or that check proves nothing.
constexpr std::string_view kTarget = "/bot1234:T0KEN-s3cr3t/sendMessage?chat_id=-100123";
constexpr std::string_view kUrlFile = "/etc/tll/notify-url.txt";

// The tests' wall clock, and events of that moment.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797326102));
// The same second as `kNow`, 114 ms on, so an event with this default time is never too old to
// send.
constexpr std::string_view kNowText = "2026-12-15T09:15:02.114Z";

// Apart from the time, everything that varies comes from the id, so a test can rebuild an event
// from a received id and compare whole bodies.
Event numbered(std::int64_t id, std::string_view time = kNowText) {
  Event e;
  e.id = id;
  e.time = std::string(time);
  e.kind = "disconnected";
  e.pid = 4312;
  e.subject.account = "12345678";
  e.text = "Event " + std::to_string(id) + ".";
  return e;
}

// Waits for a condition; the bound only tells "happened" from "hung".
template <typename F>
bool eventually(F done) {
  // The steady clock keeps a change of the system's time from cutting the wait short or stretching
  // it.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The id of each request's event, in the order they came.
std::vector<std::int64_t> idsOf(const std::vector<testing::ReceivedRequest>& requests) {
  std::vector<std::int64_t> ids;
  for (const auto& r : requests) {
    const auto doc = parseJson(r.body);
    // Points into `doc`, so it is used before the iteration ends. It stays null when the body is
    // no JSON or has no id.
    const JsonValue* id = nullptr;
    if (doc)
      for (const auto& [k, v] : doc->members)
        if (k == "id") id = &v;
    // A request without a readable id still takes a place, as -1, so it shows up as a mismatch in
    // the expected list instead of vanishing.
    ids.push_back(id ? static_cast<std::int64_t>(id->number) : -1);
  }
  return ids;
}

class NotifierTest : public ::testing::Test {
 protected:
  // Options for a receiver on this port, with pauses of 5 to 20 ms so that retries take little
  // time. The port must not be 0: `parseWebhookUrl` refuses that, and its result is dereferenced
  // here. The log callback holds `this`, so a notifier must end before the fixture; those in the
  // tests are locals and do.
  NotifierOptions optionsFor(std::uint16_t port) {
    NotifierOptions o;
    o.url = *parseWebhookUrl("http://127.0.0.1:" + std::to_string(port) + std::string(kTarget));
    o.urlFile = std::string(kUrlFile);
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      logs_.push_back(line);
    };
    o.post.time = 5s;
    o.firstPause = 5ms;
    o.longestPause = 20ms;
    // A fixed clock makes the age of an event depend on its time text alone, not on the day the
    // test runs.
    o.now = [] { return kNow; };
    return o;
  }
  // Returns a copy taken under the lock, so callers can walk it while the notifier goes on
  // logging.
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }
  // Counts lines, not occurrences: a line that holds the words twice counts once.
  std::size_t logsWith(std::string_view words) {
    const auto all = logs();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& l) { return l.find(words) != std::string::npos; });
  }
  // Every line names the URL's file and none holds the URL.
  void TearDown() override {
    // Runs after every test of the fixture, so whatever a scenario logs is checked here too.
    // `kSecret` stands for the path and `chat_id` for the query.
    for (const auto& line : logs()) {
      EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
      EXPECT_EQ(line.find("chat_id"), std::string::npos) << line;
      EXPECT_NE(line.find(kUrlFile), std::string::npos) << line;
    }
  }

  testing::TempDir dir_;

 private:
  // Guards `logs_`, which the log callback appends to while the test may be reading it.
  std::mutex mutex_;
  std::vector<std::string> logs_;
};

TEST(WebhookUrl, ReadsTheAddressesItSendsTo) {
  struct Case {
    std::string_view text;
    bool https;
    std::string_view host;
    std::uint16_t port;
    std::string_view target;
  } cases[] = {
      {"http://127.0.0.1:8125/hook", false, "127.0.0.1", 8125, "/hook"},
      {"https://chat.example/bot1:AB/sendMessage?chat_id=-100", true, "chat.example", 443,
       "/bot1:AB/sendMessage?chat_id=-100"},
      {"HTTP://Example.test", false, "Example.test", 80, "/"},
      {"http://h.test?x=1", false, "h.test", 80, "/?x=1"},
      {"http://h.test/a#frag", false, "h.test", 80, "/a"},
      {"http://[::1]:9000/x", false, "::1", 9000, "/x"},
      {"  https://h.test:8443/x\r\n", true, "h.test", 8443, "/x"},
  };
  // The table fixes the defaults: port 80 or 443 by scheme, and "/" for a missing path, so "?x=1"
  // becomes "/?x=1". The scheme is matched in any case while the host keeps its own. A fragment is
  // cut off, the brackets of an IPv6 address are removed, and blanks and line ends around the URL
  // are ignored, as a URL read from a text file may have them.
  for (const auto& c : cases) {
    const auto url = parseWebhookUrl(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->https, c.https) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
  // Near misses of the accepted forms: 65536 is one past the highest port, a colon needs a number
  // after it, blanks are allowed around the URL but not inside, and brackets must close and hold
  // an address, not a name.
  for (std::string_view bad :
       {"", "hook.test/x", "ftp://h.test/", "http://", "http:///x", "http://h.test:0/",
        "http://h.test:65536/", "http://h.test:8x/", "http://h.test:/", "http://user:pw@h.test/",
        "http://h test/", "http://h.test/a b", "http://[::1/", "http://[h.test]/"}) {
    EXPECT_FALSE(parseWebhookUrl(bad)) << bad;
  }
}

TEST(WebhookUrl, ThisBuildSendsPlainHttpOnly) {
  EXPECT_FALSE(webhookRefusal(*parseWebhookUrl("http://h.test/")));
  // An https URL parses well and is refused only at this second step. The refusal's text must
  // leave the path out, as it can hold the secret.
  const auto refusal = webhookRefusal(*parseWebhookUrl("https://h.test/secret-path"));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->find("secret-path"), std::string::npos) << *refusal;
}

// The body is the event's JSON with its closing brace cut off and one more member put on the end:
// {"id":7,...} becomes {"id":7,...,"content":"Event 7."}. The comparison is of exact text, so a
// change in member order or spacing fails it too.
TEST(WebhookBody, IsTheEventRecordWithItsTextUnderEachChatsMember) {
  const Event e = numbered(7);
  const std::string record = encodeJson(eventJson(e));
  const std::string body = webhookBody(e);
  // The record as the events file keeps it, then Discord's member; "text" is Slack's and
  // Telegram's.
  EXPECT_EQ(body, record.substr(0, record.size() - 1) + R"(,"content":"Event 7."})");
}

TEST_F(NotifierTest, PostsEachEventInOrderAsJson) {
  LoopbackReceiver receiver([](std::size_t) { return ReceiverAnswer{}; });
  ASSERT_NE(receiver.port(), 0);
  Notifier notifier(optionsFor(receiver.port()));
  for (int id = 1; id <= 5; ++id) notifier.push(numbered(id));
  ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 5; }));
  const auto requests = receiver.received();
  EXPECT_EQ(idsOf(requests), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kTarget);
    // The leading line break ties the match to the start of a header line, and the open end lets a
    // charset follow.
    EXPECT_NE(r.head.find("\r\nContent-Type: application/json"), std::string::npos) << r.head;
    // Builds the event again from the id in the request and expects the same bytes, which covers
    // every member and not only the id.
    EXPECT_EQ(r.body, webhookBody(numbered(idsOf({r})[0])));
  }
  const auto stats = notifier.stats();
  EXPECT_EQ(stats.queued, 0u);
  EXPECT_EQ(stats.failures, 0u);
  EXPECT_TRUE(logs().empty());
}

TEST_F(NotifierTest, LooksTheHostsNameUp) {
  LoopbackReceiver receiver([](std::size_t) { return ReceiverAnswer{}; });
  auto options = optionsFor(receiver.port());
  // The only change from the other tests, whose host is a literal address, so this delivery
  // depends on a name lookup.
  options.url.host = "localhost";
  Notifier notifier(options);
  notifier.push(numbered(1));
  ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 1; }))
      << ::testing::PrintToString(logs());
  EXPECT_EQ(idsOf(receiver.received()), (std::vector<std::int64_t>{1}));
}

// A receiver that fails the first two tries in one way, then answers 200: the first event is
// tried again until delivered, the others follow in order, and the outage gives two log lines.
TEST_F(NotifierTest, RetriesAFailedEventUntilDeliveredWithoutLosingItsPlace) {
  struct Case {
    std::string_view name;
    ReceiverAnswer failure;
  } cases[] = {
      {"500", {How::status, 500}},
      {"404", {How::status, 404}},
      {"302 is not followed", {How::status, 302}},
      {"307 is not followed", {How::status, 307}},
      {"no answer within the try's limit", {How::hang, 0}},
      {"headers beyond the answer's cap", {How::endlessHeaders, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `n` counts the receiver's requests from 0, so requests 0 and 1 fail and request 2 is the
    // first to be accepted.
    LoopbackReceiver receiver([&](std::size_t n) { return n < 2 ? c.failure : ReceiverAnswer{}; });
    auto options = optionsFor(receiver.port());
    options.post.time = 1s;  // the hanging receiver's tries end here
    // The log runs on through all cases of the loop, so each case looks only at the lines added
    // after this mark.
    const std::size_t logged = logs().size();
    {
      // The inner block ends the notifier before the requests and the log are read, so neither can
      // grow during the checks.
      Notifier notifier(options);
      for (int id = 1; id <= 3; ++id) notifier.push(numbered(id));
      ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 3; }));
      EXPECT_EQ(notifier.stats().failures, 2u);
    }
    const auto requests = receiver.received();
    // Event 1 takes two failed tries and a good one, and only then do 2 and 3 go out: an event
    // that fails holds back those behind it.
    EXPECT_EQ(idsOf(requests), (std::vector<std::int64_t>{1, 1, 1, 2, 3}));
    for (const auto& r : requests) EXPECT_EQ(r.target, kTarget) << "a redirect was followed";
    const auto all = logs();
    // One line when the outage begins and one when it ends; the second failed try adds none.
    ASSERT_EQ(all.size() - logged, 2u);
    EXPECT_NE(all[logged].find("event 1 not delivered"), std::string::npos) << all[logged];
    EXPECT_NE(all[logged + 1].find("delivered again after 2 failed tries"), std::string::npos)
        << all[logged + 1];
  }
}

TEST_F(NotifierTest, ARefusedConnectionIsTriedAgainUntilTheReceiverListens) {
  const std::uint16_t port = testing::unusedLoopbackPort();
  Notifier notifier(optionsFor(port));
  notifier.push(numbered(1));
  notifier.push(numbered(2));
  // At least 3, not exactly 3, since tries go on while the test polls. Nothing listens on the port
  // yet.
  ASSERT_TRUE(eventually([&] { return notifier.stats().failures >= 3; }));
  EXPECT_EQ(notifier.stats().sent, 0u);
  LoopbackReceiver receiver([](std::size_t) { return ReceiverAnswer{}; }, port);
  // The receiver must get the very port the notifier is already trying, or the wait below could
  // not succeed.
  ASSERT_EQ(receiver.port(), port);
  ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 2; }));
  EXPECT_EQ(idsOf(receiver.received()), (std::vector<std::int64_t>{1, 2}));
  // Three or more refused tries still give a single line.
  EXPECT_EQ(logsWith("not delivered (connect: Connection refused)"), 1u);
  EXPECT_EQ(logsWith("delivered again after"), 1u);
}

TEST_F(NotifierTest, StopEndsATryInProgressAndAPause) {
  for (const ReceiverAnswer answer :
       {ReceiverAnswer{How::hang, 0}, ReceiverAnswer{How::status, 500}}) {
    LoopbackReceiver receiver([&](std::size_t) { return answer; });
    auto options = optionsFor(receiver.port());
    // With an hour for both the try and the pause, neither can run out during the test, so only
    // `stop()` can end the wait. The hanging answer keeps the try open; the 500 leads into the
    // pause.
    options.post.time = 1h;
    options.firstPause = 1h;
    Notifier notifier(options);
    notifier.push(numbered(1));
    ASSERT_TRUE(eventually([&] { return receiver.count() == 1; }));
    std::thread stopping([&] { notifier.stop(); });
    stopping.join();  // a hang here is the failure; ctest's limit reports it
    EXPECT_EQ(notifier.stats().sent, 0u);
    // Stopping neither sends nor discards the event: it still counts as queued.
    EXPECT_EQ(notifier.stats().queued, 1u);
  }
}

TEST_F(NotifierTest, BeyondAThousandWaitingTheOldestGiveWayCountedAndLoggedOnce) {
  std::atomic<bool> healthy{false};
  // The index of the first request the receiver accepted; SIZE_MAX means none yet. Both variables
  // are atomic because the receiver's callback uses them while the test runs.
  std::atomic<std::size_t> firstAccepted{SIZE_MAX};
  LoopbackReceiver receiver([&](std::size_t n) {
    if (!healthy) return ReceiverAnswer{How::status, 503};
    if (firstAccepted == SIZE_MAX) firstAccepted = n;
    return ReceiverAnswer{};
  });
  Notifier notifier(optionsFor(receiver.port()));
  for (int id = 1; id <= 1003; ++id) notifier.push(numbered(id));
  // Checked without waiting, because the bound is applied as events are pushed: 1003 pushed less
  // 1000 kept makes 3 dropped.
  EXPECT_EQ(notifier.stats().dropped, 3u);
  EXPECT_EQ(notifier.stats().queued, 1000u);
  ASSERT_TRUE(eventually([&] { return notifier.stats().failures >= 2; }));
  healthy = true;
  ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 1000; }));

  // What was delivered: the newest thousand, each once, in order; the event being tried when
  // the bound was reached may have kept its place, so the oldest delivered is 1 to 4.
  const auto ids = idsOf(receiver.received());
  // Requests before `firstAccepted` were answered 503 and repeat the ids of failed tries, so they
  // are cut off.
  const std::vector<std::int64_t> delivered(ids.begin() + firstAccepted, ids.end());
  ASSERT_EQ(delivered.size(), 1000u);
  EXPECT_LE(delivered.front(), 4);
  EXPECT_EQ(delivered.back(), 1003);
  // Looks for a neighbouring pair where the left id is not smaller than the right. Finding none
  // proves the order and the absence of duplicates in one step.
  EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end(), std::greater_equal<>()),
            delivered.end());
  EXPECT_EQ(logsWith("oldest unsent event"), 1u);
  EXPECT_EQ(logsWith("more than 1000 waiting"), 1u);
}

TEST_F(NotifierTest, EventsWaitingMoreThanADayGiveWay) {
  LoopbackReceiver receiver([](std::size_t) { return ReceiverAnswer{}; });
  Notifier notifier(optionsFor(receiver.port()));
  // Age is counted from the event's own time, offset included, not from the push. This one is
  // 05:15:02 UTC on the 13th, about 52 hours before `kNow`. Event 2 is 24 hours and 1 second old
  // and goes too. Event 3 is 09:15:02 UTC on the 14th, exactly 24 hours, and stays, as the limit
  // is "more than".
  notifier.push(numbered(1, "2026-12-13T09:15:02.114+04:00"));
  notifier.push(numbered(2, "2026-12-14T09:15:01.000Z"));
  notifier.push(numbered(3, "2026-12-14T10:15:02.000+01:00"));  // a day old, to the second
  notifier.push(numbered(4));
  ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 2; }));
  EXPECT_EQ(idsOf(receiver.received()), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(notifier.stats().dropped, 2u);
  EXPECT_EQ(logsWith("waiting for more than 24 h"), 1u);
}

TEST_F(NotifierTest, WhatWasNotSentIsSentAfterARestartFromTheCursor) {
  const std::string cursor = dir_ / "notify-cursor";
  std::vector<Event> kept;
  for (int id = 1; id <= 5; ++id) kept.push_back(numbered(id));
  std::atomic<bool> healthy{true};
  LoopbackReceiver receiver([&](std::size_t n) {
    return n < 2 && healthy ? ReceiverAnswer{} : ReceiverAnswer{How::status, 500};
  });
  auto options = optionsFor(receiver.port());
  options.cursorFile = cursor;
  {
    Notifier first(options);
    // Without kept events there is nothing to catch up on.
    first.resume({});
    for (const Event& e : kept) first.push(e);
    // The receiver accepts requests 0 and 1, so a failure means that event 3 has been tried and
    // that 1 and 2 are delivered.
    ASSERT_TRUE(eventually([&] { return first.stats().failures >= 1; }));
    EXPECT_EQ(first.stats().sent, 2u);
  }
  // The cursor holds the id of the last delivered event, not of the last one tried.
  EXPECT_EQ(readWholeFile(cursor, 100), "2\n");

  LoopbackReceiver second([](std::size_t) { return ReceiverAnswer{}; });
  options.url.port = second.port();
  Notifier restarted(options);
  // The cursor says 2, so of the five kept events only 3, 4 and 5 are queued again; with the new
  // event 6 that makes the four sent.
  restarted.resume(kept);
  restarted.push(numbered(6));
  ASSERT_TRUE(eventually([&] { return restarted.stats().sent == 4; }));
  EXPECT_EQ(idsOf(second.received()), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(readWholeFile(cursor, 100), "6\n");
  // No temporary file may be left beside the cursor.
  EXPECT_FALSE(fileSize(cursor + ".tmp"));
}

// Where no position was kept, what happened before is history: nothing kept is sent, the
// position is written at once, and a crash before the first delivery loses nothing new.
TEST_F(NotifierTest, ResumeSendsNothingKeptWithoutAPosition) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> cursorText;  // none: no file
    bool cursorOption;
    std::optional<std::string_view> written;
  } cases[] = {
      {"no cursor file yet", std::nullopt, true, "3\n"},
      {"an unreadable cursor file", "garbage", true, "3\n"},
      {"memory only", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackReceiver receiver([](std::size_t) { return ReceiverAnswer{}; });
    auto options = optionsFor(receiver.port());
    // Named after the case, so one case's cursor cannot be taken for another's in the shared
    // directory.
    const std::string cursor = dir_ / (std::string(c.name) + ".cursor");
    if (c.cursorText) testing::writeFile(cursor, *c.cursorText);
    if (c.cursorOption) options.cursorFile = cursor;
    Notifier notifier(options);
    notifier.resume({numbered(1), numbered(2), numbered(3)});
    // Read before any push, so "3\n", the last kept id, can only come from `resume`. Without the
    // cursor option the file must be as the case left it, here absent.
    EXPECT_EQ(readWholeFile(cursor, 100), c.written      ? std::optional<std::string>(*c.written)
                                          : c.cursorText ? std::optional<std::string>(*c.cursorText)
                                                         : std::nullopt);
    notifier.push(numbered(4));
    ASSERT_TRUE(eventually([&] { return notifier.stats().sent == 1; }));
    EXPECT_EQ(idsOf(receiver.received()), (std::vector<std::int64_t>{4}));
  }
  // Only the garbage file is worth a line; a file that does not exist yet is a normal start.
  EXPECT_EQ(logsWith("is unreadable"), 1u);
}

}  // namespace
}  // namespace tll
