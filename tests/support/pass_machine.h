// The test kit's machine (fake_machine.h) for the pass over every terminal: an accounts file and
// the pass over both, and a machine whose journals tell sessions as terminals write them. For
// the tests of the pass and of the service's two written forms of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lookup/terminals.h"
#include "tests/support/fake_machine.h"

namespace tll::testing {

// The test kit's machine with an accounts file; the pass runs on it as on a real machine, the
// identities read from the journals it writes.
struct PassMachine : FakeMachine {
  std::string accounts = "{}";

  std::vector<TerminalState> scan() { return scanTerminals(*this, parseConfig(accounts)); }
};

// Journals as terminals write them: an MT5 session that ended in a disconnection, an MT4 one
// whose disconnection a new login followed, and a login at a moment the machine cannot place.
struct SessionMachine : PassMachine {
  SessionMachine() {
    processList = {{10, "terminal64.exe"}, {20, "terminal.exe"}, {30, "terminal64.exe"}};
    journal(10,
            "CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes "
            "Ltd.\r\n"
            "DJ\t0\t02:26:31.796\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
            "Access Point 2 (ping: 130.83 ms, build 5800)\r\n"
            "FJ\t0\t02:26:32.073\tNetwork\t'1033669': terminal synchronized with Capital Com Mena "
            "Securities Trading L.L.C: 0 positions, 0 orders, 232 symbols, 0 spreads\r\n"
            "PL\t0\t02:40:00.500\tNetwork\t'1033669': ping to current access point Access Point "
            "#3 is 0.52 ms\r\n"
            "IK\t0\t02:51:12.331\tNetwork\t'1033669': disconnected from Capital.ComMena-Demo\r\n",
            "20260614.log");
    journal(20,
            "0\t18:00:00.000\tTerminal\tMetaTrader 4 build 1440 started\r\n"
            "0\t18:01:00.000\t'176428789': login on MetaQuotes-Demo through Access Point 5 "
            "(ping: 156.15 ms)\r\n"
            "0\t18:03:00.000\t'176428789': disconnected from MetaQuotes-Demo\r\n"
            "0\t18:04:09.284\t'176428789': login on MetaQuotes-Demo through Access Point 5\r\n",
            "20260105.log");
    journal(30,
            "0\t09:00:00.000\tTerminal\tMetaTrader 5 x64 build 5833 started\r\n"
            "0\t09:00:01.000\tNetwork\t'7': authorized on Broker-Demo\r\n",
            "20301231.log");
    // Four hours east in summer, three in winter; nothing in 2030.
    zone = [](const CivilTime& t) -> std::optional<int> {
      if (t.year == 2030) return std::nullopt;
      return t.month >= 4 && t.month <= 10 ? 240 : 180;
    };
  }
};

}  // namespace tll::testing
