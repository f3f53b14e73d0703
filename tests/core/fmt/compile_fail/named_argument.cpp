// expect: named arguments are not supported
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{name}", 1); }
