// The raw standard-error writer: unbuffered, unlocked `write` calls on
// descriptor 2.  The runtime's last words (panic messages, fatal errors, the
// allocation-failure message) go through it.
#pragma once

#include "core/src/fmt/mod.hpp"

namespace kelm::std::sys::unix::stdio {

/// Writes all of `bytes` to descriptor `fd`, retrying interrupted and
/// partial writes; a closed descriptor (EBADF) counts as success.  Returns
/// false on any other error.
bool write_all_raw(int fd, const void* bytes, usize len);

/// A formatting sink over descriptor 2.  A write error is reported as
/// `fmt::Error`; the callers ignore it.
class PanicOutput final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(Str s) override;
};

}  // namespace kelm::std::sys::unix::stdio
