// Checked conversions between the integer types.
#pragma once

#include "core/src/num/error.hpp"
#include "core/src/num/integer.hpp"
#include "core/src/result.hpp"

namespace kelm::core::convert {

/// Whether `v` is a value of `T`.
template <num::Integer T, num::Integer U>
constexpr bool in_range(U v) {
  if constexpr (num::is_signed<U>) {
    if (v < 0) {
      if constexpr (num::is_signed<T>)
        return static_cast<i128>(v) >= static_cast<i128>(num::min_value<T>());
      else
        return false;
    }
  }
  return static_cast<u128>(v) <= static_cast<u128>(num::max_value<T>());
}

/// `v` as a `T`, or `TryFromIntError` when `T` cannot hold it.
template <num::Integer T, num::Integer U>
constexpr result::Result<T, num::TryFromIntError> try_from(U v) {
  if (!in_range<T>(v)) return result::Err(num::TryFromIntError());
  return result::Ok(static_cast<T>(v));
}

}  // namespace kelm::core::convert
