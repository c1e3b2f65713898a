// What another process was started with, read from its memory: the process environment block
// (PEB) leads to the process parameters, which hold the command line, the image path and the
// environment block. The layouts of 64-bit and 32-bit processes are kept here, and the reading
// goes through an injected reader, so that it runs and is tested on every platform; the native
// route supplies ReadProcessMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tll {

// Where the fields sit, in bytes from the start of their structure.
struct PebLayout {
  std::size_t pointerSize;
  std::size_t processParameters;  // in the PEB
  std::size_t commandLine;        // UNICODE_STRING in RTL_USER_PROCESS_PARAMETERS
  std::size_t environment;        // pointer
  std::size_t environmentSize;    // SIZE_T; 0 on systems that do not keep it
};
inline constexpr PebLayout kPeb64{8, 0x20, 0x70, 0x80, 0x3F0};
inline constexpr PebLayout kPeb32{4, 0x10, 0x40, 0x48, 0x290};

// The longest text or block read from another process: a command line is at most 32,767
// UTF-16 units, and an environment block larger than this is not one a terminal was given.
inline constexpr std::size_t kMaxRemoteString = 65534;
inline constexpr std::size_t kMaxEnvironmentBlock = 4 << 20;

// Reads `size` bytes at `address` of the other process into *out; false when they cannot all
// be read.
using MemoryReader = std::function<bool(std::uint64_t address, std::size_t size, std::string* out)>;

// What the process at `pebAddress` was started with: its command line, and its APPDATA and
// LOCALAPPDATA (the terminal's own profile folders). ExecutablePath is left to the caller, who
// asks the system for the image's name. Fields that cannot be read stay empty. Every length in
// that memory is the process's own word: no read asks for more than kMaxEnvironmentBlock
// bytes, and the environment block is read in one pass that stops as soon as both values are
// known, at its end, or after about kMaxEnvironmentBlock bytes.
windowsProcessMeta readProcessParameters(const PebLayout& layout, std::uint64_t pebAddress,
                                         const MemoryReader& read);

// The value of the variable `name` (letter case ignored, as Windows does) in an environment
// block: UTF-16LE "NAME=value" entries, each ended by a NUL unit, the block by an empty entry.
// Entries that start with "=" (the per-drive folders) never match, and neither does an entry
// whose NUL unit is missing (a block cut short). Nothing when it is absent. One pass over the
// block, however it ends.
std::optional<std::string> environmentValue(std::string_view utf16leBlock, std::string_view name);

}  // namespace tll
