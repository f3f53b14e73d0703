// A tour of the Kelm runtime library: what it can do so far.
#include <cstdio>

#include "std/src/prelude.hpp"

using namespace kelm;

int main() {
  String s = KELM_FORMAT("{} + {} = {:>5}|{:<#06x}|{:?}", 2, 3, 2 + 3, 255, Str("tab\there"));
  ::fwrite(s.data(), 1, s.len(), stdout);
  ::fputc('\n', stdout);
  return 0;
}
