/*
 * Runs lookups on a fake machine and compares the answers as JSON text, mostly whole bodies, so
 * key order and wording are part of what is checked. A lookup parses the accounts text, lets
 * liveLookup search the fake's processes, journals and connections, and turns the outcome into a
 * response. The fake also records its searches in hintsAsked and connectionsAsked, which show the
 * order of the search and where it stopped. Tests change the machine between lookups, so the steps
 * within a test depend on each other.
 */
#include "service/lookup_response.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_machine.h"

namespace tll {
namespace {

// The test kit's machine with an accounts file: lookups run on it as on a real machine, the
// identities read from the journals it writes, and each outcome is answered as the service
// answers it.
struct Machine : testing::FakeMachine {
  // Kept as text and parsed again at each lookup, so a test can change it between calls. The
  // initial "{}" maps no account, which sends lookups to autodiscovery.
  std::string accounts = "{}";

  std::string lookup(const std::string& account, std::string_view override = "", bool strict = true,
                     std::string_view platform = "", int* status = nullptr) {
    HttpResponse r = lookupResponse(
        liveLookup(*this, parseConfig(accounts), account, false, override, strict, platform));
    if (status) *status = r.status;
    return r.body;
  }
};

// The PIDs tie a process to its login and its connections in twoTerminals, and they reappear in
// the expected bodies.
const ProcessInfo kMt5{4312, "terminal64.exe", "terminal64.exe"};
const ProcessInfo kMt4{900, "terminal.exe", "terminal.exe"};
// Both hosts lie in ranges reserved for documentation.
const TCPConn kServer5{"203.0.113.7", 443, "ESTABLISHED"};
const TCPConn kServer4{"198.51.100.2", 1950, "ESTABLISHED"};

// Starting point of most tests: account 500 is logged in on PID 4312 and account 400 on PID 900,
// with one established connection apiece. Tests then remove or change one part to reach a given
// outcome.
void twoTerminals(Machine& m) {
  m.processList = {{kMt5.PID, kMt5.Name}, {kMt4.PID, kMt4.Name}};
  m.logIn(4312, "500");
  m.logIn(900, "400");
  m.connections = {{4312, {kServer5}}, {900, {kServer4}}};
}

// Faults in a mapped entry are answered before any process is searched for, hence the empty
// hintsAsked. Entry "1" has both a blank name and a bad pid, and the name is reported, so it is
// checked first. Entry "2" fails because 1.5 is not a whole number.
TEST(LookupResponse, MappedEntryFaultsAnswer500) {
  Machine m;
  twoTerminals(m);
  int status = 0;
  m.accounts =
      R"({"accounts":{"1":{"process_name":"  ","pid":"x"},"2":{"process_name":"t","pid":1.5}}})";
  EXPECT_EQ(m.lookup("1", "", true, "", &status),
            R"({"error":"Account '1' is missing process_name in accounts.json."})");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(m.lookup("2", "", true, "", &status),
            R"({"error":"Account '2' has invalid pid in accounts.json."})");
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(m.hintsAsked.empty());
}

// The message shows the filters after trimming, and the pid "7" given as a string is read as the
// number 7. A pid of 0 is a real filter and not an unset one: terminal64.exe is running as 4312,
// yet nothing matches. Recorded hints read name|argument|pid.
TEST(LookupResponse, MappedProcessNotRunningNamesTheFilters) {
  Machine m;
  twoTerminals(m);
  m.accounts = R"({"accounts":{"1":{"process_name":" terminal64.exe ","pid":0},
                   "2":{"process_name":"x.exe","process_arg_contains":" /p ","pid":"7"}}})";
  EXPECT_EQ(
      m.lookup("1"),
      R"({"account":"1","connected":false,"message":"No running process matched (process_name='terminal64.exe', pid=0).","reason":"process_not_running"})");
  EXPECT_EQ(
      m.lookup("2"),
      R"({"account":"2","connected":false,"message":"No running process matched (process_name='x.exe', process_arg_contains='/p', pid=7).","reason":"process_not_running"})");
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"terminal64.exe||0", "x.exe|/p|7"}));
}

// For a mapped account the entry decides which process is used: the override "terminal.exe" is
// passed, yet the answer comes from terminal64.exe.
TEST(LookupResponse, MappedConnectedFilterMismatchAndNoConnection) {
  Machine m;
  twoTerminals(m);
  m.accounts = R"({"accounts":{"500":{"process_name":"terminal64.exe"},
                   "501":{"process_name":"terminal64.exe","allowed_ports":[80]}}})";
  EXPECT_EQ(
      m.lookup("500", "terminal.exe"),
      R"({"account":"500","connected":true,"connections":[{"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"}],"host":"203.0.113.7","port":443})");
  // The same process now belongs to 501, whose allowed_ports of [80] exclude the live port 443.
  // The account is still reported as connected, with filter_mismatch added.
  m.logIn(4312, "501");
  // Cleared so that the count below covers the next lookup alone.
  m.connectionsAsked.clear();
  EXPECT_EQ(
      m.lookup("501"),
      R"({"account":"501","connected":true,"connections":[{"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"}],"filter_mismatch":true,"host":"203.0.113.7","message":"Live connection found, but it does not match allowed_hosts/allowed_ports for this account. Update accounts.json filters.","port":443})");
  EXPECT_EQ(m.connectionsAsked.size(), 2u);  // narrowed, then unfiltered for the mismatch
  // The login stays, so the account check still passes and the missing connection becomes the
  // reason.
  m.connections.clear();
  EXPECT_EQ(
      m.lookup("501"),
      R"({"account":"501","connected":false,"message":"Process matched 'terminal64.exe', but no active ESTABLISHED trading server connection was found.","reason":"no_established_connection"})");
}

// Account 7 is unmapped and logged in nowhere, so a strict lookup reports what is active instead.
// The active accounts come out sorted, 400 before 500, while the identities keep search order with
// PID 4312 first. The evidence line keeps the journal's tabs and trailing carriage return as JSON
// escapes.
TEST(LookupResponse, AccountErrorsCarryIdentitiesAndPlatformMessages) {
  Machine m;
  twoTerminals(m);
  EXPECT_EQ(
      m.lookup("7"),
      m.inFolder(
          R"({"account":"7","active_accounts":["400","500"],"autodiscovered":true,"connected":false,"message":"Entered account '7' is not active. Detected active account(s): 400, 500.","platform":"auto","process_identity":[{"pid":4312,"process_name":"terminal64.exe","active_account":"500","log_file":"$DIR/data4312/logs/20261215.log","evidence_line":"0\t09:00:01.000\tNetwork\t'500': authorized on Broker-Demo\r","source":"after_last_start"},{"pid":900,"process_name":"terminal.exe","active_account":"400","log_file":"$DIR/data900/logs/20261215.log","evidence_line":"0\t09:00:01.000\tNetwork\t'400': authorized on Broker-Demo\r","source":"after_last_start"}],"reason":"account_not_active"})"));
  // Without a journal the active account is unknown, not different: active_accounts becomes null
  // and the reason changes from account_not_active to account_unverified. " MT4 " is trimmed and
  // lower-cased, and it narrows the search to terminal.exe.
  m.details.clear();  // no journals to be found
  EXPECT_EQ(
      m.lookup("7", "", true, " MT4 "),
      R"({"account":"7","active_accounts":null,"autodiscovered":true,"connected":false,"message":"After switching account, close and reopen terminal and wait for successful login message in terminal Journal.","platform":"mt4","process_identity":[{"pid":900,"process_name":"terminal.exe","active_account":null,"log_file":null,"evidence_line":null}],"reason":"account_unverified"})");
  // The account is now mapped and mt5 is asked for; the advice differs from the mt4 text above.
  // Only the message is compared here.
  m.accounts = R"({"accounts":{"7":{"process_name":"terminal64.exe"}}})";
  EXPECT_NE(
      m.lookup("7", "", true, "mt5")
          .find(
              R"("message":"Could not verify active account from terminal logs. Login/re-login the target account in terminal and retry.")"),
      std::string::npos);
}

// Account 999 is logged in nowhere, but a lookup that is not strict skips that condition and
// reports the connections of both terminals. The top-level host and port are those of the first
// connection.
TEST(LookupResponse, AutodiscoveryOrderOverrideAndFallback) {
  Machine m;
  twoTerminals(m);
  // Not strict: every process counts; terminal64.exe comes first for auto.
  std::string doc = m.lookup("999", "", false);
  EXPECT_EQ(
      doc,
      R"({"account":"999","autodiscovered":true,"connected":true,"connections":[{"pid":4312,"process_name":"terminal64.exe","host":"203.0.113.7","port":443,"state":"ESTABLISHED"},{"pid":900,"process_name":"terminal.exe","host":"198.51.100.2","port":1950,"state":"ESTABLISHED"}],"host":"203.0.113.7","note":"Result is based on process autodiscovery (account not in config). If multiple terminals are running, add account mapping for full accuracy.","platform":"auto","port":443})");
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"terminal64.exe||-", "terminal.exe||-"}));

  // An override that finds nothing falls back to the platform's names.
  m.hintsAsked.clear();
  // The override is trimmed before the search. Under mt4 the fallback asks for terminal.exe alone,
  // not for terminal64.exe.
  doc = m.lookup("400", " nothing.exe ", true, "mt4");
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"nothing.exe||-", "terminal.exe||-"}));
  EXPECT_NE(doc.find(R"("host":"198.51.100.2")"), std::string::npos);

  // With no process left, the override and the fallback both come up empty, and the message names
  // the platform, not the override.
  m.processList.clear();
  EXPECT_EQ(
      m.lookup("400", "x.exe", true, "mt4"),
      R"({"account":"400","autodiscovered":true,"connected":false,"message":"Autodiscover found no running trading terminal process for platform 'mt4'.","platform":"mt4","reason":"process_not_running"})");
}

// "term" finds term.exe, so the single recorded hint shows that a successful override ends the
// search. The login as 1 gets the lookup past the account check, leaving the absent connection as
// the reason.
TEST(LookupResponse, AutodiscoveryKeepsTheFirstProcessPerPidAndReportsNoConnection) {
  Machine m;
  m.processList = {{5, "term.exe"}};
  m.logIn(5, "1");
  EXPECT_EQ(
      m.lookup("1", "term"),
      R"({"account":"1","autodiscovered":true,"connected":false,"message":"Terminal process found, but no ESTABLISHED TCP connection detected.","platform":"auto","reason":"no_established_connection"})");
  EXPECT_EQ(m.hintsAsked, (std::vector<std::string>{"term||-"}));
}

}  // namespace
}  // namespace tll
