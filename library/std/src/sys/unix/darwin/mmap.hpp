// A read-only private mapping of a whole file, the way the symbol resolver
// reads images and debug-symbol bundles without copying them.
//
//   auto m = KELM_TRY(Mmap::map_file("/path/to/image"));
//   Slice<const u8> bytes = m.bytes();   // valid while `m` lives
#pragma once

#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::sys::unix::darwin {

class Mmap {
 public:
  /// Opens `path` (NUL-terminated) read-only, maps its whole length and
  /// closes the descriptor.  Errors: those of `open`, `fstat` and `mmap`;
  /// `InvalidInput` for something that is not a regular file (a directory).
  /// An empty file maps to an empty slice.
  static ::kelm::std::io::Result<Mmap> map_file(const char* path);

  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) {
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  Mmap& operator=(Mmap&& o) noexcept;
  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;
  /// Unmaps; slices from `bytes()` dangle afterwards.
  ~Mmap();

  ::kelm::core::slice::Slice<const u8> bytes() const {
    return ::kelm::core::slice::Slice<const u8>(static_cast<const u8*>(ptr_), len_);
  }

 private:
  Mmap(void* ptr, usize len) : ptr_(ptr), len_(len) {}
  void* ptr_;
  usize len_;
};

}  // namespace kelm::std::sys::unix::darwin
