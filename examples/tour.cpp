// A tour of the Kelm runtime library: what it can do so far.
#include "std/src/prelude.hpp"

using namespace kelm;

namespace {

struct Point {
  i32 x;
  i32 y;
};

}  // namespace

// A user type joins the formatting traits by specialising them.
template <>
struct kelm::core::fmt::Debug<Point> {
  static Result fmt(const Point& p, Formatter& f) { return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }
};

int main() {
  KELM_PRINTLN("== formatting ==");
  KELM_PRINTLN("{} + {} = {:>5}|{:<#06x}|{:^9}|{:+}", 2, 3, 2 + 3, 255, "mid", 7);
  KELM_PRINTLN("radix: {:#b} {:#o} {:#X} {:e}", 5, 8, 255, 1234);
  KELM_PRINTLN("counts from arguments: [{:1$}] [{2:.3$}]", 42, 6, "truncated", 3);

  KELM_PRINTLN("== structured debug output ==");
  Point p{1, 2};
  KELM_PRINTLN("{:?}", p);
  KELM_PRINTLN("{:#?}", p);
  Vec<i32> v = Vec<i32>::from({1, 2, 3});
  Option<Str> some = Some(Str("tab\there"));
  KELM_PRINTLN("{:?} {:?} {:?}", v, some, Option<i32>(None));

  KELM_PRINTLN("== heap buffers ==");
  String s;
  for (int i = 0; i < 5; ++i) (void)KELM_WRITE(s, "{}", i);
  KELM_PRINTLN("built {:?}: len {} capacity {}", s, s.len(), s.capacity());
  auto err = Vec<u64>().try_reserve(static_cast<usize>(-1) / 4);
  if (err.is_err()) KELM_PRINTLN("try_reserve: {}", err.error());
  return 0;
}
