// expect: deleted
// A borrowed option of a temporary would refer to it after it is gone.
#include "core/src/option.hpp"

int f() {
  kelm::Option<const int&> o = 5;
  return *o;
}
