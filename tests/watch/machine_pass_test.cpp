#include "watch/machine_pass.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/fake_machine.h"

namespace tll {
namespace {

using namespace std::chrono;

// A machine whose lists may fail to be read.
struct Machine : testing::FakeMachine {
  ListsRead read;
  ListsRead listsRead() const override { return read; }
};

// 2026-12-15T05:15:02.114Z
const system_clock::time_point kAt =
    sys_days(year(2026) / 12 / 15) + hours(5) + minutes(15) + seconds(2) + milliseconds(114);

TEST(EventTime, TheMachinesWallClockWithItsOffset) {
  Machine m;  // four hours east of UTC
  EXPECT_EQ(eventTimeText(m, kAt), "2026-12-15T09:15:02.114+04:00");
  m.zone = [](const CivilTime&) { return std::optional<int>(-210); };
  EXPECT_EQ(eventTimeText(m, kAt), "2026-12-15T01:45:02.114-03:30");
  m.zone = [](const CivilTime&) { return std::optional<int>(); };
  EXPECT_EQ(eventTimeText(m, kAt), "2026-12-15T05:15:02.114+00:00");
  // A clock that moved from +01:00 to +02:00 at 06:00 local (05:00 UTC): the offset of the
  // moment's own local time, not of its UTC time read as local.
  m.zone = [](const CivilTime& t) { return std::optional<int>(t.hour >= 6 ? 120 : 60); };
  EXPECT_EQ(eventTimeText(m, kAt), "2026-12-15T07:15:02.114+02:00");
  // The day and the year turn with the offset.
  m.zone = [](const CivilTime&) { return std::optional<int>(-360); };
  EXPECT_EQ(eventTimeText(m, sys_days(year(2027) / 1 / 1) + milliseconds(5)),
            "2026-12-31T18:00:00.005-06:00");
}

TEST(WatchedPassOfMachine, ALyingListIsUnknownNotEmpty) {
  Machine m;
  m.processList = {{4312, "terminal64.exe"}};
  m.connections[4312] = {{"203.0.113.7", 443, "ESTABLISHED"}};
  m.logIn(4312, "111");

  WatchedPass whole = readWatchedPass(m, AppConfig{}, kAt);
  EXPECT_TRUE(whole.processesRead);
  EXPECT_EQ(whole.time, "2026-12-15T09:15:02.114+04:00");
  ASSERT_EQ(whole.terminals.size(), 1u);
  EXPECT_TRUE(whole.terminals[0].connectionsRead);
  EXPECT_EQ(whole.terminals[0].server, (ServerAddress{"203.0.113.7", 443}));
  EXPECT_EQ(whole.terminals[0].account, "111");

  m.read.connections = false;
  WatchedPass noTable = readWatchedPass(m, AppConfig{}, kAt);
  EXPECT_TRUE(noTable.processesRead);
  ASSERT_EQ(noTable.terminals.size(), 1u);
  EXPECT_FALSE(noTable.terminals[0].connectionsRead);
  EXPECT_TRUE(noTable.terminals[0].identityRead);

  m.read.processes = false;
  EXPECT_FALSE(readWatchedPass(m, AppConfig{}, kAt).processesRead);
}

}  // namespace
}  // namespace tll
