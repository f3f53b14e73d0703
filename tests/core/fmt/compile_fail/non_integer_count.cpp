// expect: a width or precision argument .* must be an integer
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:.*}", "two", "text"); }
