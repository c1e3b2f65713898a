// A journal file's raw bytes read from its end in pieces (identity/journal_reader.h) against the
// whole file decoded and searched at once (tests/support/journal_oracle.h): the same login line,
// account and source for any bytes and any piece size. The first input byte chooses the piece size;
// a second reading with pieces of the sniffing window's size puts the boundaries elsewhere.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "identity/journal_reader.h"
#include "identity/journal_scan.h"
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

void checkPieces(std::string_view raw, std::size_t pieceSize,
                 const std::optional<testing::WholeFileLogin>& want) {
  MemoryBytes bytes(raw);
  JournalReadBuffers buffers;
  const std::optional<JournalFinding> got = findJournalLogin(bytes, buffers, pieceSize);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (!want) return;
  FUZZ_CHECK(got->account == want->account);
  FUZZ_CHECK(got->line == want->line);
  FUZZ_CHECK(got->afterLastStart == want->afterLastStart);
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 64;
  const std::string_view raw = fuzz::asText(data + 1, size - 1);
  const std::string text = testing::decodeJournalText(raw);
  const std::optional<testing::WholeFileLogin> want = testing::findActiveLogin(text);
  checkPieces(raw, pieceSize, want);
  checkPieces(raw, kSniffWindow, want);
  return 0;
}
