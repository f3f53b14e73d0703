// expect: invalid format string: expected `}` but the string ended
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("value {", 1); }
