#include "discovery/process_memory.h"

#include <initializer_list>
#include <vector>

#include "util/text.h"

namespace tll {
namespace {

std::uint64_t readUnsigned(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// A UNICODE_STRING: a 16-bit length in bytes, a 16-bit capacity, then (aligned) the address of
// the text.
std::optional<std::string> readUnicodeString(const PebLayout& layout, std::string_view params,
                                             std::size_t at, const MemoryReader& read) {
  if (params.size() < at + 2 * layout.pointerSize) return std::nullopt;
  const std::size_t length = readUnsigned(params, at, 2);
  const std::uint64_t address = readUnsigned(params, at + layout.pointerSize, layout.pointerSize);
  if (length == 0) return std::string();
  if (address == 0 || length > kMaxRemoteString) return std::nullopt;
  std::string text;
  if (!read(address, length, &text)) return std::nullopt;
  return windowsTextToUtf8(text);
}

// The entries of an environment block, given piece by piece in one pass: each unit is looked
// at once, and only an entry that may still be one of the names asked for is kept (as soon as
// its first units rule every name out, the rest of it is only scanned for its end), so that
// memory does not grow with the block. An entry counts only once its NUL unit has come: a block
// cut short (by an unreadable page, a size that lies or the cap) never gives a value cut short.
class EnvironmentWalk {
 public:
  explicit EnvironmentWalk(std::initializer_list<std::string_view> names)
      : names_(names), values_(names_.size()) {
    startEntry();
  }

  // Takes the next bytes of the block; false once the block's end has been seen or every name
  // has its value, when nothing more is needed.
  bool add(std::string_view bytes) {
    std::size_t i = 0;
    if (oddByte_ && !bytes.empty() && !done_) {
      unit(*oddByte_, bytes[0]);
      oddByte_.reset();
      i = 1;
    }
    for (; i + 1 < bytes.size() && !done_; i += 2) unit(bytes[i], bytes[i + 1]);
    if (i < bytes.size() && !done_) oddByte_ = bytes[i];
    return !done_;
  }

  std::optional<std::string> value(std::size_t i) const { return values_[i]; }

 private:
  void startEntry() {
    units_ = 0;
    entry_.clear();
    alive_.assign(names_.size(), false);
    for (std::size_t n = 0; n < names_.size(); ++n) alive_[n] = !values_[n].has_value();
    skipping_ = false;
  }

  void unit(char low, char high) {
    const unsigned u = static_cast<unsigned char>(low) | unsigned(static_cast<unsigned char>(high))
                                                             << 8;
    if (u == 0) {
      if (units_ == 0) {  // the empty entry that ends the block
        done_ = true;
        return;
      }
      if (!skipping_) take();
      if (!done_) startEntry();
      return;
    }
    const std::size_t at = units_++;
    if (skipping_) return;
    // "NAME=" case-blind, in its first units; an entry that starts with "=" (a per-drive
    // folder) is no variable.
    bool any = false;
    for (std::size_t n = 0; n < names_.size(); ++n) {
      if (!alive_[n]) continue;
      const std::string_view name = names_[n];
      if (at < name.size()) {
        alive_[n] = u < 0x80 && !(at == 0 && u == '=') &&
                    toLowerAscii(static_cast<char>(u)) == toLowerAscii(name[at]);
      } else if (at == name.size()) {
        alive_[n] = u == '=';
      }
      any = any || alive_[n];
    }
    if (!any) {
      skipping_ = true;
      entry_.clear();
      return;
    }
    entry_ += low;
    entry_ += high;
  }

  void take() {
    for (std::size_t n = 0; n < names_.size(); ++n) {
      if (!alive_[n] || units_ <= names_[n].size()) continue;
      values_[n] = windowsTextToUtf8(std::string_view(entry_).substr(2 * (names_[n].size() + 1)));
      if (++found_ == names_.size()) done_ = true;
      return;
    }
  }

  static char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

  std::vector<std::string_view> names_;
  std::vector<std::optional<std::string>> values_;
  std::size_t found_ = 0;
  std::string entry_;            // the units of the entry not yet ended, while it may match
  std::size_t units_ = 0;        // units of that entry so far
  std::vector<bool> alive_;      // the names that entry may still be
  bool skipping_ = false;        // none: only its end is looked for
  std::optional<char> oddByte_;  // the first half of a unit split between two pieces
  bool done_ = false;
};

// Walks the environment block the parameters point to: in one read of its size when the
// parameters keep it, else page by page until the walk has what it needs, a page cannot be
// read, or kMaxEnvironmentBlock bytes have been read.
void walkEnvironment(const PebLayout& layout, std::string_view params, const MemoryReader& read,
                     EnvironmentWalk& walk) {
  const std::uint64_t address = readUnsigned(params, layout.environment, layout.pointerSize);
  if (address == 0) return;
  std::string piece;
  const std::uint64_t kept = params.size() >= layout.environmentSize + layout.pointerSize
                                 ? readUnsigned(params, layout.environmentSize, layout.pointerSize)
                                 : 0;
  if (kept > 0 && kept <= kMaxEnvironmentBlock && read(address, kept, &piece)) {
    walk.add(piece);
    return;
  }

  constexpr std::size_t kPage = 4096;
  std::uint64_t taken = 0;
  while (taken < kMaxEnvironmentBlock) {
    // Up to the end of the page that holds the next byte, so that no read crosses into a page
    // that may not exist.
    const std::uint64_t next = address + taken;
    const std::size_t chunk = kPage - static_cast<std::size_t>(next % kPage);
    if (!read(next, chunk, &piece) || !walk.add(piece)) return;
    taken += chunk;
  }
}

}  // namespace

std::optional<std::string> environmentValue(std::string_view utf16leBlock, std::string_view name) {
  EnvironmentWalk walk{name};
  walk.add(utf16leBlock);
  return walk.value(0);
}

windowsProcessMeta readProcessParameters(const PebLayout& layout, std::uint64_t pebAddress,
                                         const MemoryReader& read) {
  windowsProcessMeta meta;
  std::string peb;
  if (pebAddress == 0 || !read(pebAddress + layout.processParameters, layout.pointerSize, &peb)) {
    return meta;
  }
  const std::uint64_t paramsAddress = readUnsigned(peb, 0, layout.pointerSize);
  std::string params;
  if (paramsAddress == 0) return meta;
  // The whole structure when it can be read, else up to the environment pointer (older
  // layouts end before the environment size).
  if (!read(paramsAddress, layout.environmentSize + layout.pointerSize, &params) &&
      !read(paramsAddress, layout.environment + layout.pointerSize, &params)) {
    return meta;
  }
  if (auto commandLine = readUnicodeString(layout, params, layout.commandLine, read)) {
    meta.CommandLine = std::move(*commandLine);
  }
  EnvironmentWalk environment{"APPDATA", "LOCALAPPDATA"};
  walkEnvironment(layout, params, read, environment);
  meta.AppData = environment.value(0).value_or("");
  meta.LocalAppData = environment.value(1).value_or("");
  return meta;
}

}  // namespace tll
