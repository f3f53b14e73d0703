// expect: deleted
// A buffer's size says nothing about the length of the text in it.
#include "core/src/str/mod.hpp"

kelm::usize f() {
  char buf[32] = "ab";
  kelm::Str s = buf;
  return s.len();
}
