#include "std/src/sys/unix/os.hpp"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/src/panicking.hpp"
#include "core/src/str/converts.hpp"
#include "std/src/ffi/c_str.hpp"
#include "std/src/sys/unix/darwin/crt_externs.hpp"
#include "std/src/sys/unix/darwin/errno.hpp"
#include "std/src/sys/unix/mod.hpp"

namespace kelm::std::sys::unix::os {

// Out of line: the platform's `__error` is not part of what programs link
// against through this library.
i32 errno_() { return *__error(); }
void set_errno(i32 code) { *__error() = code; }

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

// ---------------------------------------------------------------- environment

namespace kelm::std::sys::unix::os {

namespace ffi = ::kelm::std::ffi;
namespace io = ::kelm::std::io;
using ::kelm::alloc::vec::Vec;
using ::kelm::std::path::PathBuf;

::kelm::std::sys_common::mutex::StaticMutex ENV_LOCK;

::kelm::std::sys_common::mutex::StaticMutexGuard env_lock() { return ENV_LOCK.lock(); }

namespace {
ffi::OsString os_string_of(const char* s) {
  return ffi::OsString::from_vec(Vec<u8>::from(Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s))));
}
}  // namespace

Option<EnvPair> parse_env_entry(Slice<const u8> entry) {
  if (entry.is_empty()) return None;
  // The search starts at the second byte: a name may begin with "=".
  for (usize p = 1; p < entry.len(); ++p) {
    if (entry[p] != '=') continue;
    return Some(EnvPair(ffi::OsString::from_vec(Vec<u8>::from(entry.slice_unchecked(0, p))),
                        ffi::OsString::from_vec(Vec<u8>::from(entry.slice_unchecked(p + 1, entry.len())))));
  }
  return None;
}

Vec<EnvPair> env() {
  auto guard = env_lock();
  Vec<EnvPair> result;
  char** environ = *_NSGetEnviron();
  if (environ == nullptr) return result;
  for (char** e = environ; *e != nullptr; ++e) {
    Option<EnvPair> pair = parse_env_entry(Slice<const u8>(reinterpret_cast<const u8*>(*e), ::strlen(*e)));
    if (pair.is_some()) result.push(::std::move(*pair));
  }
  return result;
}

io::Result<Option<ffi::OsString>> getenv(ffi::OsStr key) {
  ffi::CString k = KELM_TRY(ffi::to_os_cstring(key));
  auto guard = env_lock();
  const char* v = ::getenv(k.as_ptr());
  if (v == nullptr) return Ok(Option<ffi::OsString>(None));
  return Ok(Some(os_string_of(v)));
}

io::Result<Unit> setenv(ffi::OsStr key, ffi::OsStr value) {
  ffi::CString k = KELM_TRY(ffi::to_os_cstring(key));
  ffi::CString v = KELM_TRY(ffi::to_os_cstring(value));
  auto guard = env_lock();
  KELM_TRY(cvt(::setenv(k.as_ptr(), v.as_ptr(), 1)));
  return Ok();
}

io::Result<Unit> unsetenv(ffi::OsStr key) {
  ffi::CString k = KELM_TRY(ffi::to_os_cstring(key));
  auto guard = env_lock();
  KELM_TRY(cvt(::unsetenv(k.as_ptr())));
  return Ok();
}

io::Result<PathBuf> getcwd() {
  Vec<u8> buf = Vec<u8>::with_capacity(512);
  for (;;) {
    if (::getcwd(reinterpret_cast<char*>(buf.as_ptr()), buf.capacity()) != nullptr) {
      buf.set_len(::strlen(reinterpret_cast<const char*>(buf.as_ptr())));
      buf.shrink_to_fit();
      return Ok(PathBuf(ffi::OsString::from_vec(::std::move(buf))));
    }
    io::Error e = io::Error::last_os_error();
    if (e.raw_os_error() != Some(i32{ERANGE})) return Err(::std::move(e));
    // Grow by the vector's rule: at least one more byte, in fact doubling.
    buf.reserve(buf.capacity() + 1);
  }
}

io::Result<Unit> chdir(::kelm::std::path::Path p) {
  ffi::CString c = KELM_TRY(ffi::to_os_cstring(p.as_os_str()));
  KELM_TRY(cvt(::chdir(c.as_ptr())));
  return Ok();
}

io::Result<PathBuf> current_exe() {
  uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
  if (size == 0) return Err(io::Error::last_os_error());
  Vec<u8> buf = Vec<u8>::with_capacity(size);
  if (_NSGetExecutablePath(reinterpret_cast<char*>(buf.as_ptr()), &size) != 0)
    return Err(io::Error::last_os_error());
  buf.set_len(size - 1);  // without the terminating zero
  return Ok(PathBuf(ffi::OsString::from_vec(::std::move(buf))));
}

Option<PathBuf> home_dir() {
  Option<ffi::OsString> home = getenv(ffi::OsStr(Str("HOME"))).unwrap_or(Option<ffi::OsString>(None));
  if (home.is_some()) return Some(PathBuf(::std::move(*home)));
  long max = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  usize size = max < 0 ? 512 : static_cast<usize>(max);
  // A record that does not fit the suggested size is read again with a
  // larger buffer rather than lost.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Vec<u8> buf = Vec<u8>::with_capacity(size);
    struct passwd record;
    struct passwd* result = nullptr;
    int r = ::getpwuid_r(::getuid(), &record, reinterpret_cast<char*>(buf.as_ptr()), buf.capacity(), &result);
    if (r == 0 && result != nullptr) return Some(PathBuf(os_string_of(record.pw_dir)));
    if (r != ERANGE) return None;
    size *= 2;
  }
  return None;
}

PathBuf temp_dir() {
  Option<ffi::OsString> dir = getenv(ffi::OsStr(Str("TMPDIR"))).unwrap_or(Option<ffi::OsString>(None));
  if (dir.is_some()) return PathBuf(::std::move(*dir));
  return PathBuf(ffi::OsString::from(Str("/tmp")));
}

void exit(i32 code) { ::exit(code); }

}  // namespace kelm::std::sys::unix::os
