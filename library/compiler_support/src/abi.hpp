// How a compiler support routine appears under its platform-ABI name.
//
// Every routine has a C++ name in its module (callable and testable from
// programs) and a C-linkage twin under the name compiled code uses.  Only the
// twins listed in the library's export list are visible to programs; the
// others are hidden and serve calls from inside the library alone.
#pragma once

/// A C-linkage twin that compiled programs call (it is in the export list).
#define KELM_ABI_EXPORT extern "C" [[gnu::visibility("default")]]
/// A C-linkage twin kept inside the library.
#define KELM_ABI_INTERNAL extern "C" [[gnu::visibility("hidden")]]
