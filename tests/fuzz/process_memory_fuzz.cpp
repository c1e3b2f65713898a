// Another process's memory through readProcessParameters: any process that names itself
// terminal64.exe lays out its PEB, its process parameters, the UNICODE_STRING of its command
// line and its environment block as it likes, and every length and pointer in them is its word.
//
// The input is that memory, two ways:
//  1. As it lies. Byte 0: bit 0 the 32-bit layout (else 64-bit); bit 1 a hole that cannot be
//     read; bits 2-3 how many bytes 0x41 (no zero unit anywhere) follow the image: none,
//     8 KiB, 64 KiB or 512 KiB, and with bits 4-7 set too, more than the most of an
//     environment block that is read (a costly run, kept rare).
//     Bytes 1-2: the PEB's offset in the image; 3-4 and 5-6: the hole's offset and length (all
//     little-endian). The rest: the image, mapped at kBase (a pointer to image offset k is
//     kBase + k). What is read must be what a plain reading of the same memory gives (the
//     whole environment block at once, no stopping early), reads are few and none is longer
//     than kMaxEnvironmentBlock, and nothing of a failed read is used.
//  2. As a well-formed process: the image's UTF-16 units, split at the first two line feeds,
//     are the command line, APPDATA and LOCALAPPDATA; laid out in both layouts, with and
//     without the environment's size, they must read back, and the environment no further than
//     the page that ends LOCALAPPDATA's entry.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "discovery/process_memory.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/text.h"
#include "util/text_encoding.h"

namespace tll {
namespace {

constexpr std::uint64_t kBase = 0x10000;
constexpr std::uint64_t kPage = 4096;
// PEB, parameters (two tries), command line, the environment's size, then its pages.
constexpr int kMostReads = 5 + 2 + int(kMaxEnvironmentBlock / kPage) + 2;

std::uint64_t unsignedAt(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

void putUnsigned(std::string& block, std::size_t at, std::uint64_t v, std::size_t size) {
  if (block.size() < at + size) block.resize(at + size, '\0');
  for (std::size_t i = 0; i < size; ++i) block[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Counts the reads, checks each one's size and spoils what a failed read leaves behind.
struct ReadLog {
  int reads = 0;
  std::uint64_t furthest = 0;  // the end of the furthest successful read

  bool take(std::uint64_t address, std::size_t size, bool ok) {
    ++reads;
    FUZZ_CHECK(size > 0 && size <= kMaxEnvironmentBlock);
    FUZZ_CHECK(reads <= kMostReads);
    if (ok) furthest = std::max(furthest, address + size);
    return ok;
  }
};

void spoil(std::size_t size, std::string* out) {
  out->assign(std::min<std::size_t>(size, 64), 'Z');
}

// ---- 1. The memory as it lies --------------------------------------------------------------

struct LyingMemory {
  std::string_view image;
  std::uint64_t filler = 0;  // bytes 0x41 after the image
  std::uint64_t holeStart = 0, holeEnd = 0;

  std::uint64_t end() const { return kBase + image.size() + filler; }
  bool mapped(std::uint64_t a, std::uint64_t n) const {
    if (a < kBase || a > end() || n > end() - a) return false;
    return holeStart >= holeEnd || a + n <= holeStart || a >= holeEnd;
  }
  std::string bytes(std::uint64_t a, std::uint64_t n) const {
    std::string out(n, 'A');
    const std::uint64_t offset = a - kBase;
    if (offset < image.size()) {
      image.substr(offset, n).copy(out.data(), n);
    }
    return out;
  }
  // Where the readable run that starts at a ends (a when a cannot be read): at the hole when it
  // lies ahead within the memory, else at the memory's end.
  std::uint64_t runEnd(std::uint64_t a) const {
    if (!mapped(a, 1)) return a;
    return holeStart < holeEnd && a < holeStart ? std::min(holeStart, end()) : end();
  }
};

// The first entry of `name` in a whole block, as the block's rules have it.
std::string plainValue(std::string_view block, std::string_view name) {
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j + 1 < block.size() && (block[j] != 0 || block[j + 1] != 0)) j += 2;
    if (j + 1 >= block.size() || j == i) return "";  // cut short, or the end of the block
    const std::string entry = windowsTextToUtf8(block.substr(i, j - i));
    if (entry[0] != '=' && entry.size() > name.size() && entry[name.size()] == '=' &&
        equalsIgnoringAsciiCase(std::string_view(entry).substr(0, name.size()), name)) {
      return entry.substr(name.size() + 1);
    }
    i = j + 2;
  }
}

// readProcessParameters written plainly over the whole memory.
windowsProcessMeta plainReading(const LyingMemory& m, const PebLayout& layout,
                                std::uint64_t peb) {
  windowsProcessMeta meta;
  const std::size_t ptr = layout.pointerSize;
  if (!m.mapped(peb + layout.processParameters, ptr)) return meta;
  const std::uint64_t at = unsignedAt(m.bytes(peb + layout.processParameters, ptr), 0, ptr);
  if (at == 0) return meta;
  const bool whole = m.mapped(at, layout.environmentSize + ptr);
  if (!whole && !m.mapped(at, layout.environment + ptr)) return meta;
  const std::string params = m.bytes(at, whole ? layout.environmentSize + ptr : layout.environment + ptr);

  const std::uint64_t length = unsignedAt(params, layout.commandLine, 2);
  const std::uint64_t text = unsignedAt(params, layout.commandLine + ptr, ptr);
  if (length > 0 && text != 0 && length <= kMaxRemoteString && m.mapped(text, length)) {
    meta.CommandLine = windowsTextToUtf8(m.bytes(text, length));
  }

  const std::uint64_t env = unsignedAt(params, layout.environment, ptr);
  if (env == 0) return meta;
  const std::uint64_t kept = whole ? unsignedAt(params, layout.environmentSize, ptr) : 0;
  std::string block;
  if (kept > 0 && kept <= kMaxEnvironmentBlock && m.mapped(env, kept)) {
    block = m.bytes(env, kept);
  } else {
    // Whole pages of the readable run (the first one from env on), to the first page end at
    // least kMaxEnvironmentBlock bytes on.
    const std::uint64_t firstEnd = env + (kPage - env % kPage);
    const std::uint64_t run = m.runEnd(env);
    if (run >= firstEnd) {
      std::uint64_t stop = firstEnd + (run - firstEnd) / kPage * kPage;
      if (stop - env > kMaxEnvironmentBlock) {
        const std::uint64_t beyond = env + kMaxEnvironmentBlock - firstEnd;
        stop = firstEnd + (beyond + kPage - 1) / kPage * kPage;
      }
      // No entry ends in the filler after the image: the block up to the image's end has the
      // same values, and is cheaper to look through.
      block = m.bytes(env, std::min(stop, std::max(env, kBase + m.image.size())) - env);
    }
  }
  meta.AppData = plainValue(block, "APPDATA");
  meta.LocalAppData = plainValue(block, "LOCALAPPDATA");
  return meta;
}

void asItLies(std::string_view input) {
  std::string head(input.substr(0, 7));
  head.resize(7, '\0');
  const std::string_view image = input.substr(std::min<std::size_t>(7, input.size()));
  const unsigned flags = static_cast<unsigned char>(head[0]);
  const PebLayout& layout = flags & 1 ? kPeb32 : kPeb64;
  LyingMemory m;
  m.image = image;
  static constexpr std::uint64_t kFillers[] = {0, 8 << 10, 64 << 10, 512 << 10};
  m.filler = (flags & 0xFC) == 0xFC ? kMaxEnvironmentBlock + 3 * kPage : kFillers[(flags >> 2) & 3];
  if (flags & 2) {
    m.holeStart = kBase + unsignedAt(head, 3, 2);
    m.holeEnd = m.holeStart + unsignedAt(head, 5, 2);
  }
  const std::uint64_t peb = kBase + unsignedAt(head, 1, 2);

  ReadLog log;
  const windowsProcessMeta meta =
      readProcessParameters(layout, peb, [&](std::uint64_t a, std::size_t n, std::string* out) {
        if (!log.take(a, n, m.mapped(a, n))) {
          spoil(n, out);
          return false;
        }
        *out = m.bytes(a, n);
        return true;
      });
  const windowsProcessMeta plain = plainReading(m, layout, peb);
  FUZZ_CHECK(meta.CommandLine == plain.CommandLine);
  FUZZ_CHECK(meta.AppData == plain.AppData);
  FUZZ_CHECK(meta.LocalAppData == plain.LocalAppData);
  FUZZ_CHECK(meta.ExecutablePath.empty());
  FUZZ_CHECK(fuzz::strictUtf8(meta.CommandLine) && fuzz::strictUtf8(meta.AppData) &&
             fuzz::strictUtf8(meta.LocalAppData));
}

// ---- 2. A well-formed process ----------------------------------------------------------------

struct Laid {
  std::map<std::uint64_t, std::string> blocks;
  bool read(std::uint64_t a, std::size_t n, std::string* out) const {
    for (const auto& [start, bytes] : blocks) {
      if (a >= start && a - start <= bytes.size() && n <= bytes.size() - (a - start)) {
        *out = bytes.substr(a - start, n);
        return true;
      }
    }
    spoil(n, out);
    return false;
  }
};

std::string utf16Units(std::string_view units, bool dropNul) {
  std::string out;
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    if (dropNul && units[i] == 0 && units[i + 1] == 0) continue;
    out.append(units.substr(i, 2));
  }
  return out;
}

std::string ascii16(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

void wellFormed(std::string_view input) {
  // The image's units, split at the first two line feeds.
  const std::string_view image = input.substr(std::min<std::size_t>(7, input.size()));
  std::string parts[3];
  int part = 0;
  for (std::size_t i = 0; i + 1 < image.size(); i += 2) {
    if (part < 2 && image[i] == '\n' && image[i + 1] == 0) {
      ++part;
      continue;
    }
    parts[part].append(image.substr(i, 2));
  }
  const std::string commandLine = parts[0].substr(0, kMaxRemoteString & ~std::size_t(1));
  const std::string appData = utf16Units(parts[1], true);
  const std::string localAppData = utf16Units(parts[2], true);
  const std::string nul("\0\0", 2);
  const std::string localEntry = ascii16("LocalAppData=") + localAppData + nul;
  const std::string block = ascii16("=C:=C:\\x") + nul + ascii16("APPDATA_X=decoy") + nul +
                            ascii16("appdata=") + appData + nul + localEntry +
                            ascii16("APPDATA=second") + nul + nul;
  const std::size_t neededEnd = block.size() - ascii16("APPDATA=second").size() - 4;

  const std::uint64_t envAt = 0x41000 + (input.empty() ? 0 : std::uint64_t(input[0] & 0x7F) * 37);
  for (const PebLayout* layout : {&kPeb64, &kPeb32}) {
    for (bool keepSize : {false, true}) {
      Laid memory;
      const std::uint64_t peb = 0x7000, params = 0x20000, text = 0x30000;
      std::string pebBytes;
      putUnsigned(pebBytes, layout->processParameters, params, layout->pointerSize);
      memory.blocks[peb] = pebBytes;
      std::string p(layout->environmentSize + layout->pointerSize, '\0');
      putUnsigned(p, layout->commandLine, commandLine.size(), 2);
      putUnsigned(p, layout->commandLine + 2, commandLine.size() + 2, 2);
      putUnsigned(p, layout->commandLine + layout->pointerSize, text, layout->pointerSize);
      putUnsigned(p, layout->environment, envAt, layout->pointerSize);
      if (keepSize) putUnsigned(p, layout->environmentSize, block.size(), layout->pointerSize);
      memory.blocks[params] = p;
      memory.blocks[text] = commandLine;
      // After the block, other data to the end of the next page.
      std::string env = block;
      env.resize((envAt + block.size()) / kPage * kPage + 2 * kPage - envAt, 'x');
      memory.blocks[envAt] = env;

      ReadLog log;
      const windowsProcessMeta meta = readProcessParameters(
          *layout, peb, [&](std::uint64_t a, std::size_t n, std::string* out) {
            const bool ok = memory.read(a, n, out);
            if (a >= envAt) log.take(a, n, ok);
            return ok;
          });
      FUZZ_CHECK(meta.CommandLine == windowsTextToUtf8(commandLine));
      FUZZ_CHECK(meta.AppData == windowsTextToUtf8(appData));
      FUZZ_CHECK(meta.LocalAppData == windowsTextToUtf8(localAppData));
      // The walk stops in the page where LOCALAPPDATA's entry ends.
      if (!keepSize) {
        FUZZ_CHECK(log.furthest <= (envAt + neededEnd) / kPage * kPage + kPage);
      } else {
        FUZZ_CHECK(log.reads == 1);
      }
    }
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tll::fuzz::asText(data, size);
  tll::asItLies(input);
  tll::wellFormed(input);
  return 0;
}
