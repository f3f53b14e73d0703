// Searching a `Str` with nothing but its own header.
#include "core/src/str/mod.hpp"

bool has_x(kelm::Str s) { return s.contains('x') || s.find("xy").is_some(); }
