// What the fuzz targets share: reading structured values from the input,
// failing loudly, and a panic hook that stays quiet for expected panics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/str/mod.hpp"
#include "std/src/panic.hpp"

namespace kelm::fuzz {

/// Reports a failed oracle with the target's explanation and aborts, which
/// libFuzzer records as a crash with its input.
[[noreturn]] inline void fail(const char* what, const ::std::string& detail = {}) {
  ::std::fprintf(stderr, "oracle failed: %s\n%s\n", what, detail.c_str());
  ::std::abort();
}
#define KELM_FUZZ_CHECK(cond, ...)                                          \
  do {                                                                      \
    if (!(cond)) ::kelm::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__);      \
  } while (0)

/// Takes values off the front of the input; past its end everything reads
/// as zero, so every input is usable.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  size_t left() const { return n_; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  template <class T>
  T take() {
    T v{};
    size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
    ::std::memcpy(&v, p_, k);
    p_ += k;
    n_ -= k;
    return v;
  }
  /// Up to `max` bytes as a string.
  ::std::string bytes(size_t max) {
    size_t k = n_ < max ? n_ : max;
    ::std::string s(reinterpret_cast<const char*>(p_), k);
    p_ += k;
    n_ -= k;
    return s;
  }
  /// A length-prefixed piece (one byte of length).
  ::std::string piece() { return bytes(byte()); }
  ::std::string rest() { return bytes(n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

inline ::std::string to_std(Str s) { return ::std::string(s.data(), s.len()); }
inline ::std::string to_std(const String& s) { return ::std::string(s.data(), s.len()); }
inline Str str(const ::std::string& s) { return Str::from_utf8_unchecked(s.data(), s.size()); }

/// Printable form of bytes for failure reports.
inline ::std::string hex(const ::std::string& s) {
  ::std::string out;
  char b[4];
  for (unsigned char c : s) {
    ::std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

/// Installs a hook that prints nothing, for targets whose panics are part
/// of the input space (comparators that panic).
inline void quiet_panics() {
  ::kelm::std::panic::set_hook(::kelm::std::panicking::make_hook([](const auto&) {}));
}

}  // namespace kelm::fuzz
