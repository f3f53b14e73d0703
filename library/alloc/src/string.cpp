/*
 * Edits a string's byte vector while keeping it valid UTF-8. Appends and inserts make room first,
 * write the bytes, then set the new length. Growth can move the buffer, so a source lying inside
 * the same string is either found again by offset or copied beforehand.
 */
#include "alloc/src/string.hpp"

#include "core/src/char/mod.hpp"
#include "core/src/str/validations.hpp"

namespace kelm::alloc::string {

void String::clone_from(const String& source) {
  // Clearing first makes the whole capacity spare, so the buffer grows only when `source` is
  // longer than that capacity.
  vec_.clear();
  grow(source.len());
  ::std::memcpy(vec_.spare_ptr(), source.data(), source.len());
  vec_.set_len(source.len());
}

void String::push(char32_t c) {
  u8 buf[4];
  usize n = core::char_::encode_utf8(c, buf);
  push_str(Str::from_utf8_unchecked(buf, n));
}

Option<char32_t> String::pop() {
  if (vec_.is_empty()) return None;
  const u8* end = vec_.as_ptr() + vec_.len();
  // Steps `end` back to the start of the last character: for "aé", from offset 3 to 1, which
  // becomes the length.
  char32_t c = core::str::validations::next_code_point_reverse(&end);
  vec_.set_len(static_cast<usize>(end - vec_.as_ptr()));
  return c;
}

void String::truncate(usize new_len, Location loc) {
  // Lengths at or past the end return before the boundary check, so they never panic.
  if (new_len >= len()) return;
  if (!as_str().is_char_boundary(new_len))
    core::panicking::panic("assertion failed: self.is_char_boundary(new_len)", loc);
  vec_.set_len(new_len);
}

Str String::grow_for(Str s) {
  usize first = reinterpret_cast<usize>(vec_.as_ptr());
  usize from = reinterpret_cast<usize>(s.data());
  // Must be worked out before growing, while the old address still tells where `s` lies.
  bool inside = from >= first && from < first + vec_.len();
  grow(s.len());
  return inside ? Str::from_utf8_unchecked(data() + (from - first), s.len()) : s;
}

void String::insert_bytes(usize idx, Slice<const u8> bytes) {
  usize len = vec_.len();
  usize amt = bytes.len();
  usize first = reinterpret_cast<usize>(vec_.as_ptr());
  usize from = reinterpret_cast<usize>(bytes.as_ptr());
  if (amt != 0 && from >= first && from < first + len) {
    // Both growth and the shift below would move the bytes to insert: take
    // a copy of them first.
    String copy = String::from(Str::from_utf8_unchecked(bytes.as_ptr(), amt));
    insert_bytes(idx, copy.as_bytes());
    return;
  }
  grow(amt);
  // Read after `grow`, which may move the block. With `len` 5, `idx` 2 and `amt` 3, bytes 2..5
  // shift to 5..8 and the new ones fill 2..5.
  u8* p = vec_.as_ptr();
  ::std::memmove(p + idx + amt, p + idx, len - idx);
  if (amt != 0) ::std::memcpy(p + idx, bytes.as_ptr(), amt);
  vec_.set_len(len + amt);
}

void String::insert_str(usize idx, Str s, Location loc) {
  if (!as_str().is_char_boundary(idx)) core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  insert_bytes(idx, Slice<const u8>(s.as_ptr(), s.len()));
}

void String::insert(usize idx, char32_t c, Location loc) {
  if (!as_str().is_char_boundary(idx)) core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  String tmp;
  tmp.push(c);
  insert_bytes(idx, tmp.as_bytes());
}

core::fmt::Result String::write_fmt(const core::fmt::Arguments& args) {
  StringWriter w(*this);
  return core::fmt::write(w, args);
}

void String::push_fmt(const core::fmt::Arguments& args) {
  // The estimate need not be exact, as `push_str` still grows when the text runs longer.
  reserve(args.estimated_capacity());
  write_fmt(args).expect("a formatting trait implementation returned an error",
                         Location::internal_constructor("library/alloc/src/fmt", 577, 32));
}

}  // namespace kelm::alloc::string
