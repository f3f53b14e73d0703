// Symbol demangling: turns a linker symbol of the language's two mangling
// schemes back into the readable path.
//
//   auto d = demangle("_ZN4core3fmt5write17h0123456789abcdefE");
//   KELM_FORMAT("{}", d)   == "::kelm::core::fmt::write::h0123456789abcdef"
//   KELM_FORMAT("{:#}", d) == "::kelm::core::fmt::write"
//
// A `Demangle` borrows the text it was made from: the text must outlive it.
// Nothing here allocates or panics; malformed symbols either are not
// recognised (shown unchanged) or print "?" at the first malformed point.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::demangle {

namespace legacy {
/// A recognised legacy symbol: the text after the prefix (elements up to
/// and including the closing "E") and the number of path elements.
struct Demangle {
  Str inner;
  usize elements;
};
struct Parsed {
  Demangle demangle;
  Str rest;
};
/// Recognises the legacy scheme; the rest after the closing "E" is returned.
::kelm::core::result::Result<Parsed, Unit> demangle(Str s);
/// Writes the path; `alternate` drops a trailing hash element.
::kelm::core::fmt::Result display(const Demangle& d, ::kelm::core::fmt::Formatter& f, bool alternate);
}  // namespace legacy

namespace v0 {
/// A recognised v0 symbol: the text after the prefix, without the rest.
struct Demangle {
  Str inner;
};
struct Parsed {
  Demangle demangle;
  Str rest;
};
/// Recognises the v0 scheme (one path, optionally the instantiating
/// library's path); the unparsed rest is returned.
::kelm::core::result::Result<Parsed, Unit> demangle(Str s);
/// Writes the path in value position; `alternate` drops disambiguators and
/// constant types.
::kelm::core::fmt::Result display(const Demangle& d, ::kelm::core::fmt::Formatter& f, bool alternate);
}  // namespace v0

enum class Style : u8 { None, Legacy, V0 };

class Demangle {
 public:
  /// The input text, after a cut ".llvm." suffix.
  Str as_str() const { return original_; }
  Style style() const { return style_; }
  /// The printable compiler suffix (".cold", ".constprop.0"...), or "".
  Str suffix() const { return suffix_; }
  ::kelm::core::fmt::Result fmt(::kelm::core::fmt::Formatter& f) const;

 private:
  friend Demangle demangle(Str s);
  Style style_ = Style::None;
  legacy::Demangle legacy_{};
  v0::Demangle v0_{};
  Str original_;
  Str suffix_;
};

struct TryDemangleError {
  Unit _priv;
};

/// Always succeeds: an unrecognised symbol displays unchanged.
Demangle demangle(Str s);
/// The demangled form only when a scheme was recognised.
::kelm::core::result::Result<Demangle, TryDemangleError> try_demangle(Str s);

}  // namespace kelm::demangle

namespace kelm::core::fmt {
template <>
struct Display<::kelm::demangle::Demangle> {
  static Result fmt(const ::kelm::demangle::Demangle& d, Formatter& f) { return d.fmt(f); }
};
template <>
struct Debug<::kelm::demangle::Demangle> : Display<::kelm::demangle::Demangle> {};
template <>
struct Display<::kelm::demangle::TryDemangleError> {
  static Result fmt(const ::kelm::demangle::TryDemangleError&, Formatter& f) {
    return f.pad("unrecognized mangling scheme");
  }
};
template <>
struct Debug<::kelm::demangle::TryDemangleError> {
  static Result fmt(const ::kelm::demangle::TryDemangleError& e, Formatter& f);
};
}  // namespace kelm::core::fmt
