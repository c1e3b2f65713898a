#include "tests/support/journal_oracle.h"

#include <algorithm>
#include <cstring>

#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "util/byte_buffer.h"
#include "util/system.h"
#include "util/text_encoding.h"

namespace tll::testing {

std::string decodeLogBytes(std::string_view raw) {
  JournalLayout layout = journalLayout(raw, raw.size());
  if (!layout.utf16() && !utf8Valid(raw)) layout.encoding = JournalEncoding::SingleByte;
  ByteBuffer text;
  decodeJournalBytes(raw.substr(layout.begin, layout.end - layout.begin), layout.encoding, false,
                     text);
  return std::string(text.view());
}

std::string decodeJournalText(std::string_view raw) {
  ByteBuffer bytes;
  bytes.resize(raw.size());
  if (!raw.empty()) std::memcpy(bytes.data(), raw.data(), raw.size());
  ByteBuffer scratch;
  return std::string(tll::decodeJournalText(bytes, scratch));
}

std::optional<WholeFileLogin> findActiveLogin(std::string_view text) {
  const std::optional<JournalLogin> login = findLastLoginLine(text);
  if (!login) return std::nullopt;
  const std::size_t lineStart = static_cast<std::size_t>(login->line.data() - text.data());
  return WholeFileLogin{login->account, login->line,
                        std::count(text.begin(), text.begin() + lineStart, '\n'),
                        login->afterLastStart};
}

std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath) {
  ByteBuffer raw;
  ByteBuffer scratch;
  if (!readWholeFile(logPath, raw)) return std::nullopt;
  std::optional<WholeFileLogin> login = findActiveLogin(tll::decodeJournalText(raw, scratch));
  if (!login) return std::nullopt;
  logEvent ev;
  ev.account = std::string(login->account);
  ev.line = std::string(login->line);
  ev.lineIndex = login->lineIndex;
  ev.logFile = logPath;
  ev.source = login->afterLastStart ? "after_last_start" : "latest_login_fallback";
  return ev;
}

}  // namespace tll::testing
