// expect: format argument does not implement Debug
#include "core/src/prelude.hpp"

struct Opaque {};
auto args(const Opaque& o) { return KELM_FORMAT_ARGS("{:?}", o); }
