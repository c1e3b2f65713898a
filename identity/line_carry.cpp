/*
 * Builds a line back to front: set lays text flush with the storage's end, and prepend fills the
 * gap below begin_.
 */
#include "identity/line_carry.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tll {

void LineCarry::prepend(std::string_view front) {
  if (front.size() > begin_) {
    // The storage grows with the carried bytes at its end.
    const std::size_t kept = end_ - begin_;
    // Doubling spares later prepends a copy: 6 bytes carried at [4, 10) and a front of 5 give
    // max(20, 11) = 20, the 6 moving to [14, 20).
    const std::size_t room = std::max(2 * storage_.size(), kept + front.size());
    ByteBuffer grown;
    grown.resize(room);
    if (kept > 0) std::memcpy(grown.data() + room - kept, storage_.data() + begin_, kept);
    storage_ = std::move(grown);
    begin_ = room - kept;
    end_ = room;
  }
  begin_ -= front.size();
  if (!front.empty()) std::memcpy(storage_.data() + begin_, front.data(), front.size());
}

void LineCarry::set(std::string_view text) {
  if (storage_.size() < text.size()) storage_.resize(text.size());
  // Storage longer than the text leaves its surplus in front, as room for prepend.
  end_ = storage_.size();
  begin_ = end_ - text.size();
  if (!text.empty()) std::memcpy(storage_.data() + begin_, text.data(), text.size());
}

}  // namespace tll
