// Float inputs for the software floating-point tests, and the hardware
// oracle: the SSE unit's own instructions with the operand order fixed (a
// compiler may swap the operands of a commutative operation, which changes
// which NaN comes out).
#pragma once

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "compiler_support/oracle.hpp"

namespace kelm::test {

inline f32 hw_add(f32 a, f32 b) { asm("addss %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f64 hw_add(f64 a, f64 b) { asm("addsd %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f32 hw_sub(f32 a, f32 b) { asm("subss %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f64 hw_sub(f64 a, f64 b) { asm("subsd %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f32 hw_mul(f32 a, f32 b) { asm("mulss %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f64 hw_mul(f64 a, f64 b) { asm("mulsd %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f32 hw_div(f32 a, f32 b) { asm("divss %1, %0" : "+x"(a) : "x"(b)); return a; }
inline f64 hw_div(f64 a, f64 b) { asm("divsd %1, %0" : "+x"(a) : "x"(b)); return a; }

inline u32 bits(f32 x) { return std::bit_cast<u32>(x); }
inline u64 bits(f64 x) { return std::bit_cast<u64>(x); }
inline f32 f32_of(u32 b) { return std::bit_cast<f32>(b); }
inline f64 f64_of(u64 b) { return std::bit_cast<f64>(b); }

inline std::string show(f32 x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%08x)", double(x), bits(x));
  return buf;
}
inline std::string show(f64 x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%016llx)", x, static_cast<unsigned long long>(bits(x)));
  return buf;
}

/// Zeros, the subnormal range ends, the normal range ends, ones and their
/// neighbours, infinities, quiet and signalling NaNs with payloads, both
/// signs of each.
inline std::vector<f32> edge_f32() {
  std::vector<u32> b = {0x00000000, 0x00000001, 0x00000002, 0x007FFFFF, 0x00400000, 0x00800000, 0x00800001,
                        0x00FFFFFF, 0x3F800000, 0x3F800001, 0x3F7FFFFF, 0x3F000000, 0x40000000, 0x40400000,
                        0x4B000000, 0x4B7FFFFF, 0x4F000000, 0x5F000000, 0x7E800000, 0x7F000000, 0x7F7FFFFF,
                        0x7F7FFFFE, 0x7F800000, 0x7FC00000, 0x7FC12345, 0x7F800001, 0x7FA00000, 0x0C000000,
                        0x33800000, 0x34000000, 0x1F800000};
  std::vector<f32> out;
  for (u32 x : b) {
    out.push_back(f32_of(x));
    out.push_back(f32_of(x | 0x80000000u));
  }
  return out;
}
inline std::vector<f64> edge_f64() {
  std::vector<u64> b = {0x0000000000000000, 0x0000000000000001, 0x0000000000000002, 0x000FFFFFFFFFFFFF,
                        0x0008000000000000, 0x0010000000000000, 0x0010000000000001, 0x001FFFFFFFFFFFFF,
                        0x3FF0000000000000, 0x3FF0000000000001, 0x3FEFFFFFFFFFFFFF, 0x3FE0000000000000,
                        0x4000000000000000, 0x4008000000000000, 0x4330000000000000, 0x433FFFFFFFFFFFFF,
                        0x43E0000000000000, 0x47E0000000000000, 0x7FD0000000000000, 0x7FE0000000000000,
                        0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFE, 0x7FF0000000000000, 0x7FF8000000000000,
                        0x7FF8000000012345, 0x7FF0000000000001, 0x7FF4000000000000, 0x3CA0000000000000,
                        0x3CB0000000000000, 0x2000000000000000, 0x41E0000000000000, 0x3E70000000000000};
  std::vector<f64> out;
  for (u64 x : b) {
    out.push_back(f64_of(x));
    out.push_back(f64_of(x | 0x8000000000000000ull));
  }
  return out;
}

/// Random floats drawn to hit every region: raw bit patterns, values near
/// the subnormal range, and pairs of close magnitude (cancellation).
class FloatGen {
 public:
  explicit FloatGen(u64 seed) : rng_(seed) {}
  u32 raw32() {
    const u64 r = rng_.next();
    u32 x = u32(r);
    switch ((r >> 32) % 4) {
      case 0: x &= 0x807FFFFF; break;                                   // subnormal
      case 1: x = (x & 0x807FFFFF) | (u32((r >> 40) % 48) << 23); break;  // tiny
      default: break;
    }
    return x;
  }
  u64 raw64() {
    const u64 r = rng_.next(), s = rng_.next();
    u64 x = r;
    switch (s % 4) {
      case 0: x &= 0x800FFFFFFFFFFFFFull; break;
      case 1: x = (x & 0x800FFFFFFFFFFFFFull) | (((s >> 8) % 120) << 52); break;
      default: break;
    }
    return x;
  }
  /// A partner for `a`: unrelated, or within a few binades and sharing its
  /// leading significand bits.
  u32 near32(u32 a) {
    const u64 r = rng_.next();
    if (r % 3 == 0) return raw32();
    const u32 exp_delta = u32((r >> 8) % 5);
    const u32 b = (a & 0x7FFFFFFF) - (exp_delta << 23) + (u32(r >> 16) & 0xFFF) - 0x800;
    return (b & 0x7FFFFFFF) | (u32(r >> 40) & 1) << 31;
  }
  u64 near64(u64 a) {
    const u64 r = rng_.next();
    if (r % 3 == 0) return raw64();
    const u64 exp_delta = (r >> 8) % 5;
    const u64 b = (a & 0x7FFFFFFFFFFFFFFFull) - (exp_delta << 52) + ((r >> 16) & 0xFFFFF) - 0x80000;
    return (b & 0x7FFFFFFFFFFFFFFFull) | ((r >> 40) & 1) << 63;
  }
  Rng& rng() { return rng_; }

 private:
  Rng rng_;
};

}  // namespace kelm::test
