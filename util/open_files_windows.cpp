// Windows has no limit on open sockets and handles to raise: the C runtime's limit on its own
// descriptors bounds neither.
#include "util/open_files.h"

namespace tll {

std::optional<std::size_t> raiseOpenFileLimit() { return std::nullopt; }

}  // namespace tll
