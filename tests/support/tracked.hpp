// An instance-tracking element type for unwinding tests.  Every `Tracked`
// carries an id of its own, registered while it lives; copies, moves and
// destructions are counted, and one of them can be told to panic.  A
// destruction of an object that is not alive (destroyed twice, or never
// made) is reported as a test failure, so containers that move their
// elements as bytes keep working with it.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "core/src/panicking.hpp"
#include "support/panic.hpp"

namespace kelm::test {

enum class Op { Copy, Move, Destroy };

class Tracked {
 public:
  explicit Tracked(int value) : value(value), id_(enter()) {}
  Tracked(const Tracked& o) : value(tick(Op::Copy, o.value)), id_(enter()) {}
  Tracked(Tracked&& o) : value(tick(Op::Move, o.value)), id_(enter()) {}
  Tracked& operator=(const Tracked& o) {
    value = tick(Op::Copy, o.value);
    return *this;
  }
  Tracked& operator=(Tracked&& o) {
    value = tick(Op::Move, o.value);
    return *this;
  }
  ~Tracked() noexcept(false) {
    if (state().live.erase(id_) != 1) ADD_FAILURE() << "destroyed an object that is not alive (id " << id_ << ")";
    id_ = -1;
    tick(Op::Destroy, 0);
  }
  bool operator==(const Tracked& o) const { return value == o.value; }
  bool operator<(const Tracked& o) const { return value < o.value; }

  int value;

  /// The number of objects alive now.
  static usize live() { return state().live.size(); }
  /// Operations of `op` since the last `arm`.
  static long count(Op op) { return state().counts[static_cast<int>(op)]; }
  /// Restarts the counts; the `nth` (from 1) operation of `op` from now on
  /// panics "tracked <op>" (0: none does).
  static void arm(Op op, long nth) {
    State& s = state();
    for (long& c : s.counts) c = 0;
    s.panic_op = op;
    s.panic_at = nth;
  }
  static void disarm() { state().panic_at = 0; }
  /// Forgets the objects still registered (after a leak has been reported,
  /// so that it is reported once).
  static void forget_all() { state().live.clear(); }

 private:
  struct State {
    ::std::set<long> live;
    long next_id = 0;
    long counts[3] = {0, 0, 0};
    Op panic_op = Op::Copy;
    long panic_at = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  static long enter() {
    long id = state().next_id++;
    state().live.insert(id);
    return id;
  }
  static int tick(Op op, int v) {
    State& s = state();
    long n = ++s.counts[static_cast<int>(op)];
    if (s.panic_at != 0 && s.panic_op == op && n == s.panic_at) {
      s.panic_at = 0;
      static constexpr Str NAMES[] = {"tracked copy", "tracked move", "tracked destruction"};
      core::panicking::panic(NAMES[static_cast<int>(op)]);
    }
    return v;
  }

  long id_;
};

inline const char* op_name(Op op) { return op == Op::Copy ? "copy" : op == Op::Move ? "move" : "destruction"; }

/// Runs `act` on a fresh `setup()` once without a panic, then once more for
/// every operation of `op` that run performed, with that one panicking.
/// `check(fixture, panicked)` then sees the state the panic left.  Every
/// object must be gone once the fixture is.
template <class Setup, class Act, class Check>
void at_every_position(Op op, Setup setup, Act act, Check check) {
  long n;
  {
    auto f = setup();
    Tracked::arm(op, 0);
    act(f);
    n = Tracked::count(op);
    check(f, false);
  }
  EXPECT_EQ(Tracked::live(), 0u) << "leaked after the run without a panic";
  Tracked::forget_all();
  for (long k = 1; k <= n; ++k) {
    SCOPED_TRACE(::testing::Message() << "panic at " << op_name(op) << " " << k << " of " << n);
    {
      auto f = setup();
      Tracked::arm(op, k);
      auto caught = catch_panic([&] { act(f); });
      Tracked::disarm();
      ASSERT_TRUE(caught.has_value());
      EXPECT_EQ(caught->message, ::std::string("tracked ") + op_name(op));
      check(f, true);
    }
    EXPECT_EQ(Tracked::live(), 0u) << "leaked";
    Tracked::forget_all();
  }
}

inline constexpr Op ALL_OPS[] = {Op::Copy, Op::Move, Op::Destroy};

}  // namespace kelm::test
