#include "discovery/tcp_table.h"

#include <cstring>
#include <unordered_set>

namespace tll {
namespace {

// Both tables: a 32-bit row count, then the rows, every field 32-bit aligned and in the
// machine's order (little-endian on every Windows this runs on), except addresses and ports,
// which are in network order.
constexpr std::size_t kCountBytes = 4;
constexpr std::size_t kRow4Bytes =
    24;  // state, local addr, local port, remote addr, remote port, pid
constexpr std::size_t kRow6Bytes =
    56;  // local addr[16], scope, port; remote addr[16], scope, port; state, pid

std::uint32_t readU32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// A port field: the port in network order in its first two bytes.
std::int64_t readPort(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::int64_t(p[0]) << 8 | p[1];
}

std::size_t rowCount(std::string_view bytes, std::size_t rowBytes) {
  if (bytes.size() < kCountBytes) return 0;
  const std::size_t claimed = readU32(bytes, 0);
  const std::size_t present = (bytes.size() - kCountBytes) / rowBytes;
  return claimed < present ? claimed : present;
}

void appendHexGroup(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (value >> shift) & 0xF;
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    out += kHex[digit];
  }
}

std::string dotted(const unsigned char* p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
         std::to_string(p[3]);
}

}  // namespace

std::vector<TcpTableRow> rowsFromTcpTable4(std::string_view bytes) {
  std::vector<TcpTableRow> rows;
  const std::size_t n = rowCount(bytes, kRow4Bytes);
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = kCountBytes + i * kRow4Bytes;
    TcpTableRow row;
    row.state = readU32(bytes, at);
    row.Host = dotted(reinterpret_cast<const unsigned char*>(bytes.data() + at + 12));
    row.Port = readPort(bytes, at + 16);
    row.PID = readU32(bytes, at + 20);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TcpTableRow> rowsFromTcpTable6(std::string_view bytes) {
  std::vector<TcpTableRow> rows;
  const std::size_t n = rowCount(bytes, kRow6Bytes);
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = kCountBytes + i * kRow6Bytes;
    unsigned char remote[16];
    std::memcpy(remote, bytes.data() + at + 24, sizeof remote);
    TcpTableRow row;
    row.Host = ipv6Text(remote, readU32(bytes, at + 40));
    row.Port = readPort(bytes, at + 44);
    row.state = readU32(bytes, at + 48);
    row.PID = readU32(bytes, at + 52);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ipv6Text(const unsigned char (&address)[16], std::uint32_t scopeId) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned(address[2 * i]) << 8 | address[2 * i + 1];
  const bool firstFiveZero = !groups[0] && !groups[1] && !groups[2] && !groups[3] && !groups[4];
  const bool mapped = firstFiveZero && groups[5] == 0xFFFF;
  const bool compatible = firstFiveZero && groups[5] == 0 && (groups[6] != 0 || groups[7] > 1);
  const int hexGroups = mapped || compatible ? 6 : 8;

  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < hexGroups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < hexGroups && groups[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j;
  }

  std::string out;
  for (int i = 0; i < hexGroups; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    appendHexGroup(out, groups[i]);
  }
  if (hexGroups == 6) {
    if (out.back() != ':') out += ':';
    out += dotted(address + 12);
  }
  // Only link-local and site-local addresses (fe80::/10, fec0::/10) have a scope; Wine gives
  // other addresses a scope number too.
  const bool scoped = address[0] == 0xFE && (address[1] & 0x80) == 0x80;
  if (scopeId != 0 && scoped) out += "%" + std::to_string(scopeId);
  return out;
}

std::vector<TCPConn> establishedConnectionsOf(const std::vector<TcpTableRow>& rows4,
                                              const std::vector<TcpTableRow>& rows6,
                                              std::int64_t pid) {
  std::vector<TCPConn> conns;
  std::unordered_set<std::string> seen;
  for (const auto* rows : {&rows4, &rows6}) {
    for (const TcpTableRow& row : *rows) {
      if (row.PID != pid || row.state != kTcpStateEstablished) continue;
      if (!seen.insert(row.Host + "|" + std::to_string(row.Port)).second) continue;
      conns.push_back(TCPConn{row.Host, row.Port, "ESTABLISHED"});
    }
  }
  return conns;
}

std::optional<std::string> readSizedTable(
    const std::function<unsigned long(void* buffer, unsigned long* size)>& call) {
  std::string buffer;
  unsigned long size = 0;
  for (int attempt = 0; attempt < kTableReadTries; ++attempt) {
    buffer.resize(size);
    unsigned long asked = size;
    const unsigned long status = call(buffer.empty() ? nullptr : buffer.data(), &asked);
    if (status == kTableCallOk && !buffer.empty()) {
      buffer.resize(asked < buffer.size() ? asked : buffer.size());
      return buffer;
    }
    if (status != kTableCallTooSmall && status != kTableCallOk) return std::nullopt;
    // Rows come and go between the calls: ask for a little more than was said.
    size = asked + asked / 8 + 64;
  }
  return std::nullopt;
}

}  // namespace tll
