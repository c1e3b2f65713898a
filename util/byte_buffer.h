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

  void clear() { size_ = 0; }
  // Sets the size to n. The first min(size, n) bytes are kept; bytes beyond the old size hold
  // whatever the storage held. The storage only grows, by at least half each time.
  void resize(std::size_t n) {
    if (n > capacity_) {
      const std::size_t capacity = std::max(n, capacity_ + capacity_ / 2);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    size_ = n;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tll
