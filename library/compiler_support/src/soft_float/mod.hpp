// Software floating point on the binary32 (`sf`) and binary64 (`df`)
// encodings: arithmetic rounded to nearest with ties to even, integer powers,
// widening, conversions to and from integers, and comparisons.
#pragma once

#include "core/src/primitive.hpp"

namespace kelm::compiler_support::soft_float {

/// Correctly rounded a + b, a - b, a * b, a / b.
f32 addsf3(f32 a, f32 b);
f64 adddf3(f64 a, f64 b);
f32 subsf3(f32 a, f32 b);
f64 subdf3(f64 a, f64 b);
f32 mulsf3(f32 a, f32 b);
f64 muldf3(f64 a, f64 b);
f32 divsf3(f32 a, f32 b);
f64 divdf3(f64 a, f64 b);

/// `base` raised to the power `exp` by square-and-multiply; a negative power
/// gives the reciprocal of the positive one.
f32 powisf2(f32 base, i32 exp);
f64 powidf2(f64 base, i32 exp);

/// The exact binary64 value of a binary32 (NaNs are quieted).
f64 extendsfdf2(f32 a);

/// The nearest float to an integer, ties to even.
f32 floatsisf(i32 a);
f64 floatsidf(i32 a);
f32 floatdisf(i64 a);
f64 floatdidf(i64 a);
f32 floattisf(i128 a);
f64 floattidf(i128 a);
f32 floatunsisf(u32 a);
f64 floatunsidf(u32 a);
f32 floatundisf(u64 a);
f64 floatundidf(u64 a);
f32 floatuntisf(u128 a);
f64 floatuntidf(u128 a);

/// Float to integer, truncating toward zero and saturating: a magnitude too
/// large, an infinity or a NaN gives MAX when the sign bit is clear and MIN
/// when it is set; unsigned targets give 0 for anything with the sign bit set.
i32 fixsfsi(f32 a);
i64 fixsfdi(f32 a);
i128 fixsfti(f32 a);
i32 fixdfsi(f64 a);
i64 fixdfdi(f64 a);
i128 fixdfti(f64 a);
u32 fixunssfsi(f32 a);
u64 fixunssfdi(f32 a);
u128 fixunssfti(f32 a);
u32 fixunsdfsi(f64 a);
u64 fixunsdfdi(f64 a);
u128 fixunsdfti(f64 a);

/// Three-way comparisons: -1 when a < b, 0 when equal (+0 equals -0), 1 when
/// a > b.  With a NaN operand the `eq`, `ne`, `lt` and `le` forms return 1
/// and the `gt` and `ge` forms -1.  `unord` is non-zero exactly when an
/// operand is a NaN.
i32 eqsf2(f32 a, f32 b);
i32 nesf2(f32 a, f32 b);
i32 ltsf2(f32 a, f32 b);
i32 lesf2(f32 a, f32 b);
i32 gtsf2(f32 a, f32 b);
i32 gesf2(f32 a, f32 b);
i32 unordsf2(f32 a, f32 b);
i32 eqdf2(f64 a, f64 b);
i32 nedf2(f64 a, f64 b);
i32 ltdf2(f64 a, f64 b);
i32 ledf2(f64 a, f64 b);
i32 gtdf2(f64 a, f64 b);
i32 gedf2(f64 a, f64 b);
i32 unorddf2(f64 a, f64 b);

}  // namespace kelm::compiler_support::soft_float
