/*
 * Gives access to arguments, environment variables and directories through the `os` layer;
 * variable errors become panics, while directory errors go back to the caller as results.
 * `args_os` and `vars_os` take snapshots of OS strings, and `Args` and `Vars` wrap those,
 * converting each item only when it is taken. Text that is not UTF-8 therefore panics at that
 * item, not when the iterator is made. `SplitPaths` holds no snapshot: it keeps a view of its
 * input and cuts one piece off the front per call.
 */
#include "std/src/env.hpp"

#include <string.h>

#include "core/src/macros.hpp"
#include "core/src/str/converts.hpp"
#include "std/src/sys/unix/darwin/crt_externs.hpp"

namespace kelm::std::env {

namespace os = ::kelm::std::sys::unix::os;
using ::kelm::alloc::vec::Vec;

namespace {
// `loc` is handed down from the public call, so the panic reports the caller's position instead of
// this one.
[[noreturn, gnu::cold]] void not_unicode(const OsString& s, Location loc) {
  ::kelm::core::result::unwrap_failed("called `Result::unwrap()` on an `Err` value", &s,
                                      &::kelm::core::result::erased_debug<OsString>, loc);
}

Option<String> into_text(OsString s, Location loc) {
  // Conversion consumes `s`; on failure the error carries the original string, which the panic
  // message then shows.
  auto r = ::std::move(s).into_string();
  if (r.is_err()) not_unicode(r.error(), loc);
  return Some(::std::move(r).value());
}
}  // namespace

Option<String> Args::text(Option<OsString> s, Location loc) {
  if (s.is_none()) return None;
  return into_text(::std::move(*s), loc);
}

Option<Vars::Item> Vars::next(Location loc) {
  Option<VarsOs::Item> pair = inner_.next();
  if (pair.is_none()) return None;
  // The key is converted first, so a pair with both halves invalid panics about the key.
  // `into_text` returns a string or does not return, so the dereference never meets none.
  String k = *into_text(::std::move(pair->first), loc);
  String v = *into_text(::std::move(pair->second), loc);
  return Some(Item(::std::move(k), ::std::move(v)));
}

ArgsOs args_os() {
  // These return pointers to the process's own count and vector, so edits made since startup are
  // seen.
  int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  // A negative count cast to `usize` would ask for a huge capacity, hence the zero.
  Vec<OsString> items = Vec<OsString>::with_capacity(argc > 0 ? static_cast<usize>(argc) : 0);
  // A program may have edited its vector in place (option parsers remove
  // what they consumed and end it early with a null): stop at a null.
  for (int i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
    Slice<const u8> bytes(reinterpret_cast<const u8*>(argv[i]), ::strlen(argv[i]));
    items.push(OsString::from_vec(Vec<u8>::from(bytes)));
  }
  return ArgsOs(::std::move(items));
}

Args args() { return Args(args_os()); }
VarsOs vars_os() { return VarsOs(os::env()); }
Vars vars() { return Vars(vars_os()); }

Option<OsString> var_os(OsStr key, Location loc) {
  // Two layers: an error means the lookup itself failed and panics, while a successful none means
  // the variable is unset.
  auto r = os::getenv(key);
  if (r.is_err()) ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("failed to get environment variable `{:?}`: {}", key, r.error()), loc);
  return ::std::move(r).value();
}

::kelm::core::result::Result<String, VarError> var(OsStr key, Location loc) {
  Option<OsString> v = var_os(key, loc);
  if (v.is_none()) return Err(VarError::NotPresent());
  auto text = ::std::move(*v).into_string();
  // The error takes over the original string, so the caller can still recover the raw value.
  if (text.is_err()) return Err(VarError::NotUnicode(::std::move(text).error()));
  return Ok(::std::move(text).value());
}

void set_var(OsStr key, OsStr value, Location loc) {
  auto r = os::setenv(key, value);
  if (r.is_err())
    ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("failed to set environment variable `{:?}` to `{:?}`: {}", key, value, r.error()), loc);
}

void remove_var(OsStr key, Location loc) {
  auto r = os::unsetenv(key);
  if (r.is_err()) ::kelm::core::panicking::panic_fmt(KELM_FORMAT_ARGS("failed to remove environment variable `{:?}`: {}", key, r.error()), loc);
}

::kelm::std::io::Result<PathBuf> current_dir() { return os::getcwd(); }
::kelm::std::io::Result<Unit> set_current_dir(Path path) { return os::chdir(path); }
::kelm::std::io::Result<PathBuf> current_exe() { return os::current_exe(); }
Option<PathBuf> home_dir() { return os::home_dir(); }
PathBuf temp_dir() { return os::temp_dir(); }

SplitPaths split_paths(OsStr s) { return SplitPaths(s.as_bytes()); }

Option<PathBuf> SplitPaths::next() {
  // A flag is needed because an empty rest is still one piece to give. For "a:" the first call
  // returns "a" and leaves an empty rest; the second returns "" and sets `done_`; the third
  // returns none.
  if (done_) return None;
  usize i = 0;
  while (i < rest_.len() && rest_[i] != PATH_SEPARATOR) ++i;
  // `i` is at most the length here, and below it in the `else` branch, so both unchecked slices
  // stay in range.
  Slice<const u8> piece = rest_.slice_unchecked(0, i);
  if (i == rest_.len())
    done_ = true;
  else
    rest_ = rest_.slice_unchecked(i + 1, rest_.len());
  return Some(PathBuf(OsString::from_vec(Vec<u8>::from(piece))));
}

// Fixed text only; the offending value appears just in the `Display` and `Debug` output.
Str VarError::description() const {
  return tag_ == Tag::NotPresent ? Str("environment variable not found")
                                 : Str("environment variable was not valid unicode");
}

}  // namespace kelm::std::env

namespace kelm::core::fmt {

Result Display<::kelm::std::env::VarError>::fmt(const ::kelm::std::env::VarError& e, Formatter& f) {
  if (e.tag() == ::kelm::std::env::VarError::Tag::NotPresent) return f.write_str("environment variable not found");
  return KELM_WRITE(f, "environment variable was not valid unicode: {:?}", e.value());
}

Result Debug<::kelm::std::env::VarError>::fmt(const ::kelm::std::env::VarError& e, Formatter& f) {
  if (e.tag() == ::kelm::std::env::VarError::Tag::NotPresent) return f.write_str("NotPresent");
  return f.debug_tuple("NotUnicode").field(e.value()).finish();
}

namespace {
// Exists only to print as a bare name in the `inner` field of the `JoinPathsError` debug output,
// since the public error has no fields to show.
struct JoinPathsErrorInner {};
}  // namespace
template <>
struct Debug<JoinPathsErrorInner> {
  static Result fmt(const JoinPathsErrorInner&, Formatter& f) { return f.write_str("JoinPathsError"); }
};

Result Debug<::kelm::std::env::JoinPathsError>::fmt(const ::kelm::std::env::JoinPathsError&, Formatter& f) {
  return f.debug_struct("JoinPathsError").field("inner", JoinPathsErrorInner{}).finish();
}

}  // namespace kelm::core::fmt
