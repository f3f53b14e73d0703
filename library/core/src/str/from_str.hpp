// Parsing a value from text: `FromStr<T>::from_str(Str)` returns
// `Result<T, FromStr<T>::Err>`; each parsable type specialises it.
#pragma once

namespace kelm::core::str {
template <class T>
struct FromStr;
}  // namespace kelm::core::str
