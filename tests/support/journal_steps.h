// Journals that change as terminals (and people) change them, for the tests that hold the
// journal index to fresh reads: random lines of every kind the reader looks at, in each encoding
// a journal comes in, and the changes a file goes through between two looks at it.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/text.h"

namespace tll::testing {

// How a journal's text is written.
enum class JournalForm { ascii, utf8, brokenUtf8, utf16Le, utf16LeBare, utf16Be };
inline constexpr int kJournalForms = 6;

inline bool isUtf16(JournalForm form) {
  return form == JournalForm::utf16Le || form == JournalForm::utf16LeBare ||
         form == JournalForm::utf16Be;
}

// The bytes a file of this form starts with.
inline std::string journalHeader(JournalForm form) {
  if (form == JournalForm::utf16Le) return "\xFF\xFE";
  if (form == JournalForm::utf16Be) return "\xFE\xFF";
  return "";
}

// One line as a terminal writes it, or a line of another kind, line feed included.
inline std::string randomJournalLine(std::mt19937& rng, JournalForm form) {
  static const char* const kLines[] = {
      "CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for Broker Ltd.\r\n",
      "0\t18:00:00.000\tTerminal\tMetaTrader 4 build 1440 started\r\n",
      "0\t18:00:00.000\tTerminal\tMetaTrader 5 x64 build 12 started\r\n",
      "DJ\t0\t02:26:31.796\tNetwork\t'1033669': authorized on Capital.Demo through Access Point "
      "2 (ping: 130.83 ms, build 5800)\r\n",
      "0\t18:01:00.000\t'176428789': login on MetaQuotes-Demo through Access Point 5 (ping: "
      "156.15 ms)\r\n",
      "0\t09:00:01.000\tNetwork\t'7': authorized on Broker-Demo\r\n",
      "FJ\t0\t02:26:32.073\tNetwork\t'1033669': terminal synchronized with Capital Com: 0 "
      "positions, 0 orders, 232 symbols, 0 spreads\r\n",
      "PL\t0\t02:40:00.500\tNetwork\t'1033669': ping to current access point Access Point #3 is "
      "0.52 ms\r\n",
      "IK\t0\t02:51:12.331\tNetwork\t'1033669': disconnected from Capital.Demo\r\n",
      "0\t18:03:00.000\t'176428789': disconnected from MetaQuotes-Demo\r\n",
      "QQ\t0\t10:00:00.000\tExperts\texpert Moving Average loaded successfully\r\n",
      "QQ\t0\t10:00:01.000\tTrades\t'1033669': order #12 buy 0.1 EURUSD\r\n",
  };
  std::string line = kLines[rng() % std::size(kLines)];
  if (form == JournalForm::utf8 || form == JournalForm::brokenUtf8 || isUtf16(form)) {
    // Text from 0x80 on: a Latin letter, letters whose UTF-16 units hold a line feed's byte
    // (U+010A, U+0A0A), and a start line spelled with a long s.
    if (rng() % 4 == 0) line.insert(line.size() - 2, " caf\xC3\xA9");
    if (rng() % 4 == 0) line.insert(line.size() - 2, " \xC4\x8A\xE0\xA8\x8A");
    if (rng() % 8 == 0) {
      if (const std::size_t at = line.find("started"); at != std::string::npos) {
        line.replace(at, 1, "\xC5\xBF");
      }
    }
  }
  if (form == JournalForm::brokenUtf8 && rng() % 6 == 0) line.insert(line.size() - 2, "\xFF");
  if (form == JournalForm::utf16Le || form == JournalForm::utf16LeBare) {
    return encodeUTF16(line, true);
  }
  if (form == JournalForm::utf16Be) return encodeUTF16(line, false);
  return line;
}

// One file's bytes and the changes made to them. A line may be written in two steps: the cut
// holds the part still to come, which the next append writes first.
struct ChangingJournal {
  JournalForm form = JournalForm::ascii;
  std::string bytes;
  std::string cut;

  void start(std::mt19937& rng) {
    form = static_cast<JournalForm>(rng() % kJournalForms);
    bytes = journalHeader(form);
    cut.clear();
    appendLines(rng, 1 + rng() % 6);
  }
  void appendLines(std::mt19937& rng, std::size_t n) {
    bytes += cut;
    cut.clear();
    for (std::size_t i = 0; i < n; ++i) bytes += randomJournalLine(rng, form);
  }
  // Writes part of a line: for UTF-16 it may end in half a code unit.
  void appendPartOfLine(std::mt19937& rng) {
    bytes += cut;
    const std::string line = randomJournalLine(rng, form);
    const std::size_t at = 1 + rng() % (line.size() - 1);
    bytes += line.substr(0, at);
    cut = line.substr(at);
  }
  // Changes bytes in place, keeping the size.
  void rewriteInPlace(std::mt19937& rng) {
    if (bytes.empty()) return;
    const std::size_t at = rng() % bytes.size();
    const std::size_t n = 1 + rng() % std::min<std::size_t>(bytes.size() - at, 300);
    const std::string other = randomJournalLine(rng, form);
    for (std::size_t i = 0; i < n; ++i) bytes[at + i] = other[i % other.size()];
  }
  void truncate(std::mt19937& rng) {
    bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
    cut.clear();
  }
  // A byte-order mark put in front of what the file held.
  void addByteOrderMark(std::mt19937& rng) {
    bytes.insert(0, rng() % 2 ? "\xFF\xFE" : "\xEF\xBB\xBF");
  }
};

}  // namespace tll::testing
