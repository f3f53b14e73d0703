#include "alloc/src/str.hpp"

#include "core/src/ascii.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/str/validations.hpp"
#include "core/src/unicode/mod.hpp"

namespace kelm::alloc::str {

namespace {
using core::str::validations::next_code_point;
using core::str::validations::next_code_point_reverse;

// The first result is always there (U+0000 maps to itself); a NUL after it
// ends the mapping.
void push_mapped(String& out, const core::unicode::unicode_data::conversions::Mapped& m) {
  out.push(m.chars[0]);
  for (usize i = 1; i < 3 && m.chars[i] != 0; ++i) out.push(m.chars[i]);
}

/// Whether the capital sigma at byte `i` of `s` ends a word: a cased
/// character before it and none after it, case-ignorable ones skipped.
bool is_final_sigma(Str s, usize i) {
  const u8* begin = s.as_ptr();
  const u8* p = begin + i;
  bool cased_before = false;
  while (p > begin) {
    char32_t c = next_code_point_reverse(&p);
    if (!core::unicode::is_case_ignorable(c)) {
      cased_before = core::unicode::is_cased(c);
      break;
    }
  }
  if (!cased_before) return false;
  const u8* q = begin + i + 2;  // U+03A3 takes two bytes
  const u8* end = begin + s.len();
  while (q < end) {
    char32_t c = next_code_point(&q);
    if (!core::unicode::is_case_ignorable(c)) return !core::unicode::is_cased(c);
  }
  return true;
}
}  // namespace

String to_lowercase(Str s) {
  String out = String::with_capacity(s.len());
  const u8* begin = s.as_ptr();
  const u8* p = begin;
  const u8* end = begin + s.len();
  while (p < end) {
    usize at = static_cast<usize>(p - begin);
    char32_t c = next_code_point(&p);
    if (c == 0x3A3) {
      out.push(is_final_sigma(s, at) ? 0x3C2 : 0x3C3);
    } else {
      push_mapped(out, core::unicode::unicode_data::conversions::to_lower(c));
    }
  }
  return out;
}

String to_uppercase(Str s) {
  String out = String::with_capacity(s.len());
  const u8* p = s.as_ptr();
  const u8* end = p + s.len();
  while (p < end) push_mapped(out, core::unicode::unicode_data::conversions::to_upper(next_code_point(&p)));
  return out;
}

String repeat(Str s, usize n) {
  usize total;
  if (__builtin_mul_overflow(s.len(), n, &total)) raw_vec::capacity_overflow();
  String out = String::with_capacity(total);
  if (total == 0) return out;
  Vec<u8>& v = out.as_mut_vec();
  // Copy once, then double the copied prefix until the rest fits.
  ::std::memcpy(v.spare_ptr(), s.data(), s.len());
  usize len = s.len();
  while (len <= total / 2) {
    ::std::memcpy(v.as_ptr() + len, v.as_ptr(), len);
    len *= 2;
  }
  ::std::memcpy(v.as_ptr() + len, v.as_ptr(), total - len);
  v.set_len(total);
  return out;
}

void clone_into(Str s, String& target) {
  Vec<u8>& v = target.as_mut_vec();
  usize keep = v.len() < s.len() ? v.len() : s.len();
  v.truncate(keep);
  if (keep != 0) ::std::memcpy(v.as_ptr(), s.data(), keep);
  v.extend_from_slice(Slice<const u8>(s.as_ptr() + keep, s.len() - keep));
}

void make_ascii_lowercase(String& s) {
  Vec<u8>& v = s.as_mut_vec();
  core::ascii::make_ascii_lowercase(v.as_ptr(), v.len());
}
void make_ascii_uppercase(String& s) {
  Vec<u8>& v = s.as_mut_vec();
  core::ascii::make_ascii_uppercase(v.as_ptr(), v.len());
}

}  // namespace kelm::alloc::str
