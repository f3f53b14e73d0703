/*
 * Renders a UTF-8 validation failure as a sentence, choosing the wording by whether the error
 * carries a length for the invalid sequence.
 */
#include "core/src/str/error.hpp"

#include "core/src/fmt/rt.hpp"

namespace kelm::core::fmt {

Result Display<str::Utf8Error>::fmt(const str::Utf8Error& e, Formatter& f) {
  if (e.error_len_.is_some()) {
    return f.write_fmt(KELM_FORMAT_ARGS("invalid utf-8 sequence of {} bytes from index {}", *e.error_len_, e.valid_up_to_));
  }
  return f.write_fmt(KELM_FORMAT_ARGS("incomplete utf-8 byte sequence from index {}", e.valid_up_to_));
}

}  // namespace kelm::core::fmt
