// expect: format argument does not implement Pointer
#include "core/src/prelude.hpp"

auto args() { return KELM_FORMAT_ARGS("{:p}", 5); }
