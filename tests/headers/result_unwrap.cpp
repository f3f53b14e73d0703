// `Result::unwrap` and the checked accessors with nothing but their header.
#include "core/src/result.hpp"

int unwrap_both(const kelm::Result<int, int>& r) { return r.unwrap() + r.value() + r.unwrap_err(); }
