// expect: invalid format string: malformed format spec
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:.}", 1); }
