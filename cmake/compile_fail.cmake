# Compiles SOURCE and succeeds only if compilation fails with diagnostics that
# match the `// expect: REGEX` line at the top of the file.  A second line
# `// clang: FLAGS` compiles it with CLANG and those flags instead (for the
# diagnostics only clang has, such as its dangling checks).
file(STRINGS ${SOURCE} first_lines LIMIT_COUNT 2)
list(GET first_lines 0 first_line)
string(REGEX REPLACE "^// expect: " "" expected "${first_line}")
set(compiler ${COMPILER})
set(extra "")
list(LENGTH first_lines n)
if(n GREATER 1)
  list(GET first_lines 1 second_line)
  if(second_line MATCHES "^// clang: (.*)$")
    if(NOT CLANG)
      message(FATAL_ERROR "${SOURCE} needs clang, which was not found")
    endif()
    set(compiler ${CLANG})
    separate_arguments(extra UNIX_COMMAND "${CMAKE_MATCH_1}")
  endif()
endif()
execute_process(
  COMMAND ${compiler} -std=c++20 -fsyntax-only ${extra} -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but it must not")
endif()
if(NOT "${out}${err}" MATCHES "${expected}")
  message(FATAL_ERROR "${SOURCE} failed to compile, but not with `${expected}`:\n${err}")
endif()
message(STATUS "rejected as expected: ${expected}")
