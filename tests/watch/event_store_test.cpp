/*
 * Checks how events are turned into lines, kept in a bounded window and stored in a file that
 * outlives the store. A store numbers each batch it is given, keeps the newest events in memory
 * and appends them to its file if it has one; a new store on the same file reads the lines back
 * and goes on counting from the last id. The tests therefore often open a second store to see what
 * really reached the disk. Ids must grow, and lines or events that break this are passed over.
 */
#include "watch/event_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace tll {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// An event of `kind` for `account`, id 0 (the store gives ids), or the given id.
Event event(std::string kind, std::optional<std::string> account = "111", std::int64_t id = 0) {
  Event e;
  e.id = id;
  e.time = "2026-12-15T09:15:02.114+04:00";
  e.kind = std::move(kind);
  e.pid = 4312;
  e.processName = "terminal64.exe";
  e.subject.account = std::move(account);
  // Built from e.kind, because the parameter kind has been moved from by now.
  e.text = "Terminal 4312 " + e.kind + ".";
  return e;
}

std::vector<std::int64_t> ids(const std::vector<Event>& events) {
  std::vector<std::int64_t> out;
  for (const Event& e : events) out.push_back(e.id);
  return out;
}

std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.kind);
  return out;
}

TEST(EventLine, ReadsBackItsOwnLinesAndPassesOverTheRest) {
  // The id is given here because a record with id 0 is refused when read back.
  const Event e = event("disconnected", "111", 12);
  const std::string line = eventLine(e);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  const std::string bare = line.substr(0, line.size() - 1);
  // The line is read without its newline, and a carriage return left at its end must do no harm.
  for (const std::string& kept : {bare, bare + "\r"}) {
    auto back = eventFromLine(kept);
    ASSERT_TRUE(back) << kept;
    // Writing the event again and comparing lines covers all the written members at once.
    EXPECT_EQ(eventLine(*back), line);
  }
  // Half a record, no record, broken JSON, an object without the needed members, and a whole
  // record with a second object behind it. The last shows that trailing text spoils a line even
  // when its start is good.
  for (std::string bad : {line.substr(0, line.size() / 2), std::string(""), std::string("{"),
                          std::string("not json"), std::string(R"({"id":3})"),
                          line.substr(0, line.size() - 1) + "{\"id\":13}"}) {
    EXPECT_FALSE(eventFromLine(bad)) << bad;
  }
}

TEST(EventWindow, SelectsAboveSinceOldestFirstByAccountUpToTheLimit) {
  EventWindow window(5);
  // Ids 1..7 with a gap; the window keeps the newest five: 3, 4, 5, 8, 9.
  for (std::int64_t id : {1, 2, 3, 4, 5, 8, 9}) {
    // Of the ids that stay, 3 and 9 divide by three and belong to "222", while 4, 5 and 8 belong
    // to "111".
    Event e = event(id % 2 ? "connected" : "disconnected", id % 3 ? "111" : "222", id);
    if (id == 8) e.previous = EventSubject{"333", {}, {}, {}, {}};  // an account change 333 to 111
    EXPECT_TRUE(window.add(e)) << id;
  }
  EXPECT_FALSE(window.add(event("connected", "111", 9))) << "an id not above the last";
  // Id 6 was never added, yet it is refused: an id is compared with the last one, 9, and gaps are
  // not filled later.
  EXPECT_FALSE(window.add(event("connected", "111", 6)));

  // The account filter applies before the limit, and the limit keeps the oldest matches. For
  // account "111" with limit 1 the answer is 4, as id 3 belongs to "222" and uses up nothing.
  struct Case {
    std::int64_t since;
    const char* account;  // null: every account
    std::size_t limit;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {0, nullptr, 100, {3, 4, 5, 8, 9}},
      {4, nullptr, 100, {5, 8, 9}},
      {5, nullptr, 100, {8, 9}},
      {6, nullptr, 100, {8, 9}},  // since between two kept ids
      {9, nullptr, 100, {}},
      {0, nullptr, 2, {3, 4}},
      {-5, nullptr, 1, {3}},
      {0, "222", 100, {3, 9}},
      {0, "111", 1, {4}},
      {0, "333", 100, {8}},  // the account before the change counts too
      {0, "999", 100, {}},
  };
  for (const Case& c : cases) {
    EventQuery query{c.since, std::nullopt, c.limit};
    if (c.account) query.account = c.account;
    EXPECT_EQ(ids(window.select(query)), c.expected)
        << "since " << c.since << " account " << (c.account ? c.account : "-") << " limit "
        << c.limit;
  }
}

TEST(EventStore, WithoutAFileGivesGrowingIdsAndKeepsTheNewest) {
  // No file, a log that is ignored, and room for three events in memory.
  EventStore store({std::nullopt, [](const std::string&) {}, 3});
  EXPECT_EQ(ids(store.add({event("watch_started", std::nullopt)})), std::vector<std::int64_t>{1});
  // An empty batch uses up no id: the next event gets 2.
  EXPECT_EQ(ids(store.add({})), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(store.add({event("connected"), event("disconnected"), event("connected")})),
            (std::vector<std::int64_t>{2, 3, 4}));
  // Four events were added to a window of three, so id 1 has dropped out.
  EXPECT_EQ(ids(store.kept()), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_EQ(ids(store.select({0, std::nullopt, 100})), (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(EventStore, HistoryAndIdsSurviveARestart) {
  TempDir dir;
  const std::string file = dir / "data/events.jsonl";  // its folder is made
  {
    // The inner block ends this store before the next one opens the file.
    EventStore store({file});
    store.add({event("watch_started", std::nullopt), event("disconnected")});
    store.add({event("connected")});
  }
  EventStore again({file});
  EXPECT_EQ(kinds(again.kept()),
            (std::vector<std::string>{"watch_started", "disconnected", "connected"}));
  // Three events were read back, so numbering goes on at 4 instead of starting over.
  EXPECT_EQ(ids(again.add({event("server_changed")})), std::vector<std::int64_t>{4});
  const std::optional<std::string> text = readFile(file);
  ASSERT_TRUE(text);
  // Four lines for four events: opening the file again appends to it and neither rewrites nor
  // doubles the history.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 4);
  EXPECT_EQ(again.stats().writeFailures, 0u);
}

// A line cut by a crash in the middle of a write, and lines no event of ours: each is passed
// over, and the next event written after the cut line reads back on its own line.
TEST(EventStore, PassesOverCutAndForeignLines) {
  TempDir dir;
  const std::string file = dir / "events.jsonl";
  const std::string first = eventLine(event("connected", "111", 4));
  const std::string cut = eventLine(event("disconnected", "111", 5));
  // The cut half goes last and without a newline, just as an interrupted write would leave it.
  writeFile(file, "garbage\n\n" + std::string(70000, 'x') + "\n" + first +
                      eventLine(event("connected", "111", 3)) +  // an id not above the last
                      cut.substr(0, cut.size() / 2));
  {
    EventStore store({file});
    EXPECT_EQ(ids(store.kept()), std::vector<std::int64_t>{4});
    // The cut record had id 5 but was never read as an event, so 5 is still free after 4.
    EXPECT_EQ(ids(store.add({event("server_changed")})), std::vector<std::int64_t>{5});
  }
  EventStore again({file});
  EXPECT_EQ(ids(again.kept()), (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(kinds(again.kept()), (std::vector<std::string>{"connected", "server_changed"}));
}

TEST(EventStore, RotatesOnceAndReadsBothFilesBack) {
  TempDir dir;
  const std::string file = dir / "events.jsonl";
  // Measured with a two-digit id; lines with ids 1 to 9 are one byte shorter. Four of those fit
  // into 4 * lineBytes and a fifth does not, so the file rotates before ids 5 and 9.
  const std::size_t lineBytes = eventLine(event("connected", "111", 10)).size();
  const EventStoreOptions options{file, [](const std::string&) {}, kEventsInMemory,
                                  4 * lineBytes};
  {
    EventStore store(options);
    for (int i = 0; i < 10; ++i) store.add({event("connected")});
  }
  // Four lines a file: 1-4 gave way to 5-8 in ".1", the file holds 9 and 10, and no ".2".
  EXPECT_FALSE(std::filesystem::exists(file + ".2"));
  // A missing file counts as zero lines, so the check fails with a number instead of reading an
  // empty optional.
  const auto lines = [](const std::string& path) {
    const std::string text = readFile(path).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(file + ".1"), 4);
  EXPECT_EQ(lines(file), 2);
  EventStore again(options);
  // The older ".1" file has to be read first, since the window refuses ids that do not grow.
  EXPECT_EQ(ids(again.kept()), (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(ids(again.add({event("connected")})), std::vector<std::int64_t>{11});
}

TEST(EventStore, KeepsABoundedWindowOfALongFile) {
  TempDir dir;
  const std::string file = dir / "events.jsonl";
  std::string text;
  for (std::int64_t id = 1; id <= 50; ++id) text += eventLine(event("connected", "111", id));
  writeFile(file, text);
  // Room for 8 of the 50 events, so ids 43 to 50 stay and the next id follows 50, not the number
  // kept.
  EventStore store({file, [](const std::string&) {}, 8});
  EXPECT_EQ(ids(store.kept()), (std::vector<std::int64_t>{43, 44, 45, 46, 47, 48, 49, 50}));
  EXPECT_EQ(ids(store.add({event("connected")})), std::vector<std::int64_t>{51});
}

// A file that cannot be written (its folder is a file) is counted per batch, logged once per
// outage, and the events are still kept and listed; once it can be written, that is logged.
TEST(EventStore, AnUnwritableFileIsCountedAndLoggedOncePerOutage) {
  TempDir dir;
  const std::string blocker = writeFile(dir / "blocked", "a file where a folder should be");
  const std::string file = blocker + "/events.jsonl";
  std::vector<std::string> log;
  // The callback holds a reference to log, which is declared first and so outlives the store.
  EventStore store({file, [&log](const std::string& line) { log.push_back(line); }});
  store.add({event("connected")});
  store.add({event("disconnected")});
  EXPECT_EQ(store.stats().writeFailures, 2u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "events file " + file +
                        " cannot be written: events are kept in memory only until it can");
  EXPECT_EQ(ids(store.select({})), (std::vector<std::int64_t>{1, 2}));

  // With the blocking file gone, the next add can make the folder and write, without a new store.
  std::filesystem::remove(blocker);
  store.add({event("connected")});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "events file " + file + " is written again");
  // The count is a total and is not reset when writing works again.
  EXPECT_EQ(store.stats().writeFailures, 2u);
  EventStore again({file});
  // Events 1 and 2 are not written afterwards; they were in the first store's memory only, and the
  // file starts at id 3.
  EXPECT_EQ(ids(again.kept()), std::vector<std::int64_t>{3});
}

}  // namespace
}  // namespace tll
