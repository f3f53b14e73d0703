// expect: the format string refers to more arguments than were given
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{} and {}", 1); }
