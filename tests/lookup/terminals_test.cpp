#include "lookup/terminals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pass_machine.h"

namespace tll {
namespace {

using Machine = testing::PassMachine;

TEST(TerminalNames, UsualImagesFirstThenMappedNamesOnce) {
  EXPECT_EQ(terminalProcessNames(parseConfig("{}")),
            (std::vector<std::string>{"terminal64.exe", "terminal.exe"}));
  AppConfig config = parseConfig(R"({"accounts":{
      "3":{"process_name":" Broker64.EXE "},
      "1":{"process_name":"terminal64.exe"},
      "2":{"process_name":"  "},
      "4":{"process_name":"broker64.exe"},
      "5":{"process_name":"mt5-custom"}}})");
  EXPECT_EQ(
      terminalProcessNames(config),
      (std::vector<std::string>{"terminal64.exe", "terminal.exe", "broker64.exe", "mt5-custom"}));
}

TEST(ScanTerminals, OrdersByGroupThenPidAndAsksForEachProcessOnce) {
  Machine m;
  m.accounts = R"({"accounts":{"9":{"process_name":"zeta.exe"},"8":{"process_name":"alpha"}}})";
  m.processList = {{70, "zeta.exe"},       {900, "terminal.exe"},    {4, "System"},
                   {61, "alpha-mt5.exe"},  {4312, "terminal64.exe"}, {12, "terminal.exe"},
                   {99, "terminal64.exe"}, {5, "explorer.exe"}};
  for (std::int64_t pid : {70, 900, 61, 4312, 12, 99}) m.logIn(pid, std::to_string(pid + 1000));
  std::vector<TerminalState> terminals = m.scan();
  std::vector<std::int64_t> pids;
  for (const auto& t : terminals) pids.push_back(t.PID);
  // terminal64.exe, then terminal.exe, then the mapped names together, ascending PID in each.
  EXPECT_EQ(pids, (std::vector<std::int64_t>{99, 4312, 12, 900, 61, 70}));
  // The accounts file is read by the caller, once per pass: scanTerminals takes what was read.
  // Mapped names in the order of the accounts file's keys ("8" before "9").
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"terminal64.exe||-", "terminal.exe||-",
                                                    "alpha||-", "zeta.exe||-"}));
  for (const TerminalState& t : terminals) {
    EXPECT_EQ(Machine::count(m.detailsAsked, t.PID), 1) << t.PID;
    // Identified once, from the details asked for: its own journal's account.
    EXPECT_EQ(t.identity.ActiveAccount, std::to_string(t.PID + 1000)) << t.PID;
    EXPECT_EQ(Machine::count(m.connectionsAsked, t.PID), 1) << t.PID;
  }
}

TEST(ScanTerminals, AProcessFoundUnderAnEarlierNameIsListedOnce) {
  Machine m;
  // "terminal" as a mapped name matches both usual images again, and one more process.
  m.accounts = R"({"accounts":{"1":{"process_name":"terminal"}}})";
  m.processList = {{30, "terminal64.exe"}, {20, "terminal.exe"}, {10, "myterminal.exe"}};
  std::vector<std::int64_t> pids;
  for (const auto& t : m.scan()) pids.push_back(t.PID);
  EXPECT_EQ(pids, (std::vector<std::int64_t>{30, 20, 10}));
}

}  // namespace
}  // namespace tll
