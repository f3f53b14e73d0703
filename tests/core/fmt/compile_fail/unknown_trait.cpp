// expect: invalid format string: unknown format trait
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:q}", 1); }
