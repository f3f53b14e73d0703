/*
 * Chooses the scheme for a symbol and puts the printed form together. `demangle` cuts the LLVM
 * suffix, tries the legacy scheme and then v0, and judges the text the scheme left over. The style
 * it records decides at print time which scheme's `display` runs, with the kept suffix written
 * after the path.
 */
#include "demangle/src/lib.hpp"

#include "core/src/fmt/builders.hpp"

namespace kelm::demangle {

namespace {

// Finds `needle` in `hay`; returns its position or `hay.len()`.
usize find(Str hay, Str needle) {
  if (needle.len() > hay.len()) return hay.len();
  for (usize i = 0; i + needle.len() <= hay.len(); ++i)
    if (::std::memcmp(hay.data() + i, needle.data(), needle.len()) == 0) return i;
  return hay.len();
}

// True for empty text, so a bare ".llvm." at the end is cut too.
bool all_of(Str s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

}  // namespace

Demangle demangle(Str s) {
  // The optimiser's ".llvm.<hex>" suffix names a copy of the same function.
  const usize llvm = find(s, ".llvm.");
  // The 6 skips ".llvm." itself. ".llvm.1A2B" is cut, while a tail with lower-case digits stays
  // and may become the suffix below.
  if (llvm != s.len() &&
      all_of(s.slice_unchecked(llvm + 6, s.len()),
             [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '@'; })) {
    s = s.slice_unchecked(0, llvm);
  }

  Demangle d;
  d.original_ = s;
  Str rest;
  if (auto l = legacy::demangle(s); l.is_ok()) {
    d.style_ = Style::Legacy;
    d.legacy_ = l.value().demangle;
    rest = l.value().rest;
  } else if (auto v = v0::demangle(s); v.is_ok()) {
    d.style_ = Style::V0;
    d.v0_ = v.value().demangle;
    rest = v.value().rest;
  }
  // When neither scheme matched, `rest` is still empty and the style stays `None`.
  if (!rest.is_empty()) {
    if (rest.data()[0] == '.' && all_of(rest, [](char c) { return c >= 33 && c <= 126; })) {
      d.suffix_ = rest;
    } else {
      // Unexpected trailing text means the match was accidental, so the whole symbol displays
      // unchanged. The scheme's fields may stay filled; `fmt` ignores them for this style.
      d.style_ = Style::None;
    }
  }
  return d;
}

::kelm::core::result::Result<Demangle, TryDemangleError> try_demangle(Str s) {
  Demangle d = demangle(s);
  if (d.style() == Style::None) return Err(TryDemangleError{unit});
  return Ok(d);
}

core::fmt::Result Demangle::fmt(core::fmt::Formatter& f) const {
  const bool alternate = f.alternate();
  switch (style_) {
    case Style::None: return f.write_str(original_);
    case Style::Legacy: KELM_TRY(legacy::display(legacy_, f, alternate)); break;
    case Style::V0: KELM_TRY(v0::display(v0_, f, alternate)); break;
  }
  return f.write_str(suffix_);
}

}  // namespace kelm::demangle

namespace kelm::core::fmt {
Result Debug<::kelm::demangle::TryDemangleError>::fmt(const ::kelm::demangle::TryDemangleError& e, Formatter& f) {
  return f.debug_struct("TryDemangleError").field("_priv", e._priv).finish();
}
}  // namespace kelm::core::fmt
