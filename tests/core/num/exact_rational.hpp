// An independent exact check for the float tests: whether m * 2^e equals
// d * 10^p / 2 for integers m, d, e and p, in plain vector arithmetic.
#pragma once

#include <cstdint>
#include <vector>

namespace kelm::test {

class WideUnsigned {
 public:
  explicit WideUnsigned(unsigned __int128 v) {
    while (v) {
      limbs_.push_back(std::uint32_t(v));
      v >>= 32;
    }
  }
  void mul(std::uint32_t f) {
    std::uint64_t carry = 0;
    for (auto& l : limbs_) {
      std::uint64_t t = std::uint64_t(l) * f + carry;
      l = std::uint32_t(t);
      carry = t >> 32;
    }
    if (carry) limbs_.push_back(std::uint32_t(carry));
  }
  void shl(unsigned bits) {
    while (bits >= 32) {
      limbs_.insert(limbs_.begin(), 0);
      bits -= 32;
    }
    if (bits) mul(std::uint32_t(1) << bits);
  }
  bool operator==(const WideUnsigned& o) const {
    auto a = trimmed(), b = o.trimmed();
    return a == b;
  }

 private:
  std::vector<std::uint32_t> trimmed() const {
    auto v = limbs_;
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
  }
  std::vector<std::uint32_t> limbs_;
};

/// m * 2^e == d * 10^p / 2, exactly.
inline bool equals_half_decimal(std::uint64_t m, int e, unsigned __int128 d, int p) {
  // 2 * m * 2^e * 10^max(-p,0) == d * 10^max(p,0), both scaled to integers.
  WideUnsigned lhs(m), rhs(d);
  int lhs2 = e + 1, rhs2 = 0;
  for (int i = 0; i < (p < 0 ? -p : 0); ++i) lhs.mul(10);
  for (int i = 0; i < (p > 0 ? p : 0); ++i) rhs.mul(10);
  if (lhs2 >= rhs2)
    lhs.shl(unsigned(lhs2 - rhs2));
  else
    rhs.shl(unsigned(rhs2 - lhs2));
  return lhs == rhs;
}

}  // namespace kelm::test
