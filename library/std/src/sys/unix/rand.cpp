/*
 * Fills buffers with system randomness and draws hash map keys from it. `fill_bytes` passes the
 * cached lookup result to `fill_bytes_with`, which loops over `getentropy` or turns to the device
 * file. Callers get no error value: the buffer is full on return, or the call has panicked.
 */
#include "std/src/sys/unix/rand.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/src/macros.hpp"
#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::rand {

namespace {

/// The cached lookup: 1 until the first lookup, then the address of
/// `getentropy`, or 0 when the system has none.  Racing first lookups store
/// the same answer.
constexpr usize NOT_LOOKED_UP = 1;
::std::atomic<usize> GETENTROPY{NOT_LOOKED_UP};

constexpr usize GETENTROPY_MAX = 256;

}  // namespace

Option<GetentropyFn> getentropy_fn() {
  usize addr = GETENTROPY.load(::std::memory_order_acquire);
  if (addr == NOT_LOOKED_UP) {
    // A failed lookup gives a null pointer, stored as 0, so an absent function is also remembered
    // and not searched for again.
    addr = reinterpret_cast<usize>(::dlsym(RTLD_DEFAULT, "getentropy"));
    GETENTROPY.store(addr, ::std::memory_order_release);
  }
  if (addr == 0) return None;
  return Some(reinterpret_cast<GetentropyFn>(addr));
}

void fill_bytes(Slice<u8> buf) { fill_bytes_with(buf, getentropy_fn()); }

void fill_bytes_with(Slice<u8> buf, Option<GetentropyFn> getentropy) {
  if (getentropy.is_none()) {
    fill_bytes_from_device(buf, "/dev/urandom");
    return;
  }
  u8* p = buf.as_ptr();
  usize left = buf.len();
  while (left > 0) {
    // A request for 600 bytes becomes calls for 256, 256 and 88; an empty buffer makes no call.
    usize chunk = left < GETENTROPY_MAX ? left : GETENTROPY_MAX;
    if ((*getentropy)(p, chunk) == -1) {
      // Copied at once, before the panic machinery can overwrite `errno`.
      i32 err = errno;
      KELM_PANIC("unexpected getentropy error: {}", err);
    }
    p += chunk;
    left -= chunk;
  }
}

void fill_bytes_from_device(Slice<u8> buf, const char* path) {
  using ::kelm::std::sys::unix::fd::FileDesc;
  // Only the open is retried on interruption here; `device` closes the descriptor when it goes out
  // of scope.
  FileDesc device(cvt_r([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }).expect("failed to open /dev/urandom"));
  ::kelm::std::sys::unix::fd::FileDescReader(device).read_exact(buf).expect("failed to read /dev/urandom");
}

::std::pair<u64, u64> hashmap_random_keys() {
  u8 bytes[16];
  fill_bytes(Slice<u8>(bytes, sizeof bytes));
  u64 k0, k1;
  ::std::memcpy(&k0, bytes, 8);
  ::std::memcpy(&k1, bytes + 8, 8);
  return {k0, k1};
}

}  // namespace kelm::std::sys::unix::rand
