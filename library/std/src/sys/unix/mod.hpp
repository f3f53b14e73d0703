// The conventions through which every platform call reports failure.
//
//   i32 fd = KELM_TRY(cvt_r([&] { return ::open(path, flags, mode); }));
//
// `cvt` turns the minus-one result of a call into the thread's last OS
// error; `cvt_r` also calls again while the call was interrupted by a
// signal (EINTR).  The library uses `cvt_r` for `open`, `ftruncate`,
// `fchmod`, `fcntl` with `F_FULLFSYNC`, `connect`, `accept` and `waitpid`;
// other calls pass `Interrupted` up to the loops of the I/O layer.
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "std/src/io/error.hpp"

namespace kelm::std::sys::unix {

/// The kind of an `errno` value, by its symbolic name; `Other` for any
/// number without a kind of its own.
::kelm::std::io::ErrorKind decode_error_kind(i32 code);

/// `Err(last_os_error())` when `r` is minus one (of any integer width, or a
/// pointer-sized integer), otherwise `Ok(r)`.
template <class T>
  requires(::std::is_integral_v<T> && ::std::is_signed_v<T>)
::kelm::std::io::Result<T> cvt(T r) {
  if (r == T(-1)) [[unlikely]]
    return Err(::kelm::std::io::Error::last_os_error());
  return Ok(r);
}

/// Calls `f` and applies `cvt`, calling again while the failure is
/// `Interrupted`; returns the first other outcome.
template <class F>
auto cvt_r(F&& f) -> ::kelm::std::io::Result<::std::invoke_result_t<F&>> {
  for (;;) {
    auto r = cvt(f());
    if (r.is_ok() || r.error().kind() != ::kelm::std::io::ErrorKind::Interrupted) return r;
  }
}

/// `Ok(Unit)` when `r` is zero, otherwise the OS error numbered `r`: for
/// the calls (the pthread family, `posix_spawn`) that return their error
/// instead of setting `errno`.
inline ::kelm::std::io::Result<Unit> cvt_nz(int r) {
  if (r == 0) return Ok();
  return Err(::kelm::std::io::Error::from_raw_os_error(r));
}

/// Start-up: reopens each closed descriptor of 0, 1 and 2 on "/dev/null"
/// (aborting without a message when that fails) and ignores SIGPIPE, so
/// writes to a closed pipe fail with EPIPE.  Panics when SIGPIPE cannot be
/// ignored.
void init();

/// Ends the process at once through the platform's `abort`.
[[noreturn]] void abort_internal();

}  // namespace kelm::std::sys::unix
