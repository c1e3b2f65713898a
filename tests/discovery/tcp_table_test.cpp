/*
 * Builds Windows TCP tables byte by byte in memory, so the readers can be checked without asking
 * the system. Small helpers append fields, and table4 and table6 join them into a row count
 * followed by the rows. The table readers turn those bytes into rows, from which
 * establishedConnectionsOf picks one process's connections. IPv6 address text is also checked
 * directly, and readSizedTable runs against fake table calls that count how often they are asked.
 */
#include "discovery/tcp_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tll {
namespace {

// Table bytes as Windows lays them out on a little-endian machine.
void putU32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 4312 is 0x10D8 and becomes D8 10 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putPort(std::string& out, int port) {  // network order in the low 16 bits
  // High byte first: 443 is 0x01BB and becomes 01 BB. A reader that forgot to swap on a
  // little-endian machine would report 47873.
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xFF);
  out += std::string("\xAA\xBB", 2);  // the high half is not part of the port
}
void putBytes(std::string& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out += static_cast<char>(b);
}

struct Row4 {
  std::uint32_t state;
  // The list does not own its bytes. Pass rows straight into the table4 call, because a named
  // vector of them would outlive the numbers.
  std::initializer_list<int> remote;
  int port;
  std::uint32_t pid;
};
// The count is separate from the rows so that a test can make the header disagree with the data. A
// row takes 24 bytes: six fields of four.
std::string table4(std::uint32_t count, const std::vector<Row4>& rows) {
  std::string t;
  putU32(t, count);
  for (const Row4& r : rows) {
    putU32(t, r.state);
    putBytes(t, {10, 0, 0, 5});
    putPort(t, 50123);
    putBytes(t, r.remote);
    putPort(t, r.port);
    putU32(t, r.pid);
  }
  return t;
}

struct Row6 {
  std::uint32_t state;
  std::initializer_list<int> remote;
  std::uint32_t scope;
  int port;
  std::uint32_t pid;
};
// A row takes 56 bytes. Unlike in table4, the state comes after both addresses, just before the
// PID, and each address is followed by its scope and port.
std::string table6(const std::vector<Row6>& rows) {
  std::string t;
  putU32(t, static_cast<std::uint32_t>(rows.size()));
  for (const Row6& r : rows) {
    t += std::string(15, '\0') + '\1';  // local ::1
    putU32(t, 0);
    putPort(t, 50124);
    putBytes(t, r.remote);
    putU32(t, r.scope);
    putPort(t, r.port);
    putU32(t, r.state);
    putU32(t, r.pid);
  }
  return t;
}

std::string describe(const std::vector<TCPConn>& conns) {
  std::string out;
  for (const auto& c : conns) out += c.Host + "|" + std::to_string(c.Port) + " ";
  return out;
}

TEST(TcpTable, ReadsBothFamiliesInByteOrderOfTheWire) {
  const auto rows4 = rowsFromTcpTable4(table4(3, {{5, {203, 0, 113, 7}, 443, 4312},
                                                  {2, {0, 0, 0, 0}, 0, 4312},
                                                  {5, {198, 51, 100, 2}, 65535, 900}}));
  ASSERT_EQ(rows4.size(), 3u);
  EXPECT_EQ(rows4[0].Host, "203.0.113.7");
  EXPECT_EQ(rows4[0].Port, 443);
  EXPECT_EQ(rows4[0].PID, 4312);
  EXPECT_EQ(rows4[0].state, kTcpStateEstablished);
  EXPECT_EQ(rows4[1].state, 2u);  // LISTEN
  EXPECT_EQ(rows4[2].Port, 65535);

  const auto rows6 = rowsFromTcpTable6(table6(
      {{5, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 8443, 4312},
       {5, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x15, 0x5d, 0xff, 0xfe, 0x01, 0x02, 0x03}, 7, 443,
        4312}}));
  ASSERT_EQ(rows6.size(), 2u);
  EXPECT_EQ(rows6[0].Host, "2001:db8::1");
  EXPECT_EQ(rows6[0].Port, 8443);
  // The bytes 02 15 show as 215 because leading zeros of a group are dropped, and the scope 7
  // follows the percent sign.
  EXPECT_EQ(rows6[1].Host, "fe80::215:5dff:fe01:203%7");
  EXPECT_EQ(rows6[1].PID, 4312);
}

TEST(TcpTable, TruncatedOrEmptyTablesGiveTheRowsThatAreThere) {
  // Two rows make 4 + 2 * 24 = 52 bytes. Cutting one leaves 23 bytes of the second row, which must
  // be dropped rather than read past the end.
  const std::string two = table4(2, {{5, {1, 2, 3, 4}, 80, 1}, {5, {5, 6, 7, 8}, 81, 1}});
  EXPECT_EQ(rowsFromTcpTable4(two.substr(0, two.size() - 1)).size(), 1u);
  EXPECT_EQ(rowsFromTcpTable4(table4(9, {{5, {1, 2, 3, 4}, 80, 1}})).size(), 1u);
  // The count is a limit too: bytes beyond the rows it announces are ignored.
  EXPECT_EQ(rowsFromTcpTable4(table4(0, {{5, {1, 2, 3, 4}, 80, 1}})).size(), 0u);
  EXPECT_TRUE(rowsFromTcpTable4("").empty());
  // The explicit length keeps the zero byte in the string; two bytes are too few even for the
  // count.
  EXPECT_TRUE(rowsFromTcpTable6(std::string("\x01\x00", 2)).empty());
}

TEST(Ipv6Text, WritesTheShortestForm) {
  struct Case {
    std::vector<int> bytes;
    std::uint32_t scope;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "2001:db8::"},
      // The first of two equally long runs; a single zero group stays "0".
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, 0, "2001::1:0:0:1:1"},
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "2001:0:0:1::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0, "2001:db8:0:1:1:1:1:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0, "2001:db8::1:0:0:1"},
      {{0xAB, 0xCD, 0x0E, 0xF0, 0, 0x0A, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0,
       "abcd:ef0:a:1000:102:304:506:708"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 7}, 0, "::ffff:203.0.113.7"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}, 0, "::192.0.2.1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12, "fe80::1%12"},
      {{0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3, "fec0::1%3"},
      // Wine numbers the loopback's scope too; netstat shows none there.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4096, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5, "2001:db8::1"},
  };
  // Among the cases, the longest zero run is shortened, the scope appears for fe80 and fec0 but
  // not for ::1 or 2001:db8::1, and addresses with twelve leading zero bytes can end in dotted
  // form.
  for (const auto& c : cases) {
    unsigned char address[16];
    for (int i = 0; i < 16; ++i) address[i] = static_cast<unsigned char>(c.bytes[i]);
    EXPECT_EQ(ipv6Text(address, c.scope), c.text) << c.text;
  }
}

TEST(EstablishedConnectionsOf, TakesThePidsEstablishedRowsIpv4First) {
  // For PID 4312 the rows in states 2 and 8 must fall away, and the last row repeats the first, so
  // a single IPv4 connection remains.
  const auto rows4 = rowsFromTcpTable4(table4(5, {{5, {203, 0, 113, 7}, 443, 4312},
                                                  {2, {0, 0, 0, 0}, 0, 4312},
                                                  {8, {203, 0, 113, 9}, 443, 4312},
                                                  {5, {198, 51, 100, 2}, 443, 900},
                                                  {5, {203, 0, 113, 7}, 443, 4312}}));
  const auto rows6 = rowsFromTcpTable6(
      table6({{5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 5000, 4312}}));
  // The IPv6 rows come after the IPv4 ones whatever the order of the calls.
  EXPECT_EQ(describe(establishedConnectionsOf(rows4, rows6, 4312)), "203.0.113.7|443 ::1|5000 ");
  EXPECT_EQ(describe(establishedConnectionsOf(rows4, rows6, 900)), "198.51.100.2|443 ");
  EXPECT_EQ(describe(establishedConnectionsOf(rows4, rows6, 0)), "");
  for (const TCPConn& c : establishedConnectionsOf(rows4, rows6, 4312)) {
    EXPECT_EQ(c.State, "ESTABLISHED");
  }
}

// A table call as GetExtendedTcpTable answers: too small a buffer gets the size the table has
// now, which grows by `growth` bytes on each call.
struct GrowingTable {
  unsigned long size;
  unsigned long growth;
  int calls = 0;
  unsigned long operator()(void* buffer, unsigned long* asked) {
    ++calls;
    // The first call reports the starting size; growth begins with the second, as if connections
    // had opened between asking the size and reading.
    size += calls > 1 ? growth : 0;
    if (buffer == nullptr || *asked < size) {
      *asked = size;
      return kTableCallTooSmall;
    }
    // Reached only when the caller's buffer holds at least size bytes, so the fill stays inside
    // it.
    std::memset(buffer, 'x', size);
    return kTableCallOk;
  }
};

TEST(ReadSizedTable, AsksTheSizeAndRetriesWhileTheTableGrows) {
  GrowingTable steady{100, 0};
  // std::ref makes the calls count in this object even if the callable is copied, which the check
  // of steady.calls relies on.
  auto t = readSizedTable(std::ref(steady));
  ASSERT_TRUE(t.has_value());
  EXPECT_GE(t->size(), 100u);
  EXPECT_EQ(steady.calls, 2);

  // Growth beyond the slack the loop asks for: a retry each time, then success.
  GrowingTable growing{100, 200};
  ASSERT_TRUE(readSizedTable(std::ref(growing)).has_value());
  EXPECT_GT(growing.calls, 2);

  // Growing by 1 MiB a call outruns the buffer on every try, so the loop must give up at its limit
  // instead of running forever.
  GrowingTable endless{100, 1 << 20};
  EXPECT_FALSE(readSizedTable(std::ref(endless)).has_value());
  EXPECT_EQ(endless.calls, kTableReadTries);

  // An error other than "too small" ends the reading at once, since a larger buffer would not
  // help.
  int calls = 0;
  EXPECT_FALSE(readSizedTable([&calls](void*, unsigned long*) {
                 ++calls;
                 return 87ul;  // ERROR_INVALID_PARAMETER
               }).has_value());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tll
