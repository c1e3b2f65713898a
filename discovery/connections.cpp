/*
 * Turns the text of a connection table into remote endpoints per process. One pass picks out the
 * established rows, hands on their PID and remote address as text, and parses that address into
 * host and port; repeats are dropped at the end. The same pass serves a query for one PID and an
 * index built once for many. Filtering by an account entry is a separate step on the finished
 * connections. A failed tool run arrives as empty text and so yields no connections, not an error.
 */
#include "discovery/connections.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "discovery/command_runner.h"
#include "util/text.h"

namespace tll {

namespace {

// Consulted once parsing has failed, to tell a number that is too large from text that is no
// number: "99999999999999999999" passes, while "", "+" and "4x" do not.
bool isSignedDigits(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<HostPort> hostAndPort(std::string_view host, std::string_view portText) {
  std::optional<std::int64_t> port = parseInt64(portText);
  if (!port) {
    const char* why = isSignedDigits(portText) ? "value out of range" : "invalid syntax";
    return Status::Error("parsing " + quoteText(portText), why);
  }
  return HostPort{std::string(host), *port};
}

// Calls visit with each line of text, without its line end, stopping before a line longer than
// kMaxTableLineBytes.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Measured before the carriage return is stripped, so that character counts toward the limit.
    if (line.size() > kMaxTableLineBytes) return;
    // A last line without a line feed needs its own case: npos + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
  }
}

// Calls visit(pidText, remoteText) for each line of the table that, trimmed, begins with "TCP",
// has at least five white-space separated fields and is in the ESTABLISHED state (any letter
// case).
template <typename Visit>
void forEachEstablished(std::string_view table, Visit visit) {
  // Kept outside the callback so its storage is reused from line to line. The fields are views
  // into the table's text, valid only as long as that text.
  std::vector<std::string_view> fields;
  forEachLine(table, [&](std::string_view line) {
    line = trimSpace(line);
    if (!line.starts_with("TCP")) return;
    splitWhiteSpaceFieldsInto(line, fields);
    if (fields.size() < 5 || !upperCaseEquals(fields[3], "ESTABLISHED")) return;
    visit(fields[4], fields[2]);
  });
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view value) {
  value = trimSpace(value);
  // "[::1]:443" gives host "::1" and port 443. Without "]:" the last colon decides, so "[::1]"
  // fails on the port text "1]".
  if (!value.empty() && value.front() == '[' && value.find("]:") != std::string_view::npos) {
    std::string_view inner = value.substr(1);
    std::size_t split = inner.find("]:");
    return hostAndPort(inner.substr(0, split), inner.substr(split + 2));
  }
  std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    return Status::Error("cannot parse host/port from " + quoteText(value));
  }
  return hostAndPort(value.substr(0, colon), value.substr(colon + 1));
}

std::vector<TCPConn> connectionsFromTable(std::string_view table, std::int64_t pid) {
  const std::string pidText = std::to_string(pid);
  std::vector<TCPConn> conns;
  forEachEstablished(table, [&](std::string_view owner, std::string_view remoteText) {
    if (owner != pidText) return;
    Result<HostPort> remote = splitHostPort(remoteText);
    // An address that does not parse costs only its own row; the rest of the table is still read.
    if (!remote.ok()) return;
    conns.push_back(TCPConn{std::move(remote->host), remote->port, "ESTABLISHED"});
  });
  return uniqueConnections(conns);
}

ConnectionTable::ConnectionTable(std::string_view table) {
  forEachEstablished(table, [&](std::string_view owner, std::string_view remoteText) {
    Result<HostPort> remote = splitHostPort(remoteText);
    if (!remote.ok()) return;
    // The key is an owned string because the view points into the table's text, which the index
    // may outlive.
    byPidText_[std::string(owner)].push_back(
        TCPConn{std::move(remote->host), remote->port, "ESTABLISHED"});
  });
  // Repeats are dropped within one PID; two processes connected to the same endpoint both keep it.
  for (auto& [pid, conns] : byPidText_) conns = uniqueConnections(conns);
}

std::vector<TCPConn> ConnectionTable::connectionsOf(std::int64_t pid) const {
  const auto found = byPidText_.find(std::to_string(pid));
  return found == byPidText_.end() ? std::vector<TCPConn>{} : found->second;
}

std::vector<TCPConn> tcpConnectionsForPIDWindows(std::int64_t pid,
                                                 std::chrono::milliseconds timeLimit) {
  return connectionsFromTable(runConnectionTable(timeLimit), pid);
}

std::string runConnectionTable(std::chrono::milliseconds timeLimit) {
  return runCommand("netstat", {"-ano", "-p", "tcp"}, timeLimit).out;
}

std::vector<TCPConn> tcpConnectionsForPID(std::int64_t pid, std::chrono::milliseconds timeLimit) {
  return tcpConnectionsForPIDWindows(pid, timeLimit);
}

std::vector<TCPConn> uniqueConnections(const std::vector<TCPConn>& conns) {
  std::unordered_set<std::string> seen;
  std::vector<TCPConn> unique;
  for (const TCPConn& conn : conns) {
    // The port prints without a colon, so different host and port pairs cannot share a key, even
    // when the host contains colons.
    if (seen.insert(conn.Host + ":" + std::to_string(conn.Port)).second) unique.push_back(conn);
  }
  return unique;
}

std::vector<TCPConn> filterConnections(const std::vector<TCPConn>& conns,
                                       const AccountEntry& entry) {
  const std::set<std::int64_t> ports = toIntSet(entry.AllowedPorts);
  std::unordered_set<std::string> hosts;
  for (const std::string& host : entry.AllowedHosts.value_or(std::vector<std::string>{})) {
    std::string_view trimmed = trimSpace(host);
    if (!trimmed.empty()) hosts.emplace(trimmed);
  }
  std::vector<TCPConn> allowed;
  for (const TCPConn& conn : conns) {
    // Both tests must pass, and an empty set skips its test: with ports {443} and no hosts, a:443
    // stays and a:80 goes.
    if (!ports.empty() && ports.count(conn.Port) == 0) continue;
    if (!hosts.empty() && hosts.count(conn.Host) == 0) continue;
    allowed.push_back(conn);
  }
  return allowed;
}

std::vector<ProcessConn> collectProcessConnections(const std::vector<ProcessInfo>& processes,
                                                   const AccountEntry* accountEntry,
                                                   MachineView& machine) {
  std::vector<ProcessConn> result;
  for (const ProcessInfo& process : processes) {
    std::vector<TCPConn> conns = machine.connectionsOf(process.PID);
    if (accountEntry) conns = filterConnections(conns, *accountEntry);
    for (TCPConn& conn : conns) {
      // The host and state can be moved out because conns is this loop's own vector; the process
      // name is copied, as later connections need it again.
      result.push_back(ProcessConn{process.PID, process.Name, std::move(conn.Host), conn.Port,
                                   std::move(conn.State)});
    }
  }
  return result;
}

}  // namespace tll
