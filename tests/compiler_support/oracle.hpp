// Independent oracles for the compiler support tests, and their inputs.
//
// Test programs link against libkelm_std, which exports __udivti3 and its
// family: a plain call (or a 128-bit division compiled in a test) resolves
// to the library under test.  libgcc's own routines are therefore looked up
// explicitly in libgcc_s through its handle, and the library's exported
// routines through the library's handle.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/primitive.hpp"

namespace kelm::test {

namespace detail {
// `name` as defined by `library` itself: a lookup through a handle also
// searches the library's dependencies, so the defining object is checked.
inline void* symbol(const char* library, const char* name) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  void* p = ::dlsym(handle, name);
  Dl_info info;
  if (p == nullptr || ::dladdr(p, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  const char* base = std::strrchr(info.dli_fname, '/');
  base = base ? base + 1 : info.dli_fname;
  return std::strncmp(base, library, std::strlen(library)) == 0 ? p : nullptr;
}
}  // namespace detail

/// libgcc's routine `name` (the test fails when it is missing).
template <class Fn>
Fn* libgcc(const char* name) {
  void* p = detail::symbol("libgcc_s.so.1", name);
  EXPECT_NE(p, nullptr) << "libgcc_s has no " << name;
  return reinterpret_cast<Fn*>(p);
}

/// This library's exported routine `name`, through its own handle.
template <class Fn>
Fn* exported(const char* name) {
  void* p = detail::symbol("libkelm_std.so.0", name);
  EXPECT_NE(p, nullptr) << "libkelm_std does not export " << name;
  return reinterpret_cast<Fn*>(p);
}

/// Whether the library exports `name` at all.
inline bool is_exported(const char* name) { return detail::symbol("libkelm_std.so.0", name) != nullptr; }

/// A small deterministic generator (xorshift-multiply), so failures repeat.
class Rng {
 public:
  explicit Rng(u64 seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  u64 next() {
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  u128 next128() { return (u128(next()) << 64) | next(); }
  /// Random bits of a random length: every magnitude is equally likely to
  /// be drawn, which exercises all the special cases of the algorithms.
  u128 sized128() { return next128() >> (next() % 128); }
  u64 sized64() { return next() >> (next() % 64); }
  u32 sized32() { return u32(next()) >> (next() % 32); }
  u32 below(u32 n) { return u32(next() % n); }

 private:
  u64 state_;
};

/// 0, 1, 2, 3, each power of two and its neighbours, MAX: the values at
/// which word-splitting code breaks.
inline std::vector<u128> edge_values128() {
  std::vector<u128> v = {0, 1, 2, 3, ~u128(0), ~u128(0) - 1};
  for (u32 k = 1; k < 128; ++k) {
    const u128 p = u128(1) << k;
    v.push_back(p);
    v.push_back(p - 1);
    v.push_back(p + 1);
  }
  return v;
}
inline std::vector<u64> edge_values64() {
  std::vector<u64> v = {0, 1, 2, 3, ~u64(0), ~u64(0) - 1};
  for (u32 k = 1; k < 64; ++k) {
    const u64 p = u64(1) << k;
    v.push_back(p);
    v.push_back(p - 1);
    v.push_back(p + 1);
  }
  return v;
}

inline std::string hex(u128 x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0x%016llx%016llx", static_cast<unsigned long long>(x >> 64),
                static_cast<unsigned long long>(x));
  return buf;
}

}  // namespace kelm::test
