#include "discovery/process_memory.h"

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

// The environment block: its size when the parameters keep it, else read page by page up to
// the empty entry that ends it.
std::optional<std::string> readEnvironment(const PebLayout& layout, std::string_view params,
                                           const MemoryReader& read) {
  const std::uint64_t address = readUnsigned(params, layout.environment, layout.pointerSize);
  if (address == 0) return std::nullopt;
  std::string block;
  const std::uint64_t kept = params.size() >= layout.environmentSize + layout.pointerSize
                                 ? readUnsigned(params, layout.environmentSize, layout.pointerSize)
                                 : 0;
  if (kept > 0 && kept <= kMaxEnvironmentBlock && read(address, kept, &block)) return block;

  constexpr std::size_t kPage = 4096;
  std::string page;
  while (block.size() < kMaxEnvironmentBlock) {
    // Up to the end of the page that holds the next byte, so that no read crosses into a page
    // that may not exist.
    const std::uint64_t next = address + block.size();
    const std::size_t chunk = kPage - static_cast<std::size_t>(next % kPage);
    if (!read(next, chunk, &page)) break;
    block += page;
    for (std::size_t i = 0; i + 3 < block.size(); i += 2) {
      if (block.compare(i, 4, std::string_view("\0\0\0\0", 4)) == 0) return block.substr(0, i + 4);
    }
  }
  return block.empty() ? std::nullopt : std::optional<std::string>(block);
}

}  // namespace

std::optional<std::string> environmentValue(std::string_view utf16leBlock, std::string_view name) {
  const std::string wanted = std::string(name) + "=";
  std::size_t start = 0;
  while (start + 1 < utf16leBlock.size()) {
    std::size_t end = start;
    while (end + 1 < utf16leBlock.size() && (utf16leBlock[end] || utf16leBlock[end + 1])) end += 2;
    if (end == start) break;  // the empty entry that ends the block
    const std::string entry = windowsTextToUtf8(utf16leBlock.substr(start, end - start));
    if (entry.size() >= wanted.size() && entry[0] != '=' &&
        equalsIgnoringAsciiCase(std::string_view(entry).substr(0, wanted.size()), wanted)) {
      return entry.substr(wanted.size());
    }
    start = end + 2;
  }
  return std::nullopt;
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
  if (std::optional<std::string> env = readEnvironment(layout, params, read)) {
    meta.AppData = environmentValue(*env, "APPDATA").value_or("");
    meta.LocalAppData = environmentValue(*env, "LOCALAPPDATA").value_or("");
  }
  return meta;
}

}  // namespace tll
