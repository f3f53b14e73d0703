// Float texts with long exponents (the 18-digit shortcuts) and mantissas
// that are mostly zeros: the value equals strtod/strtof's (which read any
// exponent exactly), a zero mantissa is zero with its sign whatever the
// exponent, and a text with anything after it stays an error.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "common.hpp"
#include "core/src/num/dec2flt/mod.hpp"

using kelm::core::num::dec2flt::FloatErrorKind;

namespace {

template <class F>
void check(const std::string& t, bool garbage) {
  auto got = kelm::core::str::FromStr<F>::from_str(kelm::fuzz::str(t));
  if (garbage) {
    KELM_FUZZ_CHECK(got.is_err() && got.error().kind == FloatErrorKind::Invalid, t);
    return;
  }
  KELM_FUZZ_CHECK(got.is_ok(), t);
  F want;
  if constexpr (sizeof(F) == 8)
    want = std::strtod(t.c_str(), nullptr);
  else
    want = std::strtof(t.c_str(), nullptr);
  using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
  KELM_FUZZ_CHECK(std::bit_cast<Bits>(got.value()) == std::bit_cast<Bits>(want),
                  t + ": got " + std::to_string(double(got.value())) + ", want " + std::to_string(double(want)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  std::string t;
  if (flags & 1) t += '-';
  if (flags & 2) t += '+';
  if ((flags & 3) == 3) t = t.substr(0, 1);
  // The mantissa: mostly zeros, a point somewhere, now and then a non-zero
  // digit.
  const std::string mant = in.piece();
  bool point = false;
  size_t digits = 0;
  for (unsigned char c : mant) {
    if (c % 16 == 0 && !point) {
      t += '.';
      point = true;
    } else {
      t += c % 29 == 1 ? char('1' + c % 9) : '0';
      ++digits;
    }
  }
  if (digits == 0) t += '0';
  t += (flags & 4) ? 'E' : 'e';
  if (flags & 8) t += '-';
  if (flags & 16) t += '+';
  if ((flags & 24) == 24) t.pop_back();
  // The exponent: digits, leading zeros now and then, often 18 or more.
  const std::string exp = in.piece();
  size_t exp_digits = 0;
  for (unsigned char c : exp) {
    t += char('0' + c % 10);
    ++exp_digits;
  }
  if (exp_digits == 0) t += "100000000000000000";
  const bool garbage = (flags & 32) != 0;
  if (garbage) t += in.byte() % 2 ? "x" : ".";
  check<double>(t, garbage);
  check<float>(t, garbage);
  return 0;
}
