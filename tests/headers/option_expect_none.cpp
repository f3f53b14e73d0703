// `Option::expect_none` with nothing but its own header.
#include "core/src/option.hpp"

void expect_nothing(const kelm::Option<int>& o) { o.expect_none("present"); }
