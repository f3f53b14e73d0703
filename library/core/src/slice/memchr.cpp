#include "core/src/slice/memchr.hpp"

#include <emmintrin.h>
#include <immintrin.h>

#include <atomic>

#include "cpu_features/src/lib.hpp"

// The over-reads described in the header are deliberate and safe.
#define KELM_BLOCK_READS __attribute__((no_sanitize("address"), no_sanitize("hwaddress")))

namespace kelm::core::slice::memchr {

namespace {

using u8p = const u8*;

inline u8p align_down(u8p p, usize a) { return reinterpret_cast<u8p>(reinterpret_cast<usize>(p) & ~(a - 1)); }

/// The bit mask of the lanes of the aligned 16-byte block at `b` equal to `x`.
KELM_BLOCK_READS inline u32 match16(u8p b, __m128i vx) {
  return static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b)), vx)));
}

/// The lanes of the aligned 32-byte block at `p` equal to `vx`.
__attribute__((target("avx2"))) KELM_BLOCK_READS inline __m256i eq32(u8p p, __m256i vx) {
  return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), vx);
}

/// Searches the aligned 32-byte blocks from `b` (32-aligned) up to `end`
/// (32-aligned) with AVX2; returns the address of the first match or `end`.
__attribute__((target("avx2"))) KELM_BLOCK_READS u8p forward_avx2(u8p b, u8p end, u8 x) {
  const __m256i vx = _mm256_set1_epi8(static_cast<char>(x));
  for (; end - b >= 128; b += 128) {
    __m256i m0 = eq32(b, vx), m1 = eq32(b + 32, vx), m2 = eq32(b + 64, vx), m3 = eq32(b + 96, vx);
    __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
    if (!_mm256_testz_si256(any, any)) {
      u64 lo = static_cast<u32>(_mm256_movemask_epi8(m0)) | u64(static_cast<u32>(_mm256_movemask_epi8(m1))) << 32;
      if (lo != 0) return b + __builtin_ctzll(lo);
      u64 hi = static_cast<u32>(_mm256_movemask_epi8(m2)) | u64(static_cast<u32>(_mm256_movemask_epi8(m3))) << 32;
      return b + 64 + __builtin_ctzll(hi);
    }
  }
  for (; b < end; b += 32) {
    u32 m = static_cast<u32>(_mm256_movemask_epi8(eq32(b, vx)));
    if (m != 0) return b + __builtin_ctz(m);
  }
  return end;
}

/// As `forward_avx2`, from the top: searches the aligned blocks below `end`
/// down to `begin`; returns one past the last match, or `begin`.
__attribute__((target("avx2"))) KELM_BLOCK_READS u8p backward_avx2(u8p begin, u8p end, u8 x) {
  const __m256i vx = _mm256_set1_epi8(static_cast<char>(x));
  for (; end - begin >= 128; end -= 128) {
    __m256i m0 = eq32(end - 128, vx), m1 = eq32(end - 96, vx), m2 = eq32(end - 64, vx), m3 = eq32(end - 32, vx);
    __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
    if (!_mm256_testz_si256(any, any)) {
      u64 hi = static_cast<u32>(_mm256_movemask_epi8(m2)) | u64(static_cast<u32>(_mm256_movemask_epi8(m3))) << 32;
      if (hi != 0) return end - 64 + (63 - __builtin_clzll(hi)) + 1;
      u64 lo = static_cast<u32>(_mm256_movemask_epi8(m0)) | u64(static_cast<u32>(_mm256_movemask_epi8(m1))) << 32;
      return end - 128 + (63 - __builtin_clzll(lo)) + 1;
    }
  }
  for (; end > begin; end -= 32) {
    u32 m = static_cast<u32>(_mm256_movemask_epi8(eq32(end - 32, vx)));
    if (m != 0) return end - 32 + (31 - __builtin_clz(m)) + 1;
  }
  return begin;
}

/// Whether the 16 bytes from `p` lie in one page, so that loading all of
/// them cannot fault even when some lie outside the slice.
inline bool within_page(u8p p) { return (reinterpret_cast<usize>(p) & 4095) <= 4096 - 16; }

/// The lanes of the 16 bytes at `p` (any alignment) equal to `x`.
KELM_BLOCK_READS inline u32 match16u(u8p p, __m128i vx) {
  return static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), vx)));
}

/// Whether the long middle of a search may use AVX2; read once per call
/// from the feature cache, which detects on first use.
inline bool have_avx2() { return ::kelm::cpu_features::check_for(::kelm::cpu_features::Feature::avx2); }

/// Searches at least this many bytes with AVX2 before it pays for itself.
constexpr usize AVX2_MIN = 256;

}  // namespace

namespace {
// The search past the short cases, in a frame of its own so that the short
// ones need no saved registers.
[[gnu::noinline]] KELM_BLOCK_READS usize memchr_long(u8 x, const u8* text, usize len) {
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  u8p end = text + len;
  if (len == 0) return 0;
  u8p b = align_down(text, 16);
  // The first block: drop the lanes before the slice.
  u32 m = match16(b, vx) >> (text - b);
  usize first = static_cast<usize>(b + 16 - text);
  if (len <= first) {
    m &= (u32{1} << len) - 1;  // len < 16 here or the block ends exactly at `end`
    return m != 0 ? static_cast<usize>(__builtin_ctz(m)) : len;
  }
  if (m != 0) return static_cast<usize>(__builtin_ctz(m));
  b += 16;
  if (static_cast<usize>(end - b) >= AVX2_MIN) {
    // A match is often near the start (the end of a line in a long
    // buffer): look at the next 64 bytes before paying for the wide loop.
    u32 m0 = match16(b, vx), m1 = match16(b + 16, vx), m2 = match16(b + 32, vx), m3 = match16(b + 48, vx);
    u64 near = m0 | m1 << 16 | u64(m2 | m3 << 16) << 32;
    if (near != 0) return static_cast<usize>(b - text) + __builtin_ctzll(near);
    b += 64;
  }
  if (static_cast<usize>(end - b) >= AVX2_MIN && have_avx2()) {
    // Step to 32-byte alignment, then let the wide loop run to the last
    // whole 32-byte block.
    if ((reinterpret_cast<usize>(b) & 31) != 0) {
      if (u32 mm = match16(b, vx)) return static_cast<usize>(b - text) + __builtin_ctz(mm);
      b += 16;
    }
    u8p wide_end = align_down(end, 32);
    u8p hit = forward_avx2(b, wide_end, x);
    if (hit != wide_end) return static_cast<usize>(hit - text);
    b = wide_end;
  } else {
    for (; end - b >= 64; b += 64) {
      __m128i m0 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b)), vx);
      __m128i m1 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 16)), vx);
      __m128i m2 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 32)), vx);
      __m128i m3 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b + 48)), vx);
      __m128i any = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
      if (_mm_movemask_epi8(any) != 0) {
        u64 lo = static_cast<u32>(_mm_movemask_epi8(m0)) | static_cast<u32>(_mm_movemask_epi8(m1)) << 16;
        u64 hi = static_cast<u32>(_mm_movemask_epi8(m2)) | static_cast<u32>(_mm_movemask_epi8(m3)) << 16;
        u64 all = lo | hi << 32;
        return static_cast<usize>(b - text) + __builtin_ctzll(all);
      }
    }
  }
  for (; end - b >= 16; b += 16)
    if (u32 mm = match16(b, vx)) return static_cast<usize>(b - text) + __builtin_ctz(mm);
  if (b < end) {
    // The last, partial block: drop the lanes past the slice.
    u32 mm = match16(b, vx) & ((u32{1} << (end - b)) - 1);
    if (mm != 0) return static_cast<usize>(b - text) + __builtin_ctz(mm);
  }
  return len;
}
}  // namespace

KELM_BLOCK_READS usize memchr_raw(u8 x, const u8* text, usize len) {
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  u8p end = text + len;
  // Short slices, the common case, with no branch on the data: up to 16
  // bytes by one load from the start when it stays in the page; up to 64 by
  // loads from both ends, which overlap.
  if (len - 1 < 16 && within_page(text)) {  // 1 to 16 bytes: an empty slice may point anywhere
    u32 m = match16u(text, vx) & ((u32{1} << len) - 1);
    return m != 0 ? static_cast<usize>(__builtin_ctz(m)) : len;
  }
  if (len <= 32 && len > 16) {
    u32 m = match16u(text, vx) | match16u(end - 16, vx) << (len - 16);
    return m != 0 ? static_cast<usize>(__builtin_ctz(m)) : len;
  }
  if (len <= 64 && len > 32) {
    u64 m = (match16u(text, vx) | match16u(text + 16, vx) << 16) |
            u64(match16u(end - 32, vx) | match16u(end - 16, vx) << 16) << (len - 32);
    return m != 0 ? static_cast<usize>(__builtin_ctzll(m)) : len;
  }
  return memchr_long(x, text, len);
}

namespace {
[[gnu::noinline]] KELM_BLOCK_READS usize memrchr_long(u8 x, const u8* text, usize len) {
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  u8p end = text + len;
  if (len == 0) return 0;
  // The block holding the last byte: drop the lanes past the slice (and,
  // when the slice starts inside it, the lanes before it).
  u8p b = align_down(end - 1, 16);
  u32 m = match16(b, vx) & ((u32{2} << (end - 1 - b)) - 1);
  if (b <= text) {
    m >>= (text - b);
    return m != 0 ? static_cast<usize>(31 - __builtin_clz(m)) : len;
  }
  if (m != 0) return static_cast<usize>(b - text) + (31 - __builtin_clz(m));
  // `b` is now the exclusive top of the aligned blocks still to search.
  if (static_cast<usize>(b - text) >= AVX2_MIN && have_avx2()) {
    if ((reinterpret_cast<usize>(b) & 31) != 0) {
      b -= 16;
      if (u32 mm = match16(b, vx)) return static_cast<usize>(b - text) + (31 - __builtin_clz(mm));
    }
    u8p wide_begin = align_down(text + 31, 32);
    u8p hit = backward_avx2(wide_begin, b, x);
    if (hit != wide_begin) return static_cast<usize>(hit - 1 - text);
    b = wide_begin;
  } else {
    for (; b - text >= 64; b -= 64) {
      __m128i m0 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b - 64)), vx);
      __m128i m1 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b - 48)), vx);
      __m128i m2 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b - 32)), vx);
      __m128i m3 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b - 16)), vx);
      __m128i any = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
      if (_mm_movemask_epi8(any) != 0) {
        u64 lo = static_cast<u32>(_mm_movemask_epi8(m0)) | static_cast<u32>(_mm_movemask_epi8(m1)) << 16;
        u64 hi = static_cast<u32>(_mm_movemask_epi8(m2)) | static_cast<u32>(_mm_movemask_epi8(m3)) << 16;
        u64 all = lo | hi << 32;
        return static_cast<usize>(b - 64 - text) + (63 - __builtin_clzll(all));
      }
    }
  }
  for (; b - text >= 16; b -= 16)
    if (u32 mm = match16(b - 16, vx)) return static_cast<usize>(b - 16 - text) + (31 - __builtin_clz(mm));
  if (b > text) {
    // The first, partial block: drop the lanes before the slice.
    u8p first = b - 16;
    u32 mm = match16(first, vx) >> (text - first);
    if (mm != 0) return static_cast<usize>(31 - __builtin_clz(mm));
  }
  return len;
}
}  // namespace

KELM_BLOCK_READS usize memrchr_raw(u8 x, const u8* text, usize len) {
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  u8p end = text + len;
  if (len <= 16 && len > 0 && within_page(end - 16)) {
    // The 16 bytes ending at the slice's end; the lanes before it dropped.
    u32 m = match16u(end - 16, vx) >> (16 - len);
    return m != 0 ? static_cast<usize>(31 - __builtin_clz(m)) : len;
  }
  if (len <= 32 && len > 16) {
    u32 m = match16u(text, vx) | match16u(end - 16, vx) << (len - 16);
    return m != 0 ? static_cast<usize>(31 - __builtin_clz(m)) : len;
  }
  if (len <= 64 && len > 32) {
    u64 m = (match16u(text, vx) | match16u(text + 16, vx) << 16) |
            u64(match16u(end - 32, vx) | match16u(end - 16, vx) << 16) << (len - 32);
    return m != 0 ? static_cast<usize>(63 - __builtin_clzll(m)) : len;
  }
  return memrchr_long(x, text, len);
}

}  // namespace kelm::core::slice::memchr
