# The public headers: every header of the three layers outside the internal
# directories and the interface of CPU feature detection, plus the internal
# headers that public inline code includes (found by following the
# `#include "..."` lines).  The panic runtime, the compiler support routines,
# the internals of CPU feature detection, the operating-system
# implementation (`std/src/sys`, `std/src/sys_common`) and generated `.inc`
# tables stay inside the library.  The result lists paths relative to
# `library/`, sorted.
if(CMAKE_SCRIPT_MODE_FILE)
  set(KELM_GLOB_DEPENDS "")
else()
  set(KELM_GLOB_DEPENDS CONFIGURE_DEPENDS)
endif()
function(kelm_public_headers out_var)
  set(root ${PROJECT_SOURCE_DIR}/library)
  file(GLOB_RECURSE candidates ${KELM_GLOB_DEPENDS} RELATIVE ${root}
    ${root}/core/src/*.hpp ${root}/alloc/src/*.hpp ${root}/std/src/*.hpp)
  list(FILTER candidates EXCLUDE REGEX "^std/src/(sys|sys_common)/")
  list(APPEND candidates cpu_features/src/lib.hpp)
  set(public ${candidates})
  set(pending ${candidates})
  while(pending)
    list(POP_FRONT pending header)
    file(STRINGS ${root}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" included "${line}")
      if(EXISTS ${root}/${included} AND NOT included IN_LIST public)
        list(APPEND public ${included})
        list(APPEND pending ${included})
      endif()
    endforeach()
  endwhile()
  list(SORT public)
  set(${out_var} ${public} PARENT_SCOPE)
endfunction()
