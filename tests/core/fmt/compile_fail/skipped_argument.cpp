// expect: an argument is never used by the format string
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{1}", 1, 2); }
