// expect: Wdangling-gsl|object backing the pointer will be destroyed
// clang: -Werror=dangling-gsl
// A `Str` viewing a `String` that dies at the end of the statement.
#include "alloc/src/fmt.hpp"

kelm::usize f(int n) {
  kelm::Str s = KELM_FORMAT("value {}", n);
  return s.len();
}
