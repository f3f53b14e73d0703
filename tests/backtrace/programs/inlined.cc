// A program for the resolver's oracle tests: functions inlined into each
// other at several depths, a template, a lambda, a function split into a
// hot and a cold part, and plain calls.  Built at test time with several
// compilers, DWARF versions and optimisation levels.
#include <cstdio>
#include <cstdlib>

namespace sample {

static int depth3(int x) { return x * 3 + (x >> 2); }
static inline int depth2(int x) { return depth3(x + 1) ^ depth3(x - 1); }
inline int depth1(int x) { return depth2(x) + depth2(x * 2); }

template <class T>
T twice(T v) {
  return depth1(static_cast<int>(v)) * 2;
}

__attribute__((noinline)) int leaf(int x) {
  if (__builtin_expect(x == 12345, 0)) {
    std::fprintf(stderr, "rare %d\n", x);
    std::abort();
  }
  return x + 7;
}

__attribute__((noinline)) int caller(int x) {
  auto lambda = [](int y) { return leaf(y) + depth1(y); };
  return lambda(x) + twice<long>(x);
}

}  // namespace sample

int main(int argc, char**) { return sample::caller(argc) & 0x7f; }
