// Fixed-capacity unsigned big integers for exact float conversion.
//
// `BigNum<D, N>` holds N little-endian digits of type D and a `size`, an
// upper bound on the number of digits in use: every digit at or above `size`
// is zero, digits below it may be zero too (subtraction and division never
// shrink it).  Nothing allocates; every caller keeps within the capacity by
// construction, so running out of digits is a panic, not an error.
//
// `Big32x40` (1280 bits) serves digit generation and the parsing building
// blocks; `tests::Big8x3` is a tiny instantiation whose overflow behaviour
// is easy to reach.
#pragma once

#include <type_traits>

#include "core/src/macros.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::num::bignum {

/// Double-width arithmetic on one digit.
template <class D>
struct FullOps {
  static_assert(::std::is_same_v<D, u8> || ::std::is_same_v<D, u16> || ::std::is_same_v<D, u32>);
  using Wide = ::std::conditional_t<sizeof(D) == 1, u16, ::std::conditional_t<sizeof(D) == 2, u32, u64>>;
  static constexpr u32 BITS = sizeof(D) * 8;

  struct Sum {
    bool carry;
    D value;
  };
  struct Wide2 {
    D high;  // also the quotient of `full_div_rem`
    D low;   // also the remainder
  };

  /// (carry out, a + b + carry mod 2^w).
  static constexpr Sum full_add(D a, D b, bool carry) {
    Wide s = Wide(a) + Wide(b) + Wide(carry);
    return {(s >> BITS) != 0, D(s)};
  }
  /// (high, low) of a * b + carry.
  static constexpr Wide2 full_mul(D a, D b, D carry) {
    Wide p = Wide(a) * Wide(b) + Wide(carry);
    return {D(p >> BITS), D(p)};
  }
  /// (high, low) of a * b + c + carry; never overflows the double width.
  static constexpr Wide2 full_mul_add(D a, D b, D c, D carry) {
    Wide p = Wide(a) * Wide(b) + Wide(c) + Wide(carry);
    return {D(p >> BITS), D(p)};
  }
  /// (quotient, remainder) of (borrow << w | a) / b; panics "attempt to
  /// divide by zero" when b is 0.  borrow < b keeps the quotient in a digit.
  static Wide2 full_div_rem(D a, D b, D borrow) {
    if (b == 0) [[unlikely]]
      panicking::panic("attempt to divide by zero");
    Wide n = (Wide(borrow) << BITS) | Wide(a);
    return {D(n / b), D(n % b)};
  }
};

/// An unsigned integer of N digits of type D.  Operations that change the
/// value return the object itself so calls chain.
template <class D, usize N>
class BigNum {
  using Ops = FullOps<D>;
  static constexpr u32 DIGIT_BITS = Ops::BITS;

 public:
  static constexpr usize CAPACITY = N;

  usize size;
  D base[N];

  constexpr BigNum() : size(0), base{} {}

  /// `size` 1, base[0] = v (also for v = 0).
  static constexpr BigNum from_small(D v) {
    BigNum r;
    r.base[0] = v;
    r.size = 1;
    return r;
  }
  /// v split into digits from the low end; `size` is the number needed
  /// (0 for v = 0).  Panics with the bounds message if v does not fit.
  static BigNum from_u64(u64 v) {
    BigNum r;
    usize sz = 0;
    while (v > 0) {
      r.at(sz) = D(v);
      if constexpr (DIGIT_BITS < 64) v >>= DIGIT_BITS;
      ++sz;
    }
    r.size = sz;
    return r;
  }

  /// The digits base[0..size].
  Slice<const D> digits() const { return Slice<const D>(base, size); }

  /// Bit i of the whole array; i at or above N * w panics with the bounds
  /// message (index i / w, length N).
  bool get_bit(usize i) const {
    usize d = i / DIGIT_BITS;
    if (d >= N) [[unlikely]]
      panicking::panic_bounds_check(d, N);
    return (base[d] >> (i % DIGIT_BITS)) & 1;
  }

  /// True when every digit below `size` is zero.
  bool is_zero() const {
    for (usize i = 0; i < size; ++i)
      if (base[i] != 0) return false;
    return true;
  }

  /// 0 for zero, else the position of the highest set bit plus one.
  usize bit_length() const {
    usize i = size;
    while (i > 0 && base[i - 1] == 0) --i;
    if (i == 0) return 0;
    D top = base[i - 1];
    usize bits = DIGIT_BITS;
    while (((top >> (bits - 1)) & 1) == 0) --bits;
    return (i - 1) * DIGIT_BITS + bits;
  }

  /// self += other.  Panics with the bounds message on overflow of the capacity.
  BigNum& add(const BigNum& other) {
    usize sz = size > other.size ? size : other.size;
    bool carry = false;
    for (usize i = 0; i < sz; ++i) {
      auto s = Ops::full_add(base[i], other.base[i], carry);
      base[i] = s.value;
      carry = s.carry;
    }
    if (carry) {
      at(sz) = 1;
      ++sz;
    }
    size = sz;
    return *this;
  }

  /// self += v.
  BigNum& add_small(D v) {
    auto s = Ops::full_add(base[0], v, false);
    base[0] = s.value;
    usize i = 1;
    while (s.carry) {
      s = Ops::full_add(at(i), 0, true);
      base[i] = s.value;
      ++i;
    }
    if (i > size) size = i;
    return *this;
  }

  /// self -= other; panics "assertion failed: noborrow" if other > self.
  BigNum& sub(const BigNum& other) {
    usize sz = size > other.size ? size : other.size;
    bool noborrow = true;
    for (usize i = 0; i < sz; ++i) {
      auto s = Ops::full_add(base[i], D(~other.base[i]), noborrow);
      base[i] = s.value;
      noborrow = s.carry;
    }
    if (!noborrow) [[unlikely]]
      panicking::panic("assertion failed: noborrow");
    size = sz;
    return *this;
  }

  /// self *= v.
  BigNum& mul_small(D v) {
    D carry = 0;
    for (usize i = 0; i < size; ++i) {
      auto p = Ops::full_mul(base[i], v, carry);
      base[i] = p.low;
      carry = p.high;
    }
    if (carry > 0) {
      at(size) = carry;
      ++size;
    }
    return *this;
  }

  /// self *= 2^bits; panics "assertion failed: digits < 40" (the capacity)
  /// when bits spans the whole capacity, or with the bounds message when the
  /// result does not fit.
  BigNum& mul_pow2(usize bits) {
    usize digits = bits / DIGIT_BITS;
    u32 rem = bits % DIGIT_BITS;
    if (digits >= N) [[unlikely]]
      fail_mul_pow2();
    for (usize i = size; i > 0; --i) at(i - 1 + digits) = base[i - 1];
    for (usize i = 0; i < digits; ++i) base[i] = 0;
    usize sz = size + digits;
    if (rem > 0 && sz > 0) {
      usize last = sz;
      D overflow = D(base[last - 1] >> (DIGIT_BITS - rem));
      if (overflow > 0) {
        at(last) = overflow;
        ++sz;
      }
      for (usize i = last - 1; i > digits; --i) base[i] = D((base[i] << rem) | (base[i - 1] >> (DIGIT_BITS - rem)));
      base[digits] = D(base[digits] << rem);
    }
    size = sz;
    return *this;
  }

  /// self *= 5^e, by the largest power of 5 that fits a digit at a time.
  BigNum& mul_pow5(usize e) {
    constexpr D largest = largest_pow5();
    constexpr usize largest_e = largest_pow5_exp();
    while (e >= largest_e) {
      mul_small(largest);
      e -= largest_e;
    }
    D rest = 1;
    for (usize i = 0; i < e; ++i) rest = D(rest * 5);
    mul_small(rest);
    return *this;
  }

  /// self *= the number spelled by `other` (little-endian digits).
  BigNum& mul_digits(Slice<const D> other) {
    D ret[N] = {};
    usize retsz;
    if (size < other.len())
      retsz = mul_inner(ret, Slice<const D>(base, size), other);
    else
      retsz = mul_inner(ret, other, Slice<const D>(base, size));
    for (usize i = 0; i < N; ++i) base[i] = ret[i];
    size = retsz;
    return *this;
  }

  /// self /= v in place; returns the remainder.  Panics "assertion failed:
  /// other > 0" when v is 0.  `size` is unchanged.
  D div_rem_small(D v) {
    if (v == 0) [[unlikely]]
      panicking::panic("assertion failed: other > 0");
    D rem = 0;
    for (usize i = size; i > 0; --i) {
      auto qr = Ops::full_div_rem(base[i - 1], v, rem);
      base[i - 1] = qr.high;
      rem = qr.low;
    }
    return rem;
  }

  /// q = self / d and r = self mod d by binary long division; self is
  /// unchanged.  Panics "assertion failed: !d.is_zero()" when d is zero.
  void div_rem(const BigNum& d, BigNum& q, BigNum& r) const {
    if (d.is_zero()) [[unlikely]]
      panicking::panic("assertion failed: !d.is_zero()");
    for (usize i = 0; i < N; ++i) {
      q.base[i] = 0;
      r.base[i] = 0;
    }
    r.size = d.size;
    q.size = 1;
    bool q_is_zero = true;
    for (usize i = bit_length(); i > 0; --i) {
      usize bit = i - 1;
      r.mul_pow2(1);
      r.base[0] |= D(get_bit(bit));
      if (!(r < d)) {
        r.sub(d);
        usize digit = bit / DIGIT_BITS;
        if (q_is_zero) {
          q.size = digit + 1;
          q_is_zero = false;
        }
        q.base[digit] |= D(D(1) << (bit % DIGIT_BITS));
      }
    }
  }

  /// All N digits equal; sizes are not compared.
  friend bool operator==(const BigNum& a, const BigNum& b) {
    for (usize i = 0; i < N; ++i)
      if (a.base[i] != b.base[i]) return false;
    return true;
  }
  /// -1, 0 or 1: digits compared from the larger size down.
  friend int compare(const BigNum& a, const BigNum& b) {
    usize sz = a.size > b.size ? a.size : b.size;
    for (usize i = sz; i > 0; --i) {
      if (a.base[i - 1] != b.base[i - 1]) return a.base[i - 1] < b.base[i - 1] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator<(const BigNum& a, const BigNum& b) { return compare(a, b) < 0; }
  friend bool operator<=(const BigNum& a, const BigNum& b) { return compare(a, b) <= 0; }
  friend bool operator>(const BigNum& a, const BigNum& b) { return compare(a, b) > 0; }
  friend bool operator>=(const BigNum& a, const BigNum& b) { return compare(a, b) >= 0; }

 private:
  // Checked access for the writes that may run past the capacity.
  D& at(usize i) {
    if (i >= N) [[unlikely]]
      panicking::panic_bounds_check(i, N);
    return base[i];
  }

  struct CapacityText {
    char text[40];
    usize len;
  };
  // "assertion failed: digits < N" with this instantiation's capacity.
  static constexpr CapacityText capacity_text() {
    CapacityText t{};
    const char prefix[] = "assertion failed: digits < ";
    for (usize i = 0; i + 1 < sizeof(prefix); ++i) t.text[t.len++] = prefix[i];
    char digits[20];
    usize n = 0;
    for (usize v = N; v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    while (n > 0) t.text[t.len++] = digits[--n];
    return t;
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void fail_mul_pow2() {
    static constexpr CapacityText t = capacity_text();
    panicking::panic(Str::from_utf8_unchecked(t.text, t.len));
  }

  static constexpr D largest_pow5() {
    D p = 1;
    while (Wide(p) * 5 <= Wide(D(~D(0)))) p = D(p * 5);
    return p;
  }
  static constexpr usize largest_pow5_exp() {
    usize e = 0;
    for (D p = largest_pow5(); p > 1; p = D(p / 5)) ++e;
    return e;
  }
  using Wide = typename Ops::Wide;

  // Schoolbook product of aa (the outer, shorter operand) and bb into ret.
  static usize mul_inner(D (&ret)[N], Slice<const D> aa, Slice<const D> bb) {
    usize retsz = 0;
    for (usize i = 0; i < aa.len(); ++i) {
      D a = aa.as_ptr()[i];
      if (a == 0) continue;
      usize sz = bb.len();
      D carry = 0;
      for (usize j = 0; j < bb.len(); ++j) {
        if (i + j >= N) [[unlikely]]
          panicking::panic_bounds_check(i + j, N);
        auto p = Ops::full_mul_add(a, bb.as_ptr()[j], ret[i + j], carry);
        ret[i + j] = p.low;
        carry = p.high;
      }
      if (carry > 0) {
        if (i + sz >= N) [[unlikely]]
          panicking::panic_bounds_check(i + sz, N);
        ret[i + sz] = carry;
        ++sz;
      }
      if (retsz < i + sz) retsz = i + sz;
    }
    return retsz;
  }
};

/// The big integer of exact float conversion: 40 digits of 32 bits.
using Big32x40 = BigNum<u32, 40>;

namespace tests {
/// Three 8-bit digits: the same operations with a capacity small enough to overflow in tests.
using Big8x3 = BigNum<u8, 3>;
}  // namespace tests

/// Writes the `Debug` form: the top digit as 0x..., then each lower digit
/// as _ and zero-padded hexadecimal.
::kelm::core::fmt::Result debug_digits(Slice<const u32> digits, u32 digit_bits, ::kelm::core::fmt::Formatter& f);

extern template class BigNum<u32, 40>;
extern template class BigNum<u8, 3>;

}  // namespace kelm::core::num::bignum

namespace kelm::core::fmt {
template <class D, usize N>
struct Debug<::kelm::core::num::bignum::BigNum<D, N>> {
  static Result fmt(const ::kelm::core::num::bignum::BigNum<D, N>& b, Formatter& f) {
    usize sz = b.size == 0 ? 1 : b.size;
    u32 widened[N];
    for (usize i = 0; i < sz; ++i) widened[i] = b.base[i];
    return ::kelm::core::num::bignum::debug_digits(Slice<const u32>(widened, sz), sizeof(D) * 8, f);
  }
};
}  // namespace kelm::core::fmt
