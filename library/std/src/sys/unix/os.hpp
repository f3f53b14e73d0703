// The calling thread's OS error number and its text.
#pragma once

#include "alloc/src/string.hpp"
#include "core/src/primitive.hpp"
#include "std/src/sys/unix/darwin/errno.hpp"

namespace kelm::std::sys::unix::os {

/// The calling thread's `errno`.  (Spelled with a trailing underscore
/// because the C library defines `errno` as a macro.)
inline i32 errno_() { return *__error(); }
/// Sets the calling thread's `errno`.
inline void set_errno(i32 code) { *__error() = code; }

/// The platform's text for `code`, from `strerror_r`.  Panics
/// "strerror_r failure" when the call fails, and through `unwrap` when the
/// text is not UTF-8.
::kelm::alloc::string::String error_string(i32 code);

}  // namespace kelm::std::sys::unix::os
