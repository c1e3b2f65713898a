/*
 * Checks that finding the last login line, its session and the last start line by reading a
 * journal in pieces gives what a reading of the whole decoded text gives. A journal is built as a
 * string, put into UTF-8, UTF-16 or single-byte form and served from memory by a source that
 * counts and can refuse reads; both answers are then turned into text and compared. Some cases
 * also state the expected answer by hand, so that the two readings can't merely agree on a
 * mistake. Later tests bound the bytes read and the memory held, and cover failing reads and real
 * files.
 */
#include "identity/journal_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "identity/log_decoding.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"
#include "util/text_encoding.h"

namespace tll {
namespace {

using testing::bytes;
using testing::decodeJournalText;
using testing::describe;
using testing::findActiveLogin;
using testing::logEvent;
using testing::parseActiveAccountFromMT4Log;
using testing::utf16;

// A journal in memory that counts the bytes asked for and can fail from a given offset on.
class MemoryBytes final : public JournalBytes {
 public:
  explicit MemoryBytes(std::string data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_.size(); }
  // A read is all or nothing: one that ends past the data or past failFrom_ copies nothing and
  // leaves the count alone. With failFrom_ at 100 and enough data, a read of 10 bytes at 90
  // succeeds and one at 91 fails.
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset + n > data_.size() || offset + n > failFrom_) return false;
    std::copy_n(data_.data() + offset, n, buf);
    read_ += n;
    return true;
  }
  std::uint64_t bytesRead() const { return read_; }
  void failFrom(std::uint64_t offset) { failFrom_ = offset; }

 private:
  std::string data_;
  std::uint64_t read_ = 0;
  std::uint64_t failFrom_ = UINT64_MAX;
};

// The date session times take when their lines carry none.
constexpr CivilTime kFileDate{2026, 6, 14};

// What reading the whole file gives, with the session when `session` is set.
std::optional<JournalFinding> wholeFile(const std::string& raw, bool session = false) {
  const std::string text = decodeJournalText(raw);
  std::optional<testing::WholeFileLogin> login = findActiveLogin(text);
  if (!login) return std::nullopt;
  JournalFinding f;
  f.account = login->account;
  // The reference line is cut by keptJournalText because the finding it is compared with holds at
  // most kMaxKeptJournalText bytes of a line.
  f.line = keptJournalText(login->line);
  f.afterLastStart = login->afterLastStart;
  if (session) {
    // A text with a login line must also give a session here, since the result is used directly.
    const std::optional<testing::WholeFileSession> s = testing::findSession(text, kFileDate);
    f.session = s->session;
    f.startLineFound = s->startLineFound;
  }
  return f;
}

// Keeps three outcomes apart in the compared text: no start line, a start line whose build could
// not be read, and a build number.
std::string show(const std::optional<StartLineFacts>& start) {
  if (!start) return "(no start line)";
  return start->build ? std::to_string(*start->build) : "(start line, build unreadable)";
}

// Puts account, source, session, start flag and line into one string, so one comparison covers
// them and a failure prints both sides.
std::string show(const std::optional<JournalFinding>& f) {
  if (!f) return "(none)";
  std::string out = f->account + " | " + (f->afterLastStart ? "after" : "fallback") + " | " +
                    describe(f->session) + (f->startLineFound ? " | started | " : " | ");
  // Other bytes are written as hex, so a kept carriage return shows up as \x0D. The unsigned type
  // matters: where char is signed, 0xE9 would reach the format as a sign-extended int and give
  // more than two digits.
  for (unsigned char c : f->line) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Reads raw in pieces of pieceSize and compares with the whole-file reading: the login line,
// the login line with its session, and the last start line.
void expectSameInPieces(const std::string& raw, std::size_t pieceSize, const std::string& what) {
  // The three searches share the source and the buffers, so a search that relies on something left
  // behind by an earlier one shows up as a difference.
  JournalReadBuffers buffers;
  MemoryBytes source(raw);
  ASSERT_EQ(show(findJournalLogin(source, buffers, pieceSize)), show(wholeFile(raw)))
      << what << ", pieces of " << pieceSize << ", " << raw.size() << " bytes";
  ASSERT_EQ(show(findJournalSession(source, buffers, kFileDate, pieceSize)),
            show(wholeFile(raw, true)))
      << what << ", session, pieces of " << pieceSize << ", " << raw.size() << " bytes";
  ASSERT_EQ(show(findLastStartLine(source, buffers, pieceSize)),
            show(testing::findLastStart(decodeJournalText(raw))))
      << what << ", last start line, pieces of " << pieceSize << ", " << raw.size() << " bytes";
}

// Every position of the file as the first piece boundary met, and small pieces throughout.
void expectSameAtEveryBoundary(const std::string& raw, const std::string& what) {
  // The reader works back from the end, so a piece of size() - at bytes puts its boundary at
  // offset at: with 10 bytes and at = 3, the first piece is bytes 3 to 9. Stopping below size()
  // keeps the piece size at 1 or more.
  for (std::size_t at = 1; at < raw.size(); ++at) expectSameInPieces(raw, raw.size() - at, what);
  for (std::size_t pieceSize : {1, 2, 3, 4, 5, 7, 16, 199, 200, 201}) {
    expectSameInPieces(raw, pieceSize, what);
  }
}

const std::string kStart = "MetaTrader 5 x64 build 4410 started for MetaQuotes Ltd.";

// A day's journal with a start line, two login lines, and `extra` between them.
std::string journal(std::string_view eol, std::string_view extra) {
  // The last line has a quoted number but no login phrase, so the answer must be the '7654321'
  // line before it and not simply the last quoted number.
  const std::string lines[] = {
      "0\t12:00:00.001\tTerminal\tbooting",
      kStart,
      "0\t12:00:01.500\tNetwork\t'1234567': authorized on Demo-Server",
      "0\t12:00:02.000\tExperts\texpert loaded",
      std::string(extra),
      "0\t12:00:03.000\tNetwork\t'7654321': login datacenter on Main",
      "0\t12:00:04.000\tExperts\t'55': order #1 done",
  };
  std::string j;
  for (const std::string& line : lines) j += line + std::string(eol);
  return j;
}

TEST(FindJournalLogin, SameAsWholeFileWithPieceBoundariesEverywhere) {
  // Lines, CR LF pairs, UTF-16 code units, surrogates and UTF-8 sequences all fall across a
  // boundary somewhere in these.
  const std::string crlf = journal("\r\n", "Experts\tcaf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC");
  const std::string lf = journal("\n", "Experts\tplain");
  // An invalid UTF-8 byte anywhere makes the whole file single-byte text. The \xE9 in the first
  // line of one case therefore decides that \xC3\xA9 in the login line, much later, is two
  // characters, which the piece holding that line can't tell by itself.
  struct Case {
    std::string what;
    std::string raw;
  } cases[] = {
      {"UTF-16LE with mark, CR LF", utf16(crlf, true, true)},
      {"UTF-16BE with mark, CR LF", utf16(crlf, false, true)},
      {"UTF-16LE without mark", utf16(lf, true, false)},
      {"UTF-16BE without mark", utf16(lf, false, false)},
      {"UTF-16LE, odd last byte", utf16(lf, true, true) + "X"},
      {"UTF-8, CR LF", crlf},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + crlf},
      {"UTF-8, evidence line with a multi-byte character",
       lf + "'99': login on caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"},
      {"single byte: an invalid byte far before the evidence line",
       "\xE9t\xE9\n" + lf + "'99': login on caf\xC3\xA9\n"},
      {"single byte: the evidence line itself invalid", lf + "'99': login on caf\xE9\n"},
      {"zero bytes in UTF-8 text, one inside the account", lf + std::string("'9\0"
                                                                            "9': login on x\0y\n",
                                                                            17)},
      {"shorter than the sniffing window, UTF-16", utf16("'42': login on A\n", true, false)},
      {"shorter than the sniffing window, single byte", "'42': login on \xE9\n"},
      {"UTF-16 after 200 bytes of ASCII", std::string(200, 'a') + "\n" + utf16(lf, true, false)},
      {"only a mark", bytes({0xFF, 0xFE})},
      {"no login line", utf16(kStart + "\r\nnothing\r\n", true, true)},
      // Zero units vanish from the text, which puts the characters around them side by side.
      {"zero units inside a login line and a start line, UTF-16",
       utf16(lf + std::string("'99'\0: login on Z\nMeta\0Trader 4 build 1 started\n", 48) +
                 std::string(100, 'x'),
             true, false)},
  };
  for (const Case& c : cases) expectSameAtEveryBoundary(c.raw, c.what);
}

TEST(FindJournalLogin, StartLinesDecideTheSourceAcrossPieces) {
  const std::string login = "'31': login on S\n";
  const std::string filler(300, 'x');
  // In the third case substr(0, 16) drops only the line feed of the 17-byte login line, which
  // joins it to the start line; a start on the login's own line does not count as before it. In
  // the last two, U+017F matches s when letter case is ignored, but only if \xC5\xBF is decoded as
  // one character. The leading \xFF makes the file single-byte, so the start line goes
  // unrecognised and the flag is true.
  struct Case {
    std::string what;
    std::string text;
    bool afterLastStart;
  } cases[] = {
      {"start line far after the login", login + filler + "\n" + kStart + "\n" + filler, false},
      {"start line far before the login", kStart + "\n" + filler + "\n" + login + filler, true},
      {"start and login on one line", filler + "\n" + login.substr(0, 16) + kStart + "\n", false},
      {"start written with a long s (U+017F), UTF-8 file",
       login + filler + "\nMetaTrader 4 build 1420 \xC5\xBFtarted\n", false},
      {"start written with a long s in a single-byte file",
       "\xFF\n" + login + filler + "\nMetaTrader 4 build 1420 \xC5\xBFtarted\n", true},
  };
  for (const Case& c : cases) {
    // The hand-written flag is checked against the whole-file reading first; agreement with the
    // reading in pieces then carries it over to the reader.
    ASSERT_TRUE(wholeFile(c.text).has_value()) << c.what;
    EXPECT_EQ(wholeFile(c.text)->afterLastStart, c.afterLastStart) << c.what;
    expectSameAtEveryBoundary(c.text, c.what);
    expectSameAtEveryBoundary(utf16(c.text, true, true), c.what + ", UTF-16");
  }
}

// A day's journal as MT5 writes it, the session's lines around its last login line.
const std::string kStartMt5 =
    "CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes Ltd.";
const std::string kLoginNoPing =
    "KQ\t0\t02:25:45.288\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through Access "
    "Point 2";
// Its build 5800 differs from the 5833 of the start line, so mixing up server and terminal build
// would change the result.
const std::string kLoginPing =
    "DJ\t0\t02:26:31.796\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through Access "
    "Point 2 (ping: 130.83 ms, build 5800)";
const std::string kSync =
    "FJ\t0\t02:26:32.073\tNetwork\t'1033669': terminal synchronized with Capital Com Mena "
    "Securities Trading L.L.C: 0 positions, 0 orders, 232 symbols, 0 spreads";
// Laid out with spaces and a full date instead of tabs and a bare time. After a login line, its
// access point and ping replace those the login gave.
const std::string kPingLine =
    "2026.06.14 02:28:47.478    Network    '1033669': ping to current access point Access "
    "Server 7 is 0.52 ms";
const std::string kDisconnected =
    "IK\t0\t02:31:12.331\tNetwork\t'1033669': disconnected from Capital.ComMena-Demo";

std::string linesOf(std::initializer_list<std::string> lines, std::string_view eol = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + std::string(eol);
  return out;
}

// The expected strings give the ping with 17 significant digits, so 0.52 appears as
// 0.52000000000000002 and even a difference in the last bit of the double would fail.
TEST(FindJournalSession, ReadsTheSessionOfTheLastLoginLikeTheWholeFile) {
  const std::string older = "0\t01:00:00.000\tNetwork\t'1': login on Old through AP 9 (ping: 1 ms)";
  // In the second case the disconnection stands before the last login, so it does not end that
  // session, and the build is 5833 from the later start line, not 1420. In the last case the ping
  // line is cut at 100 bytes, which leaves "0.5" without its unit, and the broker name is cut
  // inside a word; the earlier 0.52 and full name must stay.
  struct Case {
    std::string what;
    std::string text;
    std::string session;  // describe() of the session
    bool startLineFound;
  } cases[] = {
      {"a whole session",
       linesOf(
           {kStartMt5, kLoginNoPing, kDisconnected, kLoginPing, kSync, kPingLine, kDisconnected}),
       "ap=Access Server 7 ping=0.52000000000000002 in=2026-06-14T02:26:31.796 "
       "out=2026-06-14T02:31:12.331 tb=5833 sb=5800 broker=Capital Com Mena Securities Trading "
       "L.L.C",
       true},
      {"a disconnection followed by a new login, no ping on it",
       linesOf({"MetaTrader 4 build 1420 started", kStartMt5, kDisconnected, kLoginNoPing}),
       "ap=Access Point 2 ping=- in=2026-06-14T02:25:45.288 out=- tb=5833 sb=- broker=-", true},
      {"no start line at all, LF only", linesOf({kLoginPing, kSync, std::string(300, 'x')}, "\n"),
       "ap=Access Point 2 ping=130.83000000000001 in=2026-06-14T02:26:31.796 out=- tb=- sb=5800 "
       "broker=Capital Com Mena Securities Trading L.L.C",
       false},
      {"mirrored MT4 lines with a start line of an earlier session",
       linesOf(
           {"18:00:00 [mt4] 0   18:00:00.100   MetaTrader 4 build 1380 started", older,
            "18:04:00 [mt4] 0   18:04:00.100   MetaTrader 4 build 1420 started",
            std::string(200, 'y'),
            "18:04:09 [mt4] 0   18:04:09.284   '176428789': login on MetaQuotes-Demo through "
            "Access Point 5 (ping: 156.15 ms)",
            "18:05:09 [mt4] 0   18:05:09.284   '176428789': disconnected from MetaQuotes-Demo"}),
       "ap=Access Point 5 ping=156.15000000000001 in=2026-06-14T18:04:09.284 "
       "out=2026-06-14T18:05:09.284 tb=1420 sb=- broker=-",
       true},
      {"a cut ping line and a cut synchronisation line after the login",
       linesOf({kStartMt5, kLoginNoPing, kPingLine, kSync, kPingLine.substr(0, 100),
                kSync.substr(0, 90)}),
       "ap=Access Server 7 ping=0.52000000000000002 in=2026-06-14T02:25:45.288 "
       "out=- tb=5833 sb=- broker=Capital Com Mena Securities Trading L.L.C",
       true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(describe(wholeFile(c.text, true)->session), c.session) << c.what;
    EXPECT_EQ(wholeFile(c.text, true)->startLineFound, c.startLineFound) << c.what;
    expectSameAtEveryBoundary(c.text, c.what);
    expectSameAtEveryBoundary(utf16(c.text, true, true), c.what + ", UTF-16LE");
    expectSameAtEveryBoundary(utf16(c.text, false, false), c.what + ", UTF-16BE");
    // The lone \xE9 makes the file invalid as UTF-8 and so switches it to single-byte decoding.
    expectSameAtEveryBoundary(c.text + "caf\xE9\n", c.what + ", single byte");
  }
}

// A login line, an access point and a broker longer than what is kept for an answer: each is
// cut to the start of what the journal says, before a character, within the limit, and what is
// read from the whole line (account, ping, builds) stays as it was.
TEST(FindJournalSession, KeepsAtMostTheLimitOfEachText) {
  // A two-byte character. "Point " is 6 bytes long and "Broker " 7, so these characters start at
  // even offsets in one text and at odd ones in the other; whichever parity the limit has, it
  // falls inside a character of one of them.
  const std::string e = "\xC3\xA9";
  std::string accessPoint = "Point ";
  while (accessPoint.size() < 2 * kMaxKeptJournalText) accessPoint += e;
  std::string broker = "Broker ";
  while (broker.size() < 2 * kMaxKeptJournalText) broker += e;
  // The carriage return belongs to the line, since lines end at the line feed alone. Ping and
  // build follow an access point at least twice the limit long, so they can't be read from the
  // kept part.
  const std::string login = "0\t02:26:31.796\tNetwork\t'1033669': authorized on Demo through " +
                            accessPoint + " (ping: 130.83 ms, build 5800)\r";
  // The limit falls inside a character of the login line.
  ASSERT_EQ(static_cast<unsigned char>(login[kMaxKeptJournalText]) & 0xC0, 0x80);
  const std::string text = kStartMt5 + "\r\n" + login + "\n" + "FJ\t0\t02:26:32.073\tNetwork\t" +
                           "'1033669': terminal synchronized with " + broker + ": 0 positions\r\n";
  // Kept: a start of `whole`, within the limit, less at most three bytes.
  const auto expectKept = [](const std::string& kept, const std::string& whole,
                             const std::string& what) {
    EXPECT_LE(kept.size(), kMaxKeptJournalText) << what;
    // A UTF-8 character has at most four bytes, so backing off to its start drops at most three.
    EXPECT_GE(kept.size(), kMaxKeptJournalText - 3) << what;
    EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << what;
    EXPECT_TRUE(utf8Valid(kept)) << what;
  };
  for (const std::string& raw : {text, utf16(text, true, true)}) {
    for (std::size_t pieceSize : {std::size_t{1000}, kJournalPiece}) {
      MemoryBytes source(raw);
      JournalReadBuffers buffers;
      const std::optional<JournalFinding> f =
          findJournalSession(source, buffers, kFileDate, pieceSize);
      const std::string what =
          std::to_string(raw.size()) + " bytes in pieces of " + std::to_string(pieceSize);
      ASSERT_TRUE(f) << what;
      EXPECT_EQ(f->account, "1033669") << what;
      expectKept(f->line, login, what + ": login line");
      expectKept(f->session.accessPoint.value_or(""), accessPoint, what + ": access point");
      expectKept(f->session.broker.value_or(""), broker, what + ": broker");
      EXPECT_EQ(f->session.pingMs, 130.83) << what;
      EXPECT_EQ(f->session.serverBuild, 5800) << what;
      EXPECT_EQ(f->session.terminalBuild, 5833) << what;
    }
  }
}

TEST(FindJournalLogin, LinesLongerThanManyPieces) {
  const std::string longLogin = "'8': login on " + std::string(20000, 'L') + "\r\n";
  const std::string longOther = std::string(30000, 'o') + "\n";
  // The third text ends in a login line cut after 5000 bytes, with no line feed. As the last line
  // it is the answer, not the whole login line at the start.
  for (const std::string& text : {longLogin + longOther, longOther + longLogin,
                                  longLogin + longOther + longLogin.substr(0, 5000)}) {
    for (std::size_t pieceSize : {7, 64, 4095, 4097, 10000}) {
      expectSameInPieces(text, pieceSize, "long lines");
      expectSameInPieces(utf16(text, false, false), pieceSize, "long lines, UTF-16BE");
    }
  }
}

// Random journals made of the fragments that matter, in every encoding, in random pieces.
TEST(FindJournalLogin, SameAsWholeFileOnRandomJournals) {
  // Fragments join into whole, partial and invalid lines, such as "Meta" followed by "Trader 4
  // build 7 started". The characters with misleading low bytes catch a search by single bytes:
  // U+0127 is 27 01 in UTF-16LE, and 27 is also the code of a quote.
  const std::vector<std::string> fragments = {
      "\n", "\r\n", "\r", "'", "':", "12", "'77': login on X", "'5':  authorized on Y",
      "'6': login datacenter on Z", kStart, "MetaTrader 5 build 1 \xC5\xBFtarted", "\xC3\xA9",
      "\xE9", "\xF0\x9F\x98", "\x80", std::string(1, '\0'), "word ", "\t", "login on",
      " through AP (ping: 1.5 ms, build 7)", "12:00:00.000 ", "2026.01.02 ",
      "': ping to current access point A is 3 ms", "': disconnected from X",
      "': terminal synchronized with B: 0",
      // Units whose low byte is a quote, a colon,
      // an "m" or an "a" in UTF-16.
      "\xC4\xA7", "\xE0\xA8\xBA", "\xC5\xAD", "\xC9\xA1", "Meta", "Trader 4 build 7 started"};
  // The seed is fixed, so a failing round can be repeated with the same standard library; another
  // one may draw different values from the distributions.
  std::mt19937 rng(15);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < count; ++i) {
      text += fragments[std::uniform_int_distribution<std::size_t>(0, fragments.size() - 1)(rng)];
    }
    std::string raw;
    // Four forms in turn: as built, UTF-16LE, UTF-16BE and single byte. In the UTF-16 forms the
    // mark alternates: rounds 1 and 2 have it, 5 and 6 do not. \xFF never occurs in valid UTF-8
    // and so forces single-byte decoding.
    switch (round % 4) {
      case 0:
        raw = text;
        break;
      case 1:
        raw = utf16(text, true, round % 8 == 1);
        break;
      case 2:
        raw = utf16(text, false, round % 8 == 2);
        break;
      case 3:
        raw = text + "\xFF";
        break;
    }
    // Small pieces, and pieces long enough for 16-byte blocks.
    const std::size_t pieceSize = round % 3 == 0
                                      ? std::uniform_int_distribution<std::size_t>(22, 400)(rng)
                                      : std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    expectSameInPieces(raw, pieceSize, "random journal " + std::to_string(round));
  }
}

TEST(FindJournalLogin, StopsReadingOnceTheAnswerIsKnown) {
  // At least 1 MiB without a login or start line, so a search that reads on past its answer can't
  // stay within the bounds below.
  std::string body;
  while (body.size() < (1 << 20)) body += "0\t12:00:00.000\tExperts\tnothing to see here\r\n";
  const std::string tail = "'123': login on Live\r\nafter\r\n";
  constexpr std::size_t kPiece = 4096;
  // In the first two cases the start line stands at the very beginning and need not be read: once
  // no start line is found after the login, one before it can't change the answer.
  struct Case {
    std::string what;
    std::string raw;
    bool readsAll;
  } cases[] = {
      {"UTF-16", utf16(kStart + "\r\n" + body + tail, true, true), false},
      {"ASCII", kStart + "\r\n" + body + tail, false},
      // Whether the line's "é" is one character or two depends on every byte.
      {"non-ASCII evidence line", body + "'123': login on \xC3\xA9\r\n", true},
  };
  for (const Case& c : cases) {
    MemoryBytes source(c.raw);
    JournalReadBuffers buffers;
    ASSERT_EQ(show(findJournalLogin(source, buffers, kPiece)), show(wholeFile(c.raw))) << c.what;
    if (c.readsAll) {
      EXPECT_GE(source.bytesRead(), c.raw.size()) << c.what;
    } else {
      // Room for a look at the start to tell the encoding and for two pieces at the end, whatever
      // the size of the file.
      EXPECT_LE(source.bytesRead(), kSniffWindow + 2 * kPiece) << c.what;
    }
    // Capacity is measured, not size, because it still shows what a buffer grew to after it is
    // emptied. The limit is 8 * 4096, or 32 KiB, for a file of 1 MiB or more.
    EXPECT_LE(buffers.text.capacity() + buffers.piece.capacity() + buffers.carry.capacity(),
              8 * kPiece)
        << c.what;
  }
}

TEST(FindJournalSession, ReadsBackToTheStartLineOnlyInBoundedMemory) {
  std::string body;
  while (body.size() < (1 << 20)) body += "0\t12:00:00.000\tExperts\tnothing to see here\r\n";
  // Placed between two bodies, the session is reached only through the second one, and the search
  // can stop at the start line with the first one unread.
  const std::string session = linesOf({kStartMt5, kLoginPing, kSync, kPingLine});
  constexpr std::size_t kPiece = 4096;
  struct Case {
    std::string what;
    std::string raw;
    bool readsAll;
  } cases[] = {
      {"UTF-16, start line near the login", utf16(body + session + body, true, true), false},
      {"UTF-8, start line near the login", body + session + body, false},
      {"UTF-16, no start line", utf16(body + linesOf({kLoginPing}) + body, false, true), true},
  };
  for (const Case& c : cases) {
    MemoryBytes source(c.raw);
    JournalReadBuffers buffers;
    ASSERT_EQ(show(findJournalSession(source, buffers, kFileDate, kPiece)),
              show(wholeFile(c.raw, true)))
        << c.what;
    if (c.readsAll) {
      // Without a start line the search has to go back to the beginning, since one could stand in
      // any earlier line.
      EXPECT_GE(source.bytesRead(), c.raw.size() - kSniffWindow) << c.what;
    } else {
      EXPECT_LE(source.bytesRead(), c.raw.size() / 2 + kSniffWindow + 2 * kPiece) << c.what;
    }
    EXPECT_LE(buffers.text.capacity() + buffers.piece.capacity() + buffers.carry.capacity(),
              8 * kPiece)
        << c.what;
  }
}

TEST(FindJournalLogin, NothingWhenAReadFails) {
  const std::string raw = utf16(journal("\r\n", ""), true, true);
  // Failure at 0 refuses the first read, at 100 those that reach past the first 100 bytes, and at
  // size() - 1 only those that include the last byte. The readable part still holds login lines in
  // the last case, but an answer from part of a file must not be given.
  for (std::uint64_t failFrom : {std::uint64_t{0}, std::uint64_t{100}, raw.size() - 1}) {
    MemoryBytes source(raw);
    source.failFrom(failFrom);
    JournalReadBuffers buffers;
    EXPECT_FALSE(findJournalLogin(source, buffers, 64).has_value()) << failFrom;
  }
}

TEST(FindJournalLogin, ReadsFilesLikeTheWholeFileReading) {
  testing::TempDir tmp;
  const std::string big = utf16(
      journal("\r\n", "") + std::string(200000, 'z') + "\r\n" + journal("\r\n", "x"), true, true);
  testing::writeFile(tmp / "big.log", big);
  testing::writeFile(tmp / "small.log", journal("\n", ""));
  // Used for the large file first and then for the small one, so leftovers of the first would show
  // in the second.
  JournalReadBuffers buffers;
  for (const char* name : {"big.log", "small.log"}) {
    std::optional<logEvent> want = parseActiveAccountFromMT4Log(tmp / name);
    std::optional<JournalFinding> got = findJournalLogin(tmp / name, buffers);
    ASSERT_TRUE(want && got) << name;
    EXPECT_EQ(got->account, want->account) << name;
    EXPECT_EQ(got->line, want->line) << name;
    EXPECT_EQ(got->afterLastStart, want->source == "after_last_start") << name;
  }
  EXPECT_FALSE(findJournalLogin(tmp / "missing.log", buffers).has_value());
  EXPECT_FALSE(findJournalLogin(tmp.path(), buffers).has_value());
}

}  // namespace
}  // namespace tll
