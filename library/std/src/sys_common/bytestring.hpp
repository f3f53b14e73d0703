// The debug form of byte strings (OS strings and paths): quoted, valid UTF-8
// runs with `char` debug escapes, each byte of a broken sequence as \xNN with
// upper-case hexadecimal digits.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::std::sys_common::bytestring {

/// Writes the debug form of `bytes`; fails only when the formatter does.
::kelm::core::fmt::Result debug_fmt_bytestring(::kelm::core::slice::Slice<const u8> bytes,
                                               ::kelm::core::fmt::Formatter& f);

}  // namespace kelm::std::sys_common::bytestring
