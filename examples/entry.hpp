// The start of every example program: a C++ `main` hands its body to the
// runtime's entry, so the program starts and exits as compiled programs
// do (standard descriptors open, SIGPIPE ignored, the stack-overflow
// report, standard output flushed at exit, 101 when the body panics).
//
//   static int run(int argc, char** argv) { ...; return 0; }
//   int main(int argc, char** argv) { return examples::start(run, argc, argv); }
#pragma once

#include "std/src/rt.hpp"

namespace examples {

inline int start(int (*body)(int, char**), int argc, char** argv) {
  return static_cast<int>(::kelm::std::rt::lang_start([&] { return body(argc, argv); }, argc,
                                                      reinterpret_cast<const kelm::u8* const*>(argv)));
}

}  // namespace examples
