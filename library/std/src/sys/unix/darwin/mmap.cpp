/*
 * Turns a path into an owned, read-only view of the file's pages, which the destructor or a
 * replacing assignment gives back to the system.
 */
#include "std/src/sys/unix/darwin/mmap.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::darwin {

namespace io = ::kelm::std::io;

io::Result<Mmap> Mmap::map_file(const char* path) {
  const i32 raw = KELM_TRY(cvt_r([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  const fd::FileDesc file(raw);  // closed on return: the mapping outlives it
  struct stat st;
  KELM_TRY(cvt(::fstat(file.raw(), &st)));
  if (!S_ISREG(st.st_mode)) return Err(io::Error(io::ErrorKind::InvalidInput));
  const usize len = static_cast<usize>(st.st_size);
  // mmap refuses a length of zero, so an empty file is held as a null pointer, which the
  // destructor and assignment skip.
  if (len == 0) return Ok(Mmap(nullptr, 0));
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file.raw(), 0);
  if (p == MAP_FAILED) return Err(io::Error::last_os_error());
  return Ok(Mmap(p, len));
}

Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    if (ptr_ != nullptr) ::munmap(ptr_, len_);
    // Nulling the source keeps its destructor from unmapping the same pages again.
    ptr_ = ::std::exchange(o.ptr_, nullptr);
    len_ = ::std::exchange(o.len_, 0);
  }
  return *this;
}

Mmap::~Mmap() {
  if (ptr_ != nullptr) ::munmap(ptr_, len_);
}

}  // namespace kelm::std::sys::unix::darwin
