// A file name as a platform gives it: bytes here, 16-bit units on
// platforms with wide file names (never produced on this one).
#pragma once

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::backtrace {

class BytesOrWideString {
 public:
  enum class Kind : u8 { Bytes, Wide };
  static BytesOrWideString bytes(::kelm::core::slice::Slice<const u8> b) { return BytesOrWideString(Kind::Bytes, b, {}); }
  static BytesOrWideString wide(::kelm::core::slice::Slice<const u16> w) { return BytesOrWideString(Kind::Wide, {}, w); }
  Kind kind() const { return kind_; }
  ::kelm::core::slice::Slice<const u8> as_bytes() const { return bytes_; }
  ::kelm::core::slice::Slice<const u16> as_wide() const { return wide_; }

 private:
  BytesOrWideString(Kind k, ::kelm::core::slice::Slice<const u8> b, ::kelm::core::slice::Slice<const u16> w)
      : kind_(k), bytes_(b), wide_(w) {}
  Kind kind_;
  ::kelm::core::slice::Slice<const u8> bytes_;
  ::kelm::core::slice::Slice<const u16> wide_;
};

}  // namespace kelm::backtrace

namespace kelm::core::fmt {
/// A tuple named "Bytes" or "Wide" around the units.
template <>
struct Debug<::kelm::backtrace::BytesOrWideString> {
  static Result fmt(const ::kelm::backtrace::BytesOrWideString& s, Formatter& f) {
    if (s.kind() == ::kelm::backtrace::BytesOrWideString::Kind::Bytes)
      return f.debug_tuple("Bytes").field(s.as_bytes()).finish();
    return f.debug_tuple("Wide").field(s.as_wide()).finish();
  }
};
}  // namespace kelm::core::fmt
