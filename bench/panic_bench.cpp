// The cost of catching, side by side (see pair.hpp):
//
// - catch_unwind around a closure that returns normally, against a C++
//   `try { f(); } catch (...) {}` around the same call, and against the
//   call alone; the callee is written in assembly (panic_bench_opaque.S),
//   so neither compiler can see that it never throws;
// - `KELM_PANIC("literal")` caught one frame up, against a C++ `throw` of
//   a std::string_view caught one frame up; and the same for a formatted
//   panic and for resume_unwind of a caught payload.
//
// Both sides are silent: the panics run a hook that does nothing.  For
// instruction counts, run under `valgrind --tool=callgrind` and compare the
// inclusive counts of the `calls_*` functions, which make CALLS calls each.
#include <string_view>

#include "alloc/src/string.hpp"
#include "core/src/macros.hpp"
#include "pair.hpp"
#include "std/src/panic.hpp"

namespace panic = kelm::std::panic;
namespace panicking = kelm::std::panicking;
using kelm_bench::add;
using kelm_bench::each;
using kelm_bench::require;

extern "C" int kelm_bench_opaque(int x);

namespace {

[[gnu::noinline]] void raise_panic() { KELM_PANIC("benchmark panic"); }
[[gnu::noinline]] void raise_panic_fmt(int n) { KELM_PANIC("benchmark panic {}", n); }
[[gnu::noinline]] void raise_cxx() { throw std::string_view("benchmark panic"); }

/// Panics in this program are caught; the hook's output is not what is
/// measured.
struct QuietHook {
  QuietHook() { panic::set_hook(panicking::make_hook([](const kelm::PanicInfo&) {})); }
} quiet_hook;

constexpr size_t CALLS = 1000;

[[gnu::noinline]] int calls_direct(size_t first, size_t count) {
  int sum = 0;
  for (size_t i = first; i < first + count; ++i) sum += kelm_bench_opaque(static_cast<int>(i));
  return sum;
}

[[gnu::noinline]] int calls_cxx_try(size_t first, size_t count) {
  int sum = 0;
  for (size_t i = first; i < first + count; ++i) {
    try {
      sum += kelm_bench_opaque(static_cast<int>(i));
    } catch (...) {
      sum = -1;
    }
  }
  return sum;
}

[[gnu::noinline]] int calls_catch_unwind(size_t first, size_t count) {
  int sum = 0;
  for (size_t i = first; i < first + count; ++i) {
    const int x = static_cast<int>(i);
    auto r = panic::catch_unwind([x] { return kelm_bench_opaque(x); });
    sum = r.is_ok() ? sum + *r.ok() : -1;
  }
  return sum;
}

void register_cases() {
  require(calls_catch_unwind(0, CALLS) == calls_direct(0, CALLS) &&
              calls_cxx_try(0, CALLS) == calls_direct(0, CALLS),
          "the calls disagree");
  auto unwind = [](size_t first, size_t count) { benchmark::DoNotOptimize(calls_catch_unwind(first, count)); };
  add("catch_unwind, no panic vs C++ try", "catch_unwind", "try/catch(...)", 1 << 20, CALLS, unwind,
      [](size_t first, size_t count) { benchmark::DoNotOptimize(calls_cxx_try(first, count)); });
  add("catch_unwind, no panic vs direct call", "catch_unwind", "direct call", 1 << 20, CALLS, unwind,
      [](size_t first, size_t count) { benchmark::DoNotOptimize(calls_direct(first, count)); });

  {
    auto r = panic::catch_unwind([] { raise_panic(); });
    require(r.is_err(), "KELM_PANIC was not caught");
    // A formatted panic's payload is a String, even for a fixed text.
    kelm::Box<kelm::Any> caught = std::move(r).unwrap_err();
    const kelm::String* text = caught.downcast_ref<kelm::String>();
    require(text != nullptr && text->as_str() == kelm::Str("benchmark panic"), "KELM_PANIC payload");
  }
  auto cxx = each([](size_t) {
    try {
      raise_cxx();
    } catch (const std::string_view& s) {
      benchmark::DoNotOptimize(s.data());
    }
  });
  add("KELM_PANIC(\"literal\") caught one frame up vs C++ throw", "KELM_PANIC", "throw std::string_view", 64, 64,
      each([](size_t) {
        auto r = panic::catch_unwind([] { raise_panic(); });
        benchmark::DoNotOptimize(r.is_err());
      }),
      cxx);
  add("KELM_PANIC(\"{}\", n) caught one frame up vs C++ throw", "KELM_PANIC formatted", "throw std::string_view", 64,
      64,
      each([](size_t i) {
        auto r = panic::catch_unwind([i] { raise_panic_fmt(static_cast<int>(i)); });
        benchmark::DoNotOptimize(r.is_err());
      }),
      cxx);
  static kelm::Box<kelm::Any> payload = std::move(panic::catch_unwind([] { raise_panic(); })).unwrap_err();
  add("resume_unwind caught one frame up vs C++ throw", "resume_unwind", "throw std::string_view", 64, 64,
      each([](size_t) {
        auto r = panic::catch_unwind([] { panic::resume_unwind(std::move(payload)); });
        payload = std::move(r).unwrap_err();
      }),
      cxx);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
