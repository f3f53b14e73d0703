#include "core/src/str/converts.hpp"

#include <cstring>

#include "core/src/str/validations.hpp"

namespace kelm::core::str::converts {

namespace {
constexpr u64 NONASCII_MASK = 0x8080808080808080ULL;

[[gnu::cold, gnu::noinline]] result::Result<Unit, Utf8Error> fail(usize valid_up_to, Option<u8> error_len) {
  return result::Err(Utf8Error{valid_up_to, error_len});
}
}  // namespace

result::Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len) {
  usize index = 0;
  // A 16-byte block that starts below this index lies wholly inside the input.
  const usize blocks_end = len >= 16 ? len - 15 : 0;
  while (index < len) {
    const usize old = index;
    const u8 first = v[index];
    if (first >= 0x80) {
      // The next byte of the sequence, or the incomplete-sequence error.
#define KELM_UTF8_NEXT()                                 \
  ({                                                     \
    if (++index >= len) [[unlikely]]                     \
      return fail(old, None);                            \
    v[index];                                            \
  })
      switch (validations::UTF8_CHAR_WIDTH[first]) {
        case 2:
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{1});
          break;
        case 3: {
          u8 second = KELM_UTF8_NEXT();
          bool ok = first == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                    : first <= 0xEC ? (second >= 0x80 && second <= 0xBF)
                    : first == 0xED ? (second >= 0x80 && second <= 0x9F)
                                    : (second >= 0x80 && second <= 0xBF);
          if (!ok) return fail(old, u8{1});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{2});
          break;
        }
        case 4: {
          u8 second = KELM_UTF8_NEXT();
          bool ok = first == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                    : first <= 0xF3 ? (second >= 0x80 && second <= 0xBF)
                                    : (second >= 0x80 && second <= 0x8F);
          if (!ok) return fail(old, u8{1});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{2});
          if ((KELM_UTF8_NEXT() & 0xC0) != 0x80) return fail(old, u8{3});
          break;
        }
        default:
          return fail(old, u8{1});
      }
#undef KELM_UTF8_NEXT
      ++index;
    } else if ((reinterpret_cast<usize>(v + index) & 7) == 0) {
      // Aligned ASCII: two aligned words per step while no byte has its
      // top bit set, then byte by byte to the end of the run.
      while (index < blocks_end) {
        u64 a, b;
        ::std::memcpy(&a, __builtin_assume_aligned(v + index, 8), 8);
        ::std::memcpy(&b, __builtin_assume_aligned(v + index + 8, 8), 8);
        if (((a | b) & NONASCII_MASK) != 0) break;
        index += 16;
      }
      while (index < len && v[index] < 0x80) ++index;
    } else {
      ++index;
    }
  }
  return result::Ok();
}

}  // namespace kelm::core::str::converts
