// Closes a header of the vocabulary cycle.  `Option` and `Result` print
// their values through the formatting engine, which is built from them, and
// `Str`'s searching members are defined by the searchers, which are built
// from `Str`.  So each header of that cycle includes the two that close it
// (the engine and the searchers) at its end, but only the outermost one does:
// by then every header it pulled in is complete.  Included at the end of each
// such header, after core/src/cycle/enter.hpp at its top; no include guard,
// on purpose.
#if defined(KELM_CORE_CYCLE_OWNER) && KELM_CORE_CYCLE_OWNER == __INCLUDE_LEVEL__
#include "core/src/fmt/mod.hpp"
#include "core/src/str/split.hpp"
#undef KELM_CORE_CYCLE_OWNER
#endif
