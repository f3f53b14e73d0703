// expect: format argument does not implement LowerHex
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:x}", "text"); }
