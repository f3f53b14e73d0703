// expect: the format string refers to more arguments than were given
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:1$}", 1); }
