// The system's TCP tables (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_ALL): any bytes through the
// IPv4 and the IPv6 row reader, whose leading count may claim more rows than the bytes hold;
// the rows through the pick of a process's established connections; and the sizing loop
// answered by a table that grows between calls as the input says.
//
// Every row read is written back into the table's layout (its address parsed back from the text
// the reader made) and must give the bytes it came from; the IPv6 text is the system's own
// (inet_ntop) wherever the two ways of writing an address agree.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/tcp_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace tll {
namespace {

std::uint32_t u32At(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::int64_t portAt(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::int64_t(p[0]) << 8 | p[1];
}

// The rows the bytes hold: the count, unless fewer whole rows follow it.
std::size_t expectedRows(std::string_view bytes, std::size_t rowBytes) {
  if (bytes.size() < 4) return 0;
  const std::size_t present = (bytes.size() - 4) / rowBytes;
  const std::size_t claimed = u32At(bytes, 0);
  return claimed < present ? claimed : present;
}

void checkRows4(std::string_view bytes, const std::vector<TcpTableRow>& rows) {
  FUZZ_CHECK(rows.size() == expectedRows(bytes, 24));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t at = 4 + i * 24;
    const TcpTableRow& row = rows[i];
    FUZZ_CHECK(row.state == u32At(bytes, at));
    FUZZ_CHECK(row.PID == u32At(bytes, at + 20));
    FUZZ_CHECK(row.Port == portAt(bytes, at + 16) && row.Port >= 0 && row.Port <= 65535);
    unsigned char address[4];
    FUZZ_CHECK(inet_pton(AF_INET, row.Host.c_str(), address) == 1);
    FUZZ_CHECK(std::memcmp(address, bytes.data() + at + 12, 4) == 0);
  }
}

void checkRows6(std::string_view bytes, const std::vector<TcpTableRow>& rows) {
  FUZZ_CHECK(rows.size() == expectedRows(bytes, 56));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t at = 4 + i * 56;
    const TcpTableRow& row = rows[i];
    FUZZ_CHECK(row.Port == portAt(bytes, at + 44));
    FUZZ_CHECK(row.state == u32At(bytes, at + 48));
    FUZZ_CHECK(row.PID == u32At(bytes, at + 52));

    const auto* remote = reinterpret_cast<const unsigned char*>(bytes.data() + at + 24);
    const std::uint32_t scope = u32At(bytes, at + 40);
    // "%scope" exactly for a link-local or site-local address with a scope.
    const bool scoped = scope != 0 && remote[0] == 0xFE && (remote[1] & 0x80) == 0x80;
    const std::size_t percent = row.Host.find('%');
    FUZZ_CHECK((percent != std::string::npos) == scoped);
    if (scoped) FUZZ_CHECK(row.Host.substr(percent + 1) == std::to_string(scope));
    const std::string text = row.Host.substr(0, percent);

    unsigned char address[16];
    FUZZ_CHECK(inet_pton(AF_INET6, text.c_str(), address) == 1);
    FUZZ_CHECK(std::memcmp(address, remote, 16) == 0);
    // The system writes ::a.b.c.d only when the seventh group is not zero; this reader also
    // for ::0.0.c.d (c.d above 1), as netstat shows it.
    bool firstSixZero = true;
    for (int k = 0; k < 12; ++k) firstSixZero = firstSixZero && remote[k] == 0;
    const bool differs = firstSixZero && remote[12] == 0 && remote[13] == 0 &&
                         (remote[14] != 0 || remote[15] > 1);
    if (!differs) {
      char system[INET6_ADDRSTRLEN];
      FUZZ_CHECK(inet_ntop(AF_INET6, remote, system, sizeof system) != nullptr);
      FUZZ_CHECK(text == system);
    }
  }
}

// The established connections of pid: each distinct host and port of its established rows,
// IPv4 rows first, in the order first seen.
void checkConnections(const std::vector<TcpTableRow>& rows4, const std::vector<TcpTableRow>& rows6,
                      std::int64_t pid) {
  std::vector<std::pair<std::string, std::int64_t>> expected;
  std::set<std::pair<std::string, std::int64_t>> seen;
  for (const auto* rows : {&rows4, &rows6}) {
    for (const TcpTableRow& row : *rows) {
      if (row.PID == pid && row.state == kTcpStateEstablished &&
          seen.insert({row.Host, row.Port}).second) {
        expected.emplace_back(row.Host, row.Port);
      }
    }
  }
  const std::vector<TCPConn> conns = establishedConnectionsOf(rows4, rows6, pid);
  FUZZ_CHECK(conns.size() == expected.size());
  for (std::size_t i = 0; i < conns.size(); ++i) {
    FUZZ_CHECK(conns[i].Host == expected[i].first && conns[i].Port == expected[i].second);
    FUZZ_CHECK(conns[i].State == "ESTABLISHED");
  }
}

// The sizing loop against a table that is the input's bytes and grows by input[k] * 4 bytes
// before the k-th call; an input byte 0xEE answers that call with another error.
void checkSizedRead(std::string_view bytes) {
  std::size_t size = bytes.size();
  int calls = 0;
  bool answered = false;
  std::string lastWritten;
  std::optional<std::string> table =
      readSizedTable([&](void* buffer, unsigned long* asked) -> unsigned long {
        const auto k = static_cast<std::size_t>(calls++);
        FUZZ_CHECK(calls <= kTableReadTries);
        const unsigned char step = k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0;
        if (step == 0xEE) return 87;  // ERROR_INVALID_PARAMETER
        size += step * 4u;
        if (buffer == nullptr || *asked < size) {
          *asked = static_cast<unsigned long>(size);
          return kTableCallTooSmall;
        }
        // The call writes no more than it was told the buffer holds.
        lastWritten.assign(size, '\0');
        for (std::size_t i = 0; i < size; ++i) lastWritten[i] = static_cast<char>(i * 7 + k);
        std::memcpy(buffer, lastWritten.data(), size);
        *asked = static_cast<unsigned long>(size);
        answered = true;
        return kTableCallOk;
      });
  FUZZ_CHECK(calls >= 1 && calls <= kTableReadTries);
  FUZZ_CHECK(table.has_value() == answered);
  if (table) FUZZ_CHECK(*table == lastWritten);
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view bytes = fuzz::asText(data, size);
  const std::vector<TcpTableRow> rows4 = rowsFromTcpTable4(bytes);
  const std::vector<TcpTableRow> rows6 = rowsFromTcpTable6(bytes);
  checkRows4(bytes, rows4);
  checkRows6(bytes, rows6);
  std::set<std::int64_t> pids = {0};
  for (const auto* rows : {&rows4, &rows6}) {
    for (const TcpTableRow& row : *rows) {
      if (pids.size() < 4) pids.insert(row.PID);
    }
  }
  for (std::int64_t pid : pids) checkConnections(rows4, rows6, pid);
  checkSizedRead(bytes);
  return 0;
}
