// A journal file's raw bytes read from its end in pieces (identity/journal_reader.h) against the
// whole file decoded and searched at once (tests/support/journal_oracle.h): the same login line,
// account and source, the same session facts and the same last start line, for any bytes and
// any piece size. The first input byte chooses the piece size;
// a second reading with pieces of the sniffing window's size puts the boundaries elsewhere. The
// journal index's states (identity/journal_state.h), taken of the file read whole and of the
// file continued from a shorter one, answer the same.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "identity/journal_reader.h"
#include "identity/journal_scan.h"
#include "identity/journal_state.h"
#include "identity/log_decoding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/journal_oracle.h"

namespace tll {
namespace {

class MemoryBytes final : public JournalBytes {
 public:
  explicit MemoryBytes(std::string_view data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset > data_.size() || n > data_.size() - offset) return false;
    if (n > 0) std::memcpy(buf, data_.data() + offset, n);
    return true;
  }

 private:
  std::string_view data_;
};

constexpr CivilTime kFileDate{2026, 6, 14};

// What the whole text says: its login line, that line's session, and its last start line.
struct Whole {
  std::optional<testing::WholeFileLogin> login;
  std::optional<testing::WholeFileSession> session;
  std::optional<StartLineFacts> lastStart;
};

void checkPieces(std::string_view raw, std::size_t pieceSize, const Whole& want) {
  MemoryBytes bytes(raw);
  JournalReadBuffers buffers;
  const std::optional<JournalFinding> got = findJournalLogin(bytes, buffers, pieceSize);
  FUZZ_CHECK(got.has_value() == want.login.has_value());
  const std::optional<StartLineFacts> start = findLastStartLine(bytes, buffers, pieceSize);
  FUZZ_CHECK(start.has_value() == want.lastStart.has_value());
  if (start) FUZZ_CHECK(start->build == want.lastStart->build);
  if (!want.login) return;
  FUZZ_CHECK(got->account == want.login->account);
  FUZZ_CHECK(got->line == keptJournalText(want.login->line));
  FUZZ_CHECK(got->afterLastStart == want.login->afterLastStart);

  const std::optional<JournalFinding> session =
      findJournalSession(bytes, buffers, kFileDate, pieceSize);
  FUZZ_CHECK(session.has_value());
  FUZZ_CHECK(session->line == keptJournalText(want.login->line));
  FUZZ_CHECK(session->startLineFound == want.session->startLineFound);
  FUZZ_CHECK(testing::describe(session->session) == testing::describe(want.session->session));
}

// The journal index's reading: a state of the file's first `split` bytes, continued with the
// rest, and a state of the whole file, each answers as the whole text does.
void checkStates(std::string_view raw, std::size_t split, std::size_t pieceSize, const Whole& want) {
  MemoryBytes first(raw.substr(0, split));
  MemoryBytes whole(raw);
  JournalReadBuffers buffers;
  const std::optional<JournalState> before =
      readJournalState(first, nullptr, kFileDate, buffers, pieceSize);
  FUZZ_CHECK(before.has_value());
  for (const JournalState* earlier : {&*before, static_cast<const JournalState*>(nullptr)}) {
    const std::optional<JournalState> state =
        readJournalState(whole, earlier, kFileDate, buffers, pieceSize);
    FUZZ_CHECK(state.has_value());
    const std::optional<JournalFinding> got = loginOf(*state);
    FUZZ_CHECK(got.has_value() == want.login.has_value());
    const std::optional<StartLineFacts> start = lastStartLineOf(*state);
    FUZZ_CHECK(start.has_value() == want.lastStart.has_value());
    if (start) FUZZ_CHECK(start->build == want.lastStart->build);
    if (!want.login) continue;
    FUZZ_CHECK(got->account == want.login->account);
    FUZZ_CHECK(got->line == keptJournalText(want.login->line));
    FUZZ_CHECK(got->afterLastStart == want.login->afterLastStart);
    const std::optional<JournalFinding> session = sessionOf(*state);
    FUZZ_CHECK(session.has_value());
    FUZZ_CHECK(session->startLineFound == want.session->startLineFound);
    FUZZ_CHECK(testing::describe(session->session) == testing::describe(want.session->session));
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 64;
  const std::string_view raw = fuzz::asText(data + 1, size - 1);
  const std::string text = testing::decodeJournalText(raw);
  const Whole want{testing::findActiveLogin(text), testing::findSession(text, kFileDate),
                   testing::findLastStart(text)};
  checkPieces(raw, pieceSize, want);
  checkPieces(raw, kSniffWindow, want);
  // The file as it was when a quarter, a half or three quarters of it were written.
  checkStates(raw, raw.size() * (data[0] / 64) / 4, pieceSize, want);
  return 0;
}
