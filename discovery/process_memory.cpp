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

// The entries of an environment block, given piece by piece in one pass: each byte is looked
// at once, and only the entry not yet ended is kept. Knows the values of the names asked for;
// an entry counts only once its NUL unit has come, so that a block cut short (by an unreadable
// page, a size that lies or the cap) never gives a value cut short.
class EnvironmentWalk {
 public:
  explicit EnvironmentWalk(std::initializer_list<std::string_view> names)
      : names_(names), values_(names_.size()) {}

  // Takes the next bytes of the block; false once the block's end has been seen or every name
  // has its value, when nothing more is needed.
  bool add(std::string_view bytes) {
    if (done_) return false;
    open_.append(bytes);
    std::size_t start = 0;  // where the entry being scanned begins in open_
    for (; scanned_ + 1 < open_.size(); scanned_ += 2) {
      if (open_[scanned_] != 0 || open_[scanned_ + 1] != 0) continue;
      if (scanned_ == start) {  // the empty entry that ends the block
        done_ = true;
        break;
      }
      take(std::string_view(open_).substr(start, scanned_ - start));
      if (done_) break;
      start = scanned_ + 2;
    }
    if (done_) {
      open_.clear();
      return false;
    }
    open_.erase(0, start);
    scanned_ -= start;
    return true;
  }

  std::optional<std::string> value(std::size_t i) const { return values_[i]; }

 private:
  void take(std::string_view utf16le) {
    const std::string entry = windowsTextToUtf8(utf16le);
    if (entry[0] == '=') return;  // a per-drive folder, never a variable asked for
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::string_view name = names_[i];
      if (values_[i] || entry.size() <= name.size() || entry[name.size()] != '=' ||
          !equalsIgnoringAsciiCase(std::string_view(entry).substr(0, name.size()), name)) {
        continue;
      }
      values_[i] = entry.substr(name.size() + 1);
      if (++found_ == names_.size()) done_ = true;
    }
  }

  std::vector<std::string_view> names_;
  std::vector<std::optional<std::string>> values_;
  std::size_t found_ = 0;
  std::string open_;         // the bytes from the start of the entry not yet ended
  std::size_t scanned_ = 0;  // how far into open_ the units have been looked at; even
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
