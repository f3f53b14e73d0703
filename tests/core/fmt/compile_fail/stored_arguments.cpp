// expect: Wdangling|will be destroyed at the end of the full-expression
// clang: -Werror=dangling
// Arguments kept past the statement that built them point into its temporaries.
#include "core/src/fmt/rt.hpp"

kelm::usize f(int n) {
  kelm::core::fmt::Arguments args = KELM_FORMAT_ARGS("{}", n);
  return args.estimated_capacity();
}
