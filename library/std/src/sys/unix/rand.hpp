// The operating system's random source: the keys of the hash maps.
//
// `fill_bytes` asks `getentropy` (looked up once per process, since older
// systems lack it) in chunks of at most 256 bytes, its limit per call;
// without it, it reads /dev/urandom.  Failures are not recoverable and
// panic:
//   "unexpected getentropy error: {errno}"
//   "failed to open /dev/urandom: {error:?}"
//   "failed to read /dev/urandom: {error:?}"
#pragma once

#include <utility>

#include "core/src/option.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::std::sys::unix::rand {

/// The signature of `getentropy`: 0 on success, -1 with `errno` set.
using GetentropyFn = int (*)(void* buf, usize len);

/// The process's `getentropy`, or `None` where the system has none.  The
/// first call looks it up with `dlsym` on the default search scope; the
/// answer is cached.
Option<GetentropyFn> getentropy_fn();

/// Fills `buf` with random bytes from the operating system.
void fill_bytes(Slice<u8> buf);

/// `fill_bytes` with the entropy call given: chunks of at most 256 bytes
/// through `getentropy`, or, when it is `None`, the device fallback.
void fill_bytes_with(Slice<u8> buf, Option<GetentropyFn> getentropy);

/// The fallback: reads exactly `buf.len()` bytes of the device at `path`
/// (normally "/dev/urandom"; its panic texts always name that device).
void fill_bytes_from_device(Slice<u8> buf, const char* path);

/// Two keys from 16 random bytes: bytes 0..8 are `first` (k0) and bytes
/// 8..16 `second` (k1), each read in the host's (little-endian) order.
::std::pair<u64, u64> hashmap_random_keys();

}  // namespace kelm::std::sys::unix::rand
