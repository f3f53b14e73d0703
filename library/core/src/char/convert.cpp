/*
 * Parses a character by decoding one and checking that the string ends there.
 */
#include "core/src/char/convert.hpp"

#include "core/src/str/validations.hpp"

namespace kelm::core::str {

result::Result<char32_t, char_::ParseCharError> FromStr<char32_t>::from_str(Str s) {
  if (s.is_empty()) return result::Err(char_::ParseCharError{char_::CharErrorKind::EmptyString});
  const u8* p = s.as_ptr();
  char32_t c = validations::next_code_point(&p);
  // For "ab", `p` stops one byte before the end, giving `TooManyChars`.
  if (p != s.as_ptr() + s.len()) return result::Err(char_::ParseCharError{char_::CharErrorKind::TooManyChars});
  return result::Ok(c);
}

}  // namespace kelm::core::str
