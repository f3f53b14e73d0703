// Integer parsing in every width and radix against a plain reference: the
// value, or the error of the first offending byte.

#include "common.hpp"
#include "core/src/num/mod.hpp"

using kelm::Str;
using kelm::u32;
using kelm::core::num::IntErrorKind;
using kelm::fuzz::hex;
using u128 = unsigned __int128;

namespace {

struct Expected {
  bool ok;
  IntErrorKind kind;
  u128 magnitude;
  bool negative;
};

// Left to right over the digits, the magnitude against the type's bound
// (its maximum, or the magnitude of its minimum when negative).
// (The standard traits do not know the 128-bit types in strict C++.)
template <class T>
constexpr bool is_signed = T(-1) < T(0);
template <class T>
constexpr u128 max_of() {
  constexpr unsigned bits = sizeof(T) * 8 - (is_signed<T> ? 1 : 0);
  return bits == 128 ? ~u128(0) : (u128(1) << bits) - 1;
}

template <class T>
Expected reference(const std::string& s, u32 radix) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (is_signed<T> && s[0] == '-'))) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return {false, IntErrorKind::Empty, 0, false};
  const u128 bound = negative ? max_of<T>() + 1 : max_of<T>();
  const IntErrorKind too_big = negative ? IntErrorKind::Underflow : IntErrorKind::Overflow;
  u128 mag = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    u32 d;
    if (c >= '0' && c <= '9')
      d = u32(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = u32(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      d = u32(c - 'A' + 10);
    else
      d = 99;
    if (d >= radix) return {false, IntErrorKind::InvalidDigit, 0, false};
    if (mag > (bound - d) / radix) return {false, too_big, 0, false};
    mag = mag * radix + d;
  }
  return {true, IntErrorKind::Empty, mag, negative};
}

template <class T>
void check(const std::string& s, u32 radix, bool via_from_str) {
  Str text = kelm::fuzz::str(s);
  auto got = via_from_str ? kelm::core::str::FromStr<T>::from_str(text) : kelm::core::num::from_str_radix<T>(text, radix);
  Expected want = reference<T>(s, radix);
  std::string what = "radix " + std::to_string(radix) + " size " + std::to_string(sizeof(T)) +
                     (is_signed<T> ? " signed: " : " unsigned: ") + hex(s);
  KELM_FUZZ_CHECK(got.is_ok() == want.ok, what);
  if (!want.ok) {
    KELM_FUZZ_CHECK(got.error().kind() == want.kind, what);
    return;
  }
  u128 mag = want.magnitude;
  T expect = want.negative ? T(u128(0) - mag) : T(mag);
  KELM_FUZZ_CHECK(got.value() == expect, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint8_t type = in.byte();
  const uint8_t r = in.byte();
  // Radix 10 through FromStr (its own faster parser) half of the time.
  const bool via_from_str = (r & 0x80) != 0;
  const u32 radix = via_from_str ? 10 : 2 + (r & 0x7F) % 35;
  const std::string s = in.rest();
  switch (type % 12) {
    case 0: check<kelm::i8>(s, radix, via_from_str); break;
    case 1: check<kelm::i16>(s, radix, via_from_str); break;
    case 2: check<kelm::i32>(s, radix, via_from_str); break;
    case 3: check<kelm::i64>(s, radix, via_from_str); break;
    case 4: check<kelm::i128>(s, radix, via_from_str); break;
    case 5: check<kelm::isize>(s, radix, via_from_str); break;
    case 6: check<kelm::u8>(s, radix, via_from_str); break;
    case 7: check<kelm::u16>(s, radix, via_from_str); break;
    case 8: check<kelm::u32>(s, radix, via_from_str); break;
    case 9: check<kelm::u64>(s, radix, via_from_str); break;
    case 10: check<kelm::u128>(s, radix, via_from_str); break;
    default: check<kelm::usize>(s, radix, via_from_str); break;
  }
  return 0;
}
