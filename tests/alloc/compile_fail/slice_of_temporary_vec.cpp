// expect: Wdangling-gsl|object backing the pointer will be destroyed
// clang: -Werror=dangling-gsl
// A slice of a vector that dies at the end of the statement.
#include "alloc/src/vec.hpp"

kelm::usize f() {
  kelm::Slice<const int> s = kelm::Vec<int>::from({1, 2, 3});
  return s.len();
}
