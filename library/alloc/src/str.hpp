// The text operations that allocate: case conversion, repetition,
// `clone_into`, in-place ASCII case changes of a `String`, and owned
// strings as search patterns.
#pragma once

#include "alloc/src/string.hpp"
#include "core/src/str/split.hpp"

namespace kelm::alloc::str {

/// A new string with every character lower-cased; a capital sigma becomes
/// final ς when a cased character (skipping case-ignorable ones) precedes
/// it and none follows, else σ.
String to_lowercase(Str s);
/// A new string with every character upper-cased (no contextual rules).
String to_uppercase(Str s);
/// `s` repeated `n` times; panics "capacity overflow" when the length overflows.
String repeat(Str s, usize n);
/// Makes `target` a copy of `s`, reusing its buffer.
void clone_into(Str s, String& target);
/// `s.to_owned()`: a new string with a copy of `s`.
inline String to_owned(Str s) { return String::from(s); }
/// ASCII letters of `s` changed in place; other bytes stay.
void make_ascii_lowercase(String& s);
void make_ascii_uppercase(String& s);

}  // namespace kelm::alloc::str

namespace kelm::core::str::pattern {
/// A borrowed owned string searches like its text.
template <>
struct Pattern<::kelm::alloc::string::String> {
  using Searcher = StrSearcher;
  static Searcher into_searcher(const ::kelm::alloc::string::String& s, Str h) { return StrSearcher(h, s.as_str()); }
};
}  // namespace kelm::core::str::pattern
