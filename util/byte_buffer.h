// A growable block of bytes whose new bytes are left uninitialised: for reading whole files
// one after another into the same storage, where a std::string would zero every byte before
// the file's bytes overwrite them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tll {

class ByteBuffer {
 public:
  std::size_t size() const { return size_; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t capacity() const { return capacity_; }

  void clear() { size_ = 0; }
  // Sets the size to n. The first min(size, n) bytes are kept; bytes beyond the old size hold
  // whatever the storage held. The storage only grows, at least doubling each time.
  void resize(std::size_t n) {
    if (n > capacity_) reserve(std::max(n, 2 * capacity_));
    size_ = n;
  }
  // Gives the storage back; the buffer is empty afterwards.
  void release() { *this = ByteBuffer(); }

 private:
  void reserve(std::size_t capacity) {
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tll
