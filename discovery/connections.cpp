#include "discovery/connections.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "discovery/command_runner.h"
#include "discovery/text_fields.h"
#include "util/text.h"

namespace tll {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Assigned characters above ASCII that are not printable: controls, spaces other than U+0020,
// separators, format characters, surrogates and private use (Unicode 15). Unassigned code
// points other than the noncharacters are written as they are.
constexpr CodeRange kUnprintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of each plane
  for (const CodeRange& r : kUnprintable) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendEscaped(std::string& out, char32_t c) {
  static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  if (std::size_t i = kNamed.find(static_cast<char>(c)); c < 0x80 && i != kNamed.npos) {
    out += '\\';
    out += kLetters[i];
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

// The text in double quotes: quotes and backslashes escaped, printable characters as they are,
// the others as \a \b \f \n \r \t \v, \xHH (other controls and bytes that are not UTF-8),
// \uHHHH or \UHHHHHHHH.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    std::optional<Utf8Char> c = decodeUtf8(s);
    if (!c) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s.front()), 2);
      s.remove_prefix(1);
      continue;
    }
    if (c->value == '"' || c->value == '\\') {
      out += '\\';
      out += static_cast<char>(c->value);
    } else if (isPrintable(c->value)) {
      out.append(s.substr(0, c->size));
    } else {
      appendEscaped(out, c->value);
    }
    s.remove_prefix(c->size);
  }
  out += '"';
  return out;
}

bool isSignedDigits(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

HostPort failure(std::string message) { return {"", 0, std::move(message)}; }

HostPort hostAndPort(std::string_view host, std::string_view portText) {
  std::optional<std::int64_t> port = parseInt64(portText);
  if (!port) {
    const char* why = isSignedDigits(portText) ? "value out of range" : "invalid syntax";
    return failure("parsing " + quoted(portText) + ": " + why);
  }
  return {std::string(host), *port, std::nullopt};
}

// True when the state, upper-cased character by character, is ESTABLISHED. Besides ASCII, only
// U+0131 (dotless i) and U+017F (long s) upper-case to Latin capitals.
bool isEstablished(std::string_view state) {
  static constexpr std::string_view kEstablished = "ESTABLISHED";
  std::size_t matched = 0;
  while (!state.empty()) {
    if (matched == kEstablished.size()) return false;
    std::optional<Utf8Char> c = decodeUtf8(state);
    if (!c) return false;
    char32_t upper = c->value;
    if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    if (upper == 0x131) upper = 'I';
    if (upper == 0x17F) upper = 'S';
    if (upper != static_cast<unsigned char>(kEstablished[matched])) return false;
    ++matched;
    state.remove_prefix(c->size);
  }
  return matched == kEstablished.size();
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Calls visit with each line of text, without its line end, stopping before a line longer than
// kMaxTableLineBytes.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() > kMaxTableLineBytes) return;
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
  }
}

}  // namespace

HostPort splitHostPort(std::string_view value) {
  value = trimSpace(value);
  if (!value.empty() && value.front() == '[' && value.find("]:") != std::string_view::npos) {
    std::string_view inner = value.substr(1);
    std::size_t split = inner.find("]:");
    return hostAndPort(inner.substr(0, split), inner.substr(split + 2));
  }
  std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    return failure("cannot parse host/port from " + quoted(value));
  }
  return hostAndPort(value.substr(0, colon), value.substr(colon + 1));
}

std::vector<TCPConn> connectionsFromTable(std::string_view table, std::int64_t pid) {
  const std::string pidText = std::to_string(pid);
  std::vector<TCPConn> conns;
  forEachLine(table, [&](std::string_view line) {
    line = trimSpace(line);
    if (!startsWith(line, "TCP")) return;
    std::vector<std::string_view> fields = splitWhiteSpaceFields(line);
    if (fields.size() < 5) return;
    if (!isEstablished(fields[3]) || fields[4] != pidText) return;
    HostPort remote = splitHostPort(fields[2]);
    if (remote.error) return;
    conns.push_back(TCPConn{std::move(remote.host), remote.port, "ESTABLISHED"});
  });
  return uniqueConnections(conns);
}

std::vector<TCPConn> tcpConnectionsForPIDWindows(std::int64_t pid) {
  return connectionsFromTable(runConnectionTable(), pid);
}

std::string runConnectionTable() { return runCommand("netstat", {"-ano", "-p", "tcp"}).out; }

std::vector<TCPConn> tcpConnectionsForPID(std::int64_t pid) {
  return tcpConnectionsForPIDWindows(pid);
}

std::vector<TCPConn> uniqueConnections(const std::vector<TCPConn>& conns) {
  std::unordered_set<std::string> seen;
  std::vector<TCPConn> unique;
  for (const TCPConn& conn : conns) {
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
    if (!ports.empty() && ports.count(conn.Port) == 0) continue;
    if (!hosts.empty() && hosts.count(conn.Host) == 0) continue;
    allowed.push_back(conn);
  }
  return allowed;
}

std::vector<ProcessConn> collectProcessConnections(
    const std::vector<ProcessInfo>& processes, const AccountEntry* accountEntry,
    const std::function<std::vector<TCPConn>(std::int64_t pid)>& connectionsOf) {
  std::vector<ProcessConn> result;
  for (const ProcessInfo& process : processes) {
    std::vector<TCPConn> conns = connectionsOf(process.PID);
    if (accountEntry) conns = filterConnections(conns, *accountEntry);
    for (TCPConn& conn : conns) {
      result.push_back(ProcessConn{process.PID, process.Name, std::move(conn.Host), conn.Port,
                                   std::move(conn.State)});
    }
  }
  return result;
}

}  // namespace tll
