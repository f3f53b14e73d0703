// The monotonic clock: Instant::now (mach ticks, here over the platform's
// monotonic clock) against clock_gettime(CLOCK_MONOTONIC) itself.  Before
// timing, a reading of each must agree to within a millisecond (the ticks
// are nanoseconds on this host).  Figures: ours over the peer, median of
// interleaved rounds with min and max (bench/pair.hpp).
#include <time.h>

#include "pair.hpp"
#include "std/src/time.hpp"

namespace {

using kelm::std::time::Instant;


void register_cases() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const kelm::u64 theirs = static_cast<kelm::u64>(ts.tv_sec) * 1'000'000'000u + static_cast<kelm::u64>(ts.tv_nsec);
  const kelm::u64 ours = Instant::now().as_inner().t;  // ticks are nanoseconds here (timebase 1/1)
  kelm_bench::require(ours >= theirs && ours - theirs < 1'000'000, "the clocks disagree");

  kelm_bench::add(
      "instant/now", "Instant::now", "clock_gettime(CLOCK_MONOTONIC)", 4096, 4096, kelm_bench::each([](size_t) {
        Instant i = Instant::now();
        benchmark::DoNotOptimize(i);
      }),
      kelm_bench::each([](size_t) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        benchmark::DoNotOptimize(t);
      }));
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
