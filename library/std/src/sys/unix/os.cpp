#include "std/src/sys/unix/os.hpp"

#include <string.h>

#include "core/src/panicking.hpp"
#include "core/src/str/converts.hpp"

namespace kelm::std::sys::unix::os {

namespace {

constexpr usize TMPBUF_SZ = 128;

// The XSI `strerror_r` returns a status and writes into the buffer; the GNU
// one returns the text, which may be a static string instead of the buffer.
// Both are handled, so the text is whatever the call produced.
[[maybe_unused]] const char* text_of(int status, const char* buf) {
  if (status < 0) ::kelm::core::panicking::panic("strerror_r failure");
  return buf;
}
[[maybe_unused]] const char* text_of(const char* text, const char*) { return text; }

}  // namespace

::kelm::alloc::string::String error_string(i32 code) {
  char buf[TMPBUF_SZ] = {};
  const char* text = text_of(::strerror_r(code, buf, sizeof buf), buf);
  usize len = ::strnlen(text, text == buf ? sizeof buf : static_cast<usize>(-1));
  Str s = ::kelm::core::str::from_utf8(Slice<const u8>(reinterpret_cast<const u8*>(text), len)).unwrap();
  return ::kelm::alloc::string::String::from(s);
}

}  // namespace kelm::std::sys::unix::os
