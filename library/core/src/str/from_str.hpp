// `FromStr<T>`: parsing a `T` from text, specialised per type with
// `static Result<T, E> from_str(Str)`.
#pragma once

namespace kelm::core::str { template <class T> struct FromStr; }
