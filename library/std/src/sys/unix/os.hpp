// The calling thread's OS error number and its text, and the process
// environment: variables, current directory, executable, home and
// temporary directories.
#pragma once

#include <utility>

#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/primitive.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/io/error.hpp"
#include "std/src/path.hpp"
#include "std/src/sys_common/mutex.hpp"

namespace kelm::std::sys::unix::os {

/// The calling thread's `errno`.  (Spelled with a trailing underscore
/// because the C library defines `errno` as a macro.)
i32 errno_();
/// Sets the calling thread's `errno`.
void set_errno(i32 code);

/// The platform's text for `code`, from `strerror_r`.  Panics
/// "strerror_r failure" when the call fails, and through `unwrap` when the
/// text is not UTF-8.
::kelm::alloc::string::String error_string(i32 code);

}  // namespace kelm::std::sys::unix::os

// ---------------------------------------------------------------- environment
//
// Every read and write of the process environment, and each spawn that
// hands it to a child, holds `ENV_LOCK`, so no thread of this library sees
// a half-updated environment.  It is a plain mutex: none of these
// operations calls another while holding it.

namespace kelm::std::sys::unix::os {

extern ::kelm::std::sys_common::mutex::StaticMutex ENV_LOCK;
/// Takes `ENV_LOCK`; the guard releases it.
::kelm::std::sys_common::mutex::StaticMutexGuard env_lock();

/// One variable of the environment.
using EnvPair = ::std::pair<::kelm::std::ffi::OsString, ::kelm::std::ffi::OsString>;

/// The variables in the order of the environment array, copied under the
/// lock.  An entry is split at its first "=" from the second byte on (a
/// name may begin with "="); an empty entry, or one without such a "=", is
/// left out.
::kelm::alloc::vec::Vec<EnvPair> env();
/// The split of one entry, as `env` makes it; none for a skipped entry.
Option<EnvPair> parse_env_entry(Slice<const u8> entry);

/// The value of `key`, none when unset; `InvalidInput` "data provided
/// contains a nul byte" when the key holds a NUL (no call is made).
::kelm::std::io::Result<Option<::kelm::std::ffi::OsString>> getenv(::kelm::std::ffi::OsStr key);
/// `setenv(key, value, 1)`: the conversion's error, or the platform's
/// refusal (an empty key, a key with "=") as its OS error.
::kelm::std::io::Result<Unit> setenv(::kelm::std::ffi::OsStr key, ::kelm::std::ffi::OsStr value);
/// `unsetenv(key)`, failing as `setenv`.
::kelm::std::io::Result<Unit> unsetenv(::kelm::std::ffi::OsStr key);

/// The current directory, through a buffer of 512 bytes that grows while
/// `getcwd` says it is too small (ERANGE).
::kelm::std::io::Result<::kelm::std::path::PathBuf> getcwd();
/// `chdir`, no retry.
::kelm::std::io::Result<Unit> chdir(::kelm::std::path::Path p);
/// The executable's path exactly as the platform reports it (not made
/// canonical).
::kelm::std::io::Result<::kelm::std::path::PathBuf> current_exe();
/// `HOME` when set (even empty), else the password database's entry for
/// the real user; none when neither gives one.
Option<::kelm::std::path::PathBuf> home_dir();
/// `TMPDIR` when set (even empty), else "/tmp".
::kelm::std::path::PathBuf temp_dir();

/// Ends the process through the C library's `exit` (its exit handlers run).
[[noreturn]] void exit(i32 code);

}  // namespace kelm::std::sys::unix::os
