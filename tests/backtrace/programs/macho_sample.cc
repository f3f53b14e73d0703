// A freestanding program for the Mach-O fixtures: no system headers, so it
// builds for the target without its SDK.  Inlined chains at -O2.
namespace fixture {

static int depth3(int x) { return x * 3 + (x >> 2); }
static inline int depth2(int x) { return depth3(x + 1) ^ depth3(x - 1); }
inline int depth1(int x) { return depth2(x) + depth2(x * 2); }

template <class T>
T twice(T v) {
  return depth1(static_cast<int>(v)) * 2;
}

__attribute__((noinline)) int leaf(int x) { return x + 7; }

__attribute__((noinline)) int caller(int x) {
  auto lambda = [](int y) { return leaf(y) + depth1(y); };
  return lambda(x) + twice<long>(x);
}

}  // namespace fixture

extern "C" int entry(int argc) { return fixture::caller(argc) & 0x7f; }
