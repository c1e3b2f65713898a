#include "discovery/process_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace tll {
namespace {

std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Another process's memory: blocks at addresses; a read succeeds only inside one block.
struct FakeMemory {
  std::map<std::uint64_t, std::string> blocks;
  int reads = 0;
  std::uint64_t bytesAsked = 0;
  std::size_t longestRead = 0;

  void put(std::uint64_t at, std::string bytes) { blocks[at] = std::move(bytes); }
  void putUnsigned(std::string& block, std::size_t at, std::uint64_t v, std::size_t size) {
    if (block.size() < at + size) block.resize(at + size, '\0');
    for (std::size_t i = 0; i < size; ++i) block[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  MemoryReader reader() {
    return [this](std::uint64_t address, std::size_t size, std::string* out) {
      ++reads;
      bytesAsked += size;
      longestRead = std::max(longestRead, size);
      for (const auto& [start, bytes] : blocks) {
        if (address >= start && address + size <= start + bytes.size()) {
          *out = bytes.substr(address - start, size);
          return true;
        }
      }
      return false;
    };
  }

  // A process laid out with `layout`: the PEB, its parameters, the command line and the
  // environment block (whose size the parameters keep only when keepSize).
  void lay(const PebLayout& layout, std::u16string_view commandLine, std::u16string_view env,
           bool keepSize) {
    // The environment block starts near the end of a page and runs into the next one, whose
    // rest is mapped too and holds other data.
    const std::uint64_t peb = 0x7000, params = 0x20000, text = 0x30000, block = 0x41F80;
    std::string pebBytes;
    putUnsigned(pebBytes, layout.processParameters, params, layout.pointerSize);
    put(peb, pebBytes);
    std::string p(layout.environmentSize + layout.pointerSize, '\0');
    putUnsigned(p, layout.commandLine, commandLine.size() * 2, 2);
    putUnsigned(p, layout.commandLine + 2, commandLine.size() * 2 + 2, 2);
    putUnsigned(p, layout.commandLine + layout.pointerSize, text, layout.pointerSize);
    putUnsigned(p, layout.environment, block, layout.pointerSize);
    if (keepSize) putUnsigned(p, layout.environmentSize, env.size() * 2, layout.pointerSize);
    put(params, p);
    put(text, utf16le(commandLine));
    std::string blockBytes = utf16le(env);
    blockBytes.resize(0x43000 - block, 'x');
    put(block, blockBytes);
  }
};

const std::u16string kCommandLine =
    u"\"C:\\Program Files\\T\u00ebrminal \u00dcn\u00f6\\terminal64.exe\" /datapath:\"D:\\MT5 data\"";
// The block's last entry ends with the literal's own terminator after the written one.
constexpr char16_t kEnvironmentBlock[] =
    u"=C:=C:\\x\0ALLUSERSPROFILE=C:\\ProgramData\0appdata=C:\\Users\\\u00e9\\AppData\\Roaming\0"
    u"LOCALAPPDATA=C:\\Users\\\u00e9\\AppData\\Local\0Path=C:\\Windows\0";
const std::u16string kEnvironment(kEnvironmentBlock, std::size(kEnvironmentBlock));
const std::string kCommandLineUtf8 =
    "\"C:\\Program Files\\T\xC3\xABrminal \xC3\x9Cn\xC3\xB6\\terminal64.exe\" /datapath:\"D:\\MT5 "
    "data\"";

TEST(ReadProcessParameters, ReadsBothLayouts) {
  struct Case {
    const char* what;
    PebLayout layout;
    bool keepSize;
  } cases[] = {{"64-bit", kPeb64, true},
               {"32-bit", kPeb32, true},
               {"64-bit, no environment size", kPeb64, false},
               {"32-bit, no environment size", kPeb32, false}};
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.lay(c.layout, kCommandLine, kEnvironment, c.keepSize);
    const windowsProcessMeta meta = readProcessParameters(c.layout, 0x7000, memory.reader());
    EXPECT_EQ(meta.CommandLine, kCommandLineUtf8) << c.what;
    EXPECT_EQ(meta.AppData, "C:\\Users\\\xC3\xA9\\AppData\\Roaming") << c.what;
    EXPECT_EQ(meta.LocalAppData, "C:\\Users\\\xC3\xA9\\AppData\\Local") << c.what;
    EXPECT_EQ(meta.ExecutablePath, "") << c.what;
  }
}

TEST(ReadProcessParameters, UnreadableMemoryGivesEmptyFields) {
  FakeMemory memory;
  EXPECT_EQ(readProcessParameters(kPeb64, 0x7000, memory.reader()).CommandLine, "");
  EXPECT_EQ(readProcessParameters(kPeb64, 0, memory.reader()).CommandLine, "");

  // The parameters read, the command line's text not: the environment still counts.
  memory.lay(kPeb64, kCommandLine, kEnvironment, true);
  memory.blocks.erase(0x30000);
  windowsProcessMeta meta = readProcessParameters(kPeb64, 0x7000, memory.reader());
  EXPECT_EQ(meta.CommandLine, "");
  EXPECT_EQ(meta.LocalAppData, "C:\\Users\\\xC3\xA9\\AppData\\Local");

  // The 64-bit layout read over a 32-bit process finds nothing that makes sense, and reads
  // only what it must.
  FakeMemory thirtyTwo;
  thirtyTwo.lay(kPeb32, kCommandLine, kEnvironment, true);
  meta = readProcessParameters(kPeb64, 0x7000, thirtyTwo.reader());
  EXPECT_EQ(meta.CommandLine, "");
  EXPECT_LE(thirtyTwo.reads, 2);
}

// The process owns its environment block and can leave out its end: the block below holds its
// entries, then units that are never zero for more than the most that is read (or up to a page
// that cannot be read). Such a block is read once, page by page, and no further than needed.
TEST(ReadProcessParameters, EnvironmentWithoutItsEndIsReadOnceAndNoFurtherThanNeeded) {
  using namespace std::string_literals;
  const std::u16string both = u"APPDATA=C:\\R\0LOCALAPPDATA=C:\\L\0"s;
  const std::u16string none = u"PATH=C:\\Windows\0"s;
  const std::u16string cut = u"LOCALAPPDATA=C:\\L\0APPDATA=C:\\R"s;  // its NUL never comes
  struct Case {
    const char* what;
    std::u16string entries;
    std::size_t filler;  // bytes of non-zero units after the entries
    std::uint64_t keptSize;
    const char* appData;
    const char* localAppData;
    int mostReads;
  } cases[] = {
      // Both values in the first page: nothing after them is read.
      {"values first", both, 6 << 20, 0, "C:\\R", "C:\\L", 4},
      // A kept size that lies (beyond the most read) is not asked for.
      {"values first, size lies", both, 6 << 20, 1ull << 40, "C:\\R", "C:\\L", 4},
      // Neither value: the walk stops after kMaxEnvironmentBlock bytes.
      {"no values", none, 6 << 20, 0, "", "", int(kMaxEnvironmentBlock / 4096) + 4},
      // A value cut short by the last readable page is no value.
      {"value cut", cut, 3 * 4096, 0, "", "C:\\L", 8},
  };
  for (const auto& c : cases) {
    FakeMemory memory;
    memory.lay(kPeb64, kCommandLine, c.entries, false);
    if (c.keptSize != 0) {
      std::string& params = memory.blocks[0x20000];
      memory.putUnsigned(params, kPeb64.environmentSize, c.keptSize, 8);
    }
    std::string& block = memory.blocks[0x41F80];
    block = utf16le(c.entries);
    block.resize(block.size() + c.filler, 'x');
    memory.reads = 0;
    const windowsProcessMeta meta = readProcessParameters(kPeb64, 0x7000, memory.reader());
    EXPECT_EQ(meta.CommandLine, kCommandLineUtf8) << c.what;
    EXPECT_EQ(meta.AppData, c.appData) << c.what;
    EXPECT_EQ(meta.LocalAppData, c.localAppData) << c.what;
    EXPECT_LE(memory.reads, c.mostReads) << c.what;
    EXPECT_LE(memory.longestRead, kMaxEnvironmentBlock) << c.what;
    EXPECT_LE(memory.bytesAsked, kMaxEnvironmentBlock + 3 * 4096 + kCommandLine.size() * 2 + 0x400)
        << c.what;
  }
}

TEST(EnvironmentValue, FindsNamesWithoutRegardToLetterCase) {
  const std::string block = utf16le(kEnvironment);
  EXPECT_EQ(environmentValue(block, "APPDATA"), "C:\\Users\\\xC3\xA9\\AppData\\Roaming");
  EXPECT_EQ(environmentValue(block, "path"), "C:\\Windows");
  EXPECT_EQ(environmentValue(block, "C:"), std::nullopt);  // per-drive entries never match
  EXPECT_EQ(environmentValue(block, "=C:"), std::nullopt);
  EXPECT_EQ(environmentValue(block, "APP"), std::nullopt);
  EXPECT_EQ(environmentValue(block, "HOME"), std::nullopt);
  EXPECT_EQ(environmentValue("", "APPDATA"), std::nullopt);
  // A block cut short still gives the entries before the cut, but not the one it cuts.
  EXPECT_EQ(environmentValue(block.substr(0, 90), "ALLUSERSPROFILE"), "C:\\ProgramData");
  EXPECT_EQ(environmentValue(block.substr(0, 90), "APPDATA"), std::nullopt);
  EXPECT_EQ(environmentValue(block.substr(0, 79), "ALLUSERSPROFILE"), std::nullopt);
  // The first entry of a name counts; the block ends at its empty entry.
  EXPECT_EQ(environmentValue(utf16le(std::u16string(u"A=1\0a=2\0\0B=3\0", 13)), "A"), "1");
  EXPECT_EQ(environmentValue(utf16le(std::u16string(u"A=1\0\0B=3\0", 9)), "B"), std::nullopt);
  // An odd last byte is no unit.
  EXPECT_EQ(environmentValue(utf16le(std::u16string(u"A=1\0", 4)) + "B", "A"), "1");
}

}  // namespace
}  // namespace tll
