/*
 * Checks the way from the text netstat prints to the connections reported for a process: lines are
 * chosen by protocol, state and PID, addresses are split into host and port, repeats are dropped,
 * and the rest is narrowed by an account's allowed hosts and ports. The steps are first tested
 * alone on literal values, then together through a fake netstat. Lists are compared as one string
 * made by describe, so a single comparison covers content, count and order. The table tests go
 * through fromTable, which reads the same text in two ways and requires one answer.
 */
#include "discovery/connections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discovery/route.h"
#include "tests/support/fake_tools.h"

namespace tll {
namespace {

// Generous, because these tests are about what the tool prints and not about how long it takes.
constexpr std::chrono::milliseconds kToolTime = std::chrono::seconds(30);

// Joins the list as host/port/state with single spaces, so an empty list gives an empty string.
// The host is shown as stored: an IPv6 one appears without brackets, as in ::1/443/ESTABLISHED.
std::string describe(const std::vector<TCPConn>& conns) {
  std::string out;
  for (const TCPConn& c : conns) {
    out += (out.empty() ? "" : " ") + c.Host + "/" + std::to_string(c.Port) + "/" + c.State;
  }
  return out;
}

// A table as the tool prints it: a title, a header, then the given connection lines.
// The connections of pid read for that PID alone, after checking that the table read once for
// every PID gives the same.
std::string fromTable(std::string_view text, std::int64_t pid) {
  const std::string alone = describe(connectionsFromTable(text, pid));
  // A difference here is a non-fatal failure that names the PID, so the caller's comparison with
  // the expected text still runs.
  EXPECT_EQ(describe(ConnectionTable(text).connectionsOf(pid)), alone) << "PID " << pid;
  return alone;
}

// Lines end in CRLF, so the cases also show that the carriage return does not stick to the last
// field: a PID read as 4312 plus \r would not match as text.
std::string table(const std::vector<std::string>& lines) {
  std::string out =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State"
      "           PID\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The state matches in any letter case and is reported in capitals, even with a dotless ı, whose
// capital is I. The protocol is stricter: TCPv6 is taken like TCP, but tcp is not. A foreign
// address without a numeric port drops its line and does not fail the table.
TEST(ConnectionTable, Lines) {
  struct Case {
    std::string line;
    std::string expected;  // for PID 4312
  } cases[] = {
      {"  TCP    10.0.0.5:50000         203.0.113.7:443        ESTABLISHED     4312",
       "203.0.113.7/443/ESTABLISHED"},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 4312", "203.0.113.7/443/ESTABLISHED"},
      {"\t TCP\t10.0.0.5:50000\t \t203.0.113.7:443\tESTABLISHED\t4312 \t",
       "203.0.113.7/443/ESTABLISHED"},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 established 4312", "203.0.113.7/443/ESTABLISHED"},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 Established 4312 extra fields",
       "203.0.113.7/443/ESTABLISHED"},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 establıshed 4312", "203.0.113.7/443/ESTABLISHED"},
      {"TCP\u00a010.0.0.5:50000\u3000203.0.113.7:443 ESTABLISHED\u20284312",
       "203.0.113.7/443/ESTABLISHED"},  // Unicode white space separates too
      {"TCP    [::1]:50000            [::1]:443              ESTABLISHED     4312",
       "::1/443/ESTABLISHED"},
      {"TCP [fe80::1%4]:50001 [fe80::1%4]:50000 ESTABLISHED 4312", "fe80::1%4/50000/ESTABLISHED"},
      {"TCPv6 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 4312", "203.0.113.7/443/ESTABLISHED"},
      // Skipped lines.
      {"TCP 0.0.0.0:135 0.0.0.0:0 LISTENING 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 TIME_WAIT 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 CLOSE_WAIT 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED_X 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED", ""},
      {"UDP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 4312", ""},
      {"tcp 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 4312", ""},
      {"Proto  Local Address          Foreign Address        State           PID", ""},
      {"TCP 10.0.0.5:50000 *:* ESTABLISHED 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7 ESTABLISHED 4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:https ESTABLISHED 4312", ""},
      // The PID is compared as text.
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 04312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED +4312", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 43120", ""},
      {"TCP 10.0.0.5:50000 203.0.113.7:443 ESTABLISHED 431", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromTable(table({c.line}), 4312), c.expected) << c.line;
  }
}

// The number asked for is compared in its plain decimal form, so 812 takes the line ending in 812
// and not the one ending in 0812. The foreign ports differ to show which line was chosen. Zero and
// negative numbers get no special treatment.
TEST(ConnectionTable, PIDsAsTheyPrint) {
  const std::string t = table(
      {"TCP 1.1.1.1:1 2.2.2.2:812 ESTABLISHED 0812", "TCP 1.1.1.1:1 2.2.2.2:813 ESTABLISHED 812",
       "TCP 1.1.1.1:1 2.2.2.2:814 ESTABLISHED -5", "TCP 1.1.1.1:1 2.2.2.2:815 ESTABLISHED 0"});
  EXPECT_EQ(fromTable(t, 812), "2.2.2.2/813/ESTABLISHED");
  EXPECT_EQ(fromTable(t, -5), "2.2.2.2/814/ESTABLISHED");
  EXPECT_EQ(fromTable(t, 0), "2.2.2.2/815/ESTABLISHED");
}

TEST(ConnectionTable, RepeatsAndOrder) {
  const std::string t = table({"TCP 10.0.0.5:50001 203.0.113.7:443 ESTABLISHED 7",
                               "TCP 10.0.0.5:50002 198.51.100.1:443 ESTABLISHED 7",
                               "TCP 10.0.0.5:50003 203.0.113.7:443 ESTABLISHED 7",
                               "TCP 10.0.0.5:50004 203.0.113.7:444 ESTABLISHED 7"});
  EXPECT_EQ(fromTable(t, 7),
            "203.0.113.7/443/ESTABLISHED 198.51.100.1/443/ESTABLISHED 203.0.113.7/444/ESTABLISHED");
}

TEST(ConnectionTable, LineLengthLimit) {
  const std::string first = "TCP 1.1.1.1:1 2.2.2.2:443 ESTABLISHED 7";
  const std::string last = "TCP 1.1.1.1:1 3.3.3.3:443 ESTABLISHED 7";
  // Pads with trailing blanks to exactly the given length, so the line remains a valid connection
  // and only its length can rule it out. The length must not be below the line's own: the
  // subtraction is unsigned and would wrap to a huge count.
  auto padded = [](const std::string& line, std::size_t bytes) {
    return line + std::string(bytes - line.size(), ' ');
  };
  const std::string longLine = "TCP 1.1.1.1:1 4.4.4.4:443 ESTABLISHED 7";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"65,535 bytes", first + "\n" + padded(longLine, 65535) + "\n" + last + "\n",
       "2.2.2.2/443/ESTABLISHED 4.4.4.4/443/ESTABLISHED 3.3.3.3/443/ESTABLISHED"},
      {"65,534 bytes and a carriage return", first + "\n" + padded(longLine, 65534) + "\r\n" + last,
       "2.2.2.2/443/ESTABLISHED 4.4.4.4/443/ESTABLISHED 3.3.3.3/443/ESTABLISHED"},
      {"65,535 bytes at the very end", first + "\n" + padded(longLine, 65535),
       "2.2.2.2/443/ESTABLISHED 4.4.4.4/443/ESTABLISHED"},
      {"65,536 bytes", first + "\n" + padded(longLine, 65536) + "\n" + last + "\n",
       "2.2.2.2/443/ESTABLISHED"},
      {"65,535 bytes and a carriage return", first + "\n" + padded(longLine, 65535) + "\r\n" + last,
       "2.2.2.2/443/ESTABLISHED"},
      {"65,536 bytes at the very end", first + "\n" + padded(longLine, 65536),
       "2.2.2.2/443/ESTABLISHED"},
      {"a long line that is no connection", first + "\n" + std::string(100000, 'x') + "\n" + last,
       "2.2.2.2/443/ESTABLISHED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromTable(c.text, 7), c.expected) << c.what;
  }
}

// A value that starts with a bracket is split at its first "]:", so "[a]:1]:2" leaves "1]:2" as
// the port. Otherwise the last colon divides it: "::1" gives host ":" and port 1, and "[::1]",
// having no "]:", leaves "1]". White space is trimmed around the whole value but not after the
// colon, so "host: 80" fails.
TEST(SplitHostPort, Values) {
  struct Case {
    std::string value;
    std::string host;
    // The port is any signed 64-bit number: 9223372036854775807 is read, and one more is out of
    // range.
    std::int64_t port;
    // Unset where the value must split. Otherwise it is the exact message, which quotes the port
    // text if there was a colon to split at and the whole trimmed value if there was none.
    std::optional<std::string> error;
  } cases[] = {
      {"203.0.113.7:443", "203.0.113.7", 443, std::nullopt},
      {"  1.2.3.4:80 \t", "1.2.3.4", 80, std::nullopt},
      {"[::1]:443", "::1", 443, std::nullopt},
      {"[fe80::1%4]:50000", "fe80::1%4", 50000, std::nullopt},
      {"[]:80", "", 80, std::nullopt},
      {"::1", ":", 1, std::nullopt},
      {":80", "", 80, std::nullopt},
      {"host:+80", "host", 80, std::nullopt},
      {"host:-1", "host", -1, std::nullopt},
      {"host:99999", "host", 99999, std::nullopt},  // no TCP range check
      {"a:b:c:9223372036854775807", "a:b:c", 9223372036854775807, std::nullopt},
      {"x[::1]:443", "x[::1]", 443, std::nullopt},
      {"[a]:1]:2", "", 0, R"(parsing "1]:2": invalid syntax)"},
      {"[::1]", "", 0, R"(parsing "1]": invalid syntax)"},
      {"[::1]:", "", 0, R"(parsing "": invalid syntax)"},
      {"*:*", "", 0, R"(parsing "*": invalid syntax)"},
      {"host:", "", 0, R"(parsing "": invalid syntax)"},
      {"host: 80", "", 0, R"(parsing " 80": invalid syntax)"},
      {"host:9223372036854775808", "", 0, R"(parsing "9223372036854775808": value out of range)"},
      {"host:-99999999999999999999", "", 0,
       R"(parsing "-99999999999999999999": value out of range)"},
      {"203.0.113.7", "", 0, R"(cannot parse host/port from "203.0.113.7")"},
      {"", "", 0, R"(cannot parse host/port from "")"},
      {"  ", "", 0, R"(cannot parse host/port from "")"},
      // Messages show the text in its quoted form (util/text.h, tested there).
      {"a\"b\\c", "", 0, R"(cannot parse host/port from "a\"b\\c")"},
      {"\u0085x", "", 0, R"(cannot parse host/port from "x")"},  // NEL is trimmed as white space
  };
  for (const Case& c : cases) {
    Result<HostPort> r = splitHostPort(c.value);
    EXPECT_EQ(r.ok(), !c.error) << c.value;
    // A success must have an empty status text, so one comparison serves both outcomes.
    EXPECT_EQ(r.status().text(), c.error.value_or("")) << c.value;
    if (!r.ok()) continue;  // a failure has no host and port
    EXPECT_EQ(r->host, c.host) << c.value;
    EXPECT_EQ(r->port, c.port) << c.value;
  }
}

// The state is not part of the key: a/1/OTHER is dropped and the first one's state stays. Hosts
// differ by letter case, so A and a are both kept. Host "a:1" with port 1 and host "a" with port
// 11 must stay apart, which a key made by careless joining of the two texts could miss.
TEST(UniqueConnections, FirstOfEachHostAndPort) {
  std::vector<TCPConn> conns = {{"a", 1, "ESTABLISHED"}, {"a", 2, "ESTABLISHED"},
                                {"a", 1, "OTHER"},       {"A", 1, "ESTABLISHED"},
                                {"a:1", 1, "X"},         {"a", 11, "Y"},
                                {"b", 1, "ESTABLISHED"}, {"a", 2, "Z"}};
  EXPECT_EQ(describe(uniqueConnections(conns)),
            "a/1/ESTABLISHED a/2/ESTABLISHED A/1/ESTABLISHED a:1/1/X a/11/Y b/1/ESTABLISHED");
  EXPECT_EQ(describe(uniqueConnections({})), "");
}

// Takes a double so that a case can offer 443.5, which is not a usable port.
JsonValue number(double n) {
  JsonValue v;
  v.kind = JsonValue::Kind::number;
  v.number = n;
  return v;
}
// An allowed port may also be written as a string, with blanks around it: " 444 " counts as 444.
JsonValue text(std::string s) {
  JsonValue v;
  v.kind = JsonValue::Kind::string;
  v.text = std::move(s);
  return v;
}

// A list that is absent, empty or without one usable item sets no limit on its side, so a lone
// port "x" allows every port, while 444 among unreadable items allows 444 only. A host such as
// "[::1]" is different: it is usable text, so it does limit, but it equals no stored host and
// nothing passes. With both lists set, a connection must pass both.
TEST(FilterConnections, AllowedHostsAndPorts) {
  const std::vector<TCPConn> conns = {{"203.0.113.7", 443, "ESTABLISHED"},
                                      {"203.0.113.7", 444, "ESTABLISHED"},
                                      {"198.51.100.1", 443, "ESTABLISHED"},
                                      {"::1", 443, "ESTABLISHED"},
                                      {"Host.Example", 443, "ESTABLISHED"}};
  struct Case {
    const char* what;
    std::optional<std::vector<JsonValue>> ports;
    std::optional<std::vector<std::string>> hosts;
    std::string expected;
  } cases[] = {
      {"both absent", std::nullopt, std::nullopt,
       "203.0.113.7/443/ESTABLISHED 203.0.113.7/444/ESTABLISHED 198.51.100.1/443/ESTABLISHED "
       "::1/443/ESTABLISHED Host.Example/443/ESTABLISHED"},
      {"both empty", std::vector<JsonValue>{}, std::vector<std::string>{},
       "203.0.113.7/443/ESTABLISHED 203.0.113.7/444/ESTABLISHED 198.51.100.1/443/ESTABLISHED "
       "::1/443/ESTABLISHED Host.Example/443/ESTABLISHED"},
      {"hosts trimmed, blanks dropped", std::nullopt,
       std::vector<std::string>{" 203.0.113.7 ", "", "  "},
       "203.0.113.7/443/ESTABLISHED 203.0.113.7/444/ESTABLISHED"},
      {"only blank hosts allow all", std::nullopt, std::vector<std::string>{"", " \t"},
       "203.0.113.7/443/ESTABLISHED 203.0.113.7/444/ESTABLISHED 198.51.100.1/443/ESTABLISHED "
       "::1/443/ESTABLISHED Host.Example/443/ESTABLISHED"},
      {"brackets or a port match nothing", std::nullopt,
       std::vector<std::string>{"[::1]", "203.0.113.7:443"}, ""},
      {"host case matters", std::nullopt, std::vector<std::string>{"host.example"}, ""},
      {"IPv6 host as written", std::nullopt, std::vector<std::string>{"::1"},
       "::1/443/ESTABLISHED"},
      {"ports", std::vector<JsonValue>{number(443)}, std::nullopt,
       "203.0.113.7/443/ESTABLISHED 198.51.100.1/443/ESTABLISHED ::1/443/ESTABLISHED "
       "Host.Example/443/ESTABLISHED"},
      {"ports as text, unreadable ones add nothing",
       std::vector<JsonValue>{text(" 444 "), text("https"), number(443.5), JsonValue{}},
       std::nullopt, "203.0.113.7/444/ESTABLISHED"},
      {"only unreadable ports allow all", std::vector<JsonValue>{text("x")},
       std::vector<std::string>{"198.51.100.1"}, "198.51.100.1/443/ESTABLISHED"},
      {"both", std::vector<JsonValue>{number(443)}, std::vector<std::string>{"203.0.113.7"},
       "203.0.113.7/443/ESTABLISHED"},
  };
  for (const Case& c : cases) {
    AccountEntry entry;
    entry.AllowedPorts = c.ports;
    entry.AllowedHosts = c.hosts;
    EXPECT_EQ(describe(filterConnections(conns, entry)), c.expected) << c.what;
  }
}

// The same for connections that carry their process, as pid:name@host/port/state. The PID tells
// apart two processes connected to the same host and port.
std::string describe(const std::vector<ProcessConn>& conns) {
  std::string out;
  for (const ProcessConn& c : conns) {
    out += (out.empty() ? "" : " ") + std::to_string(c.PID) + ":" + c.ProcessName + "@" + c.Host +
           "/" + std::to_string(c.Port) + "/" + c.State;
  }
  return out;
}

// The whole path through a fake connection-table tool that records its arguments.
class CollectConnections : public ::testing::Test {
 protected:
  // PID 20 has three connections, PID 10 shares one of their foreign addresses, and PID 30 has
  // only a listening line, which must yield nothing.
  void SetUp() override {
    tools.output("netstat", table({"TCP 10.0.0.5:1 203.0.113.7:443 ESTABLISHED 10",
                                   "TCP 10.0.0.5:2 198.51.100.1:443 ESTABLISHED 20",
                                   "TCP 10.0.0.5:3 203.0.113.7:443 ESTABLISHED 20",
                                   "TCP 10.0.0.5:4 203.0.113.7:8443 ESTABLISHED 20",
                                   "TCP 10.0.0.5:5 203.0.113.7:443 LISTENING 30"}));
  }
  // Declared before byTool because members are built in order and destroyed in reverse: the fake
  // tool is there before the view opens and outlives it.
  testing::FakeTools tools{"netstat"};
  // The tool route's view as a lookup opens it: the table is read again for every PID.
  std::unique_ptr<MachineView> byTool = openLookupView({DiscoveryRoute::tools, kToolTime});
};

TEST_F(CollectConnections, InProcessOrderWithoutMerging) {
  std::vector<ProcessInfo> processes = {{20, "terminal64.exe", "terminal64.exe"},
                                        {10, "terminal.exe", "terminal.exe"},
                                        {30, "terminal.exe", "terminal.exe"}};
  EXPECT_EQ(describe(collectProcessConnections(processes, nullptr, *byTool)),
            "20:terminal64.exe@198.51.100.1/443/ESTABLISHED "
            "20:terminal64.exe@203.0.113.7/443/ESTABLISHED "
            "20:terminal64.exe@203.0.113.7/8443/ESTABLISHED "
            "10:terminal.exe@203.0.113.7/443/ESTABLISHED");
  const std::vector<std::string> tableArgs = {"-ano", "-p", "tcp"};
  // Three processes mean three runs, PID 30 included although it gave nothing; a view that kept
  // its first table would fail here.
  EXPECT_EQ(tools.calls("netstat"),
            (std::vector<std::vector<std::string>>{tableArgs, tableArgs, tableArgs}));
}

TEST_F(CollectConnections, NarrowedByTheEntry) {
  std::vector<ProcessInfo> processes = {{20, "terminal64.exe", "terminal64.exe"},
                                        {10, "terminal.exe", "terminal.exe"}};
  AccountEntry entry;
  entry.AllowedPorts = std::vector<JsonValue>{number(443)};
  entry.AllowedHosts = std::vector<std::string>{"203.0.113.7"};
  EXPECT_EQ(describe(collectProcessConnections(processes, &entry, *byTool)),
            "20:terminal64.exe@203.0.113.7/443/ESTABLISHED "
            "10:terminal.exe@203.0.113.7/443/ESTABLISHED");

  AccountEntry open;  // empty lists: the same as no entry
  open.AllowedPorts = std::vector<JsonValue>{};
  open.AllowedHosts = std::vector<std::string>{};
  // Compared with the result for nullptr and not with literal text, as the test above already
  // fixes what that result is.
  EXPECT_EQ(describe(collectProcessConnections(processes, &open, *byTool)),
            describe(collectProcessConnections(processes, nullptr, *byTool)));
}

TEST_F(CollectConnections, MissingToolGivesNothing) {
  // Points PATH, for this test's scope, at a place where no netstat was put. byTool was opened
  // before the change and must still find nothing, so the tool has to be looked up when the table
  // is read.
  testing::ScopedEnv noTools("PATH", tools.folder() + "/nothing");
  // A missing tool gives an empty list and no error, so from this result alone a caller cannot
  // tell it from a process without connections.
  EXPECT_EQ(describe(tcpConnectionsForPID(20, kToolTime)), "");
  EXPECT_EQ(describe(collectProcessConnections({{20, "t.exe", "t.exe"}}, nullptr, *byTool)), "");
}

}  // namespace
}  // namespace tll
