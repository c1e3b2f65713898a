// The start of a line whose end was in the piece of a journal read before, kept while the
// reader goes on to the older piece before it. The bytes sit at the end of their storage, so
// that a piece's text can be put in front of them without moving them; the storage grows only
// with the longest line met. No I/O.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/byte_buffer.h"

namespace tll {

class LineCarry {
 public:
  // The carried bytes; valid until the next change.
  std::string_view text() const { return {storage_.data() + begin_, end_ - begin_}; }
  // Carries nothing; the storage stays.
  void clear() { begin_ = end_ = 0; }
  // Puts `front`, which is not in this storage, before the carried bytes.
  void prepend(std::string_view front);
  // Makes a copy of `text`, which is not in this storage, the carried bytes.
  void set(std::string_view text);
  // Keeps the first n carried bytes. REQUIRES: n <= text().size().
  void keepFront(std::size_t n) { end_ = begin_ + n; }

  std::size_t capacity() const { return storage_.capacity(); }
  // Gives the storage back; carries nothing afterwards.
  void release() { *this = LineCarry(); }

 private:
  ByteBuffer storage_;
  std::size_t begin_ = 0;  // the carried bytes are storage_[begin_, end_)
  std::size_t end_ = 0;
};

}  // namespace tll
