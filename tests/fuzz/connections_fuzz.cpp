// The connection table (`netstat -ano -p tcp`): any bytes through connectionsFromTable for the
// PIDs the table names, and every field through splitHostPort. What is read is written again as
// a plain table and must read back the same; an error's quoted text must give back the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/connections.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/text.h"

namespace tll {
namespace {

// A remote address that splitHostPort reads back as host and port.
std::string remoteAddress(const std::string& host, std::int64_t port) {
  if (host.find("]:") != std::string::npos) return host + ":" + std::to_string(port);
  return "[" + host + "]:" + std::to_string(port);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the text between the double quotes of an error message back: \" \\ \a \b \f \n \r \t
// \v, \xHH (one byte), \uHHHH and \UHHHHHHHH (a character). Nothing for an escape it does not
// know or a raw quote, backslash or control character.
std::optional<std::string> unquote(std::string_view q) {
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return std::nullopt;
    if (c != '\\') {
      out += q[i];
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    const std::string_view named = "\"\\abfnrtv";
    const std::string_view bytes = "\"\\\a\b\f\n\r\t\v";
    if (std::size_t k = named.find(q[i]); k != std::string_view::npos) {
      out += bytes[k];
      continue;
    }
    int digits = q[i] == 'x' ? 2 : q[i] == 'u' ? 4 : q[i] == 'U' ? 8 : 0;
    if (digits == 0 || q.size() - i - 1 < static_cast<std::size_t>(digits)) return std::nullopt;
    std::uint32_t value = 0;
    for (int k = 0; k < digits; ++k) {
      int d = hexValue(q[i + 1 + k]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    i += digits;
    if (digits == 2) {
      out += static_cast<char>(value);
    } else {
      appendUtf8(out, value);
    }
  }
  return out;
}

void checkSplit(std::string_view value) {
  Result<HostPort> hp = splitHostPort(value);
  if (hp.ok()) {
    Result<HostPort> again = splitHostPort(remoteAddress(hp->host, hp->port));
    FUZZ_CHECK(again.ok() && again->host == hp->host && again->port == hp->port);
    return;
  }
  const std::string& message = hp.status().text();
  FUZZ_CHECK(fuzz::strictUtf8(message));
  // "cannot parse host/port from "<value>"" or "parsing "<port>": <why>".
  const std::string_view noColon = "cannot parse host/port from \"";
  const std::string_view parsing = "parsing \"";
  std::string_view m = message;
  if (m.substr(0, noColon.size()) == noColon) {
    FUZZ_CHECK(m.back() == '"');
    std::optional<std::string> back =
        unquote(m.substr(noColon.size(), m.size() - noColon.size() - 1));
    FUZZ_CHECK(back && *back == trimSpace(value));
    FUZZ_CHECK(back->find(':') == std::string::npos);
    return;
  }
  FUZZ_CHECK(m.substr(0, parsing.size()) == parsing);
  std::size_t end = m.rfind("\": ");
  FUZZ_CHECK(end != std::string_view::npos && end >= parsing.size());
  std::string_view why = m.substr(end + 3);
  FUZZ_CHECK(why == "invalid syntax" || why == "value out of range");
  std::optional<std::string> port = unquote(m.substr(parsing.size(), end - parsing.size()));
  FUZZ_CHECK(port && !parseInt64(*port));
  // The port text is the end of the trimmed value.
  std::string_view trimmed = trimSpace(value);
  FUZZ_CHECK(trimmed.size() > port->size() &&
             trimmed.substr(trimmed.size() - port->size()) == *port);
}

void checkTable(std::string_view table, std::int64_t pid) {
  const std::vector<TCPConn> conns = connectionsFromTable(table, pid);
  FUZZ_CHECK(uniqueConnections(conns).size() == conns.size());
  // The table read once for every PID answers alike.
  const std::vector<TCPConn> indexed = ConnectionTable(table).connectionsOf(pid);
  FUZZ_CHECK(indexed.size() == conns.size());
  for (std::size_t i = 0; i < conns.size(); ++i) {
    FUZZ_CHECK(indexed[i].Host == conns[i].Host && indexed[i].Port == conns[i].Port);
  }
  std::string plain =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address  Foreign Address  "
      "State  PID\r\n";
  for (const TCPConn& c : conns) {
    FUZZ_CHECK(c.State == "ESTABLISHED");
    FUZZ_CHECK(splitWhiteSpaceFields(c.Host).size() <= 1);
    if (c.Host.size() > 60000) return;  // would not fit on a table line
    plain += "  TCP    10.0.0.5:50000    " + remoteAddress(c.Host, c.Port) + "    established    " +
             std::to_string(pid) + "\r\n";
    plain += "  TCP    10.0.0.5:50001    " + remoteAddress(c.Host, c.Port) + "    ESTABLISHED    " +
             std::to_string(pid) + "0\r\n";
  }
  const std::vector<TCPConn> back = connectionsFromTable(plain, pid);
  FUZZ_CHECK(back.size() == conns.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(back[i].Host == conns[i].Host && back[i].Port == conns[i].Port);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view table = fuzz::asText(data, size);
  checkSplit(table);

  std::vector<std::int64_t> pids = {4312};
  int fields = 0;
  for (std::string_view line : fuzz::splitAll(table, '\n')) {
    std::vector<std::string_view> words = splitWhiteSpaceFields(line);
    for (std::string_view word : words) {
      if (fields++ < 256) checkSplit(word);
    }
    if (words.size() >= 5 && pids.size() < 4) {
      if (auto pid = parseInt64(words[4])) pids.push_back(*pid);
    }
  }
  for (std::int64_t pid : pids) checkTable(table, pid);
  return 0;
}
