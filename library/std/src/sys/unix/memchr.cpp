/*
 * Runs the platform's search and turns the pointer it finds into an index; an empty haystack
 * returns before the call.
 */
#include "std/src/sys/unix/memchr.hpp"

#include <string.h>

namespace kelm::std::sys::unix::memchr {

Option<usize> memchr(u8 x, Slice<const u8> haystack) {
  if (haystack.is_empty()) return None;
  const void* p = ::memchr(haystack.as_ptr(), x, haystack.len());
  if (p == nullptr) return None;
  return static_cast<usize>(static_cast<const u8*>(p) - haystack.as_ptr());
}

}  // namespace kelm::std::sys::unix::memchr
