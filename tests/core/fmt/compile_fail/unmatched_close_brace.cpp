// expect: invalid format string: unmatched `}` found
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("value } {}", 1); }
