// Locks and one-time initialisation, ours against the platform's and the
// C++ library's: an uncontended Mutex<u64> lock/add/unlock against
// pthread_mutex_lock/unlock around the same add, four threads contending
// for one counter, and a completed Once against a completed std::call_once
// flag.  Both sides add the same inputs; their sums are compared before
// anything is timed.  Figures: ours over the peer, median of interleaved
// rounds with min and max (bench/pair.hpp).
#include <pthread.h>

#include <mutex>
#include <thread>
#include <vector>

#include "pair.hpp"
#include "std/src/sync/mutex.hpp"
#include "std/src/sync/once.hpp"

namespace {

using kelm::u64;
namespace ksync = kelm::std::sync;

constexpr size_t POOL = 1 << 16;
std::vector<u64> inputs;

ksync::Mutex<u64> kmutex(0);
pthread_mutex_t pmutex = PTHREAD_MUTEX_INITIALIZER;
u64 pvalue = 0;

[[gnu::noinline]] void ours_add(u64 x) { *kmutex.lock().unwrap() += x; }
[[gnu::noinline]] void peer_add(u64 x) {
  pthread_mutex_lock(&pmutex);
  pvalue += x;
  pthread_mutex_unlock(&pmutex);
}

// Four threads share the batch; each adds its quarter of the inputs.
template <class F>
void four_threads(size_t first, size_t count, F add) {
  std::thread ts[4];
  const size_t quarter = count / 4;
  for (size_t t = 0; t < 4; ++t)
    ts[t] = std::thread([=] {
      for (size_t i = first + t * quarter, end = i + quarter; i < end; ++i) add(inputs[i]);
    });
  for (auto& t : ts) t.join();
}

ksync::Once konce;
std::once_flag pflag;
u64 once_sum_ours = 0, once_sum_peer = 0;

void register_cases() {
  inputs.resize(POOL);
  for (size_t i = 0; i < POOL; ++i) inputs[i] = (i * 2654435761u) % 1000;

  // Same work: the same additions through each lock.
  for (size_t i = 0; i < POOL; ++i) {
    ours_add(inputs[i]);
    peer_add(inputs[i]);
  }
  kelm_bench::require(*kmutex.lock().unwrap() == pvalue, "mutex sums differ");
  four_threads(0, POOL, ours_add);
  four_threads(0, POOL, peer_add);
  kelm_bench::require(*kmutex.lock().unwrap() == pvalue, "contended mutex sums differ");

  kelm_bench::add("mutex/uncontended", "Mutex<u64>::lock", "pthread_mutex_lock", POOL, 4096,
                  kelm_bench::each([](size_t i) { ours_add(inputs[i]); }),
                  kelm_bench::each([](size_t i) { peer_add(inputs[i]); }));
  kelm_bench::add(
      "mutex/4-threads", "Mutex<u64>::lock", "pthread_mutex_lock", POOL, POOL,
      [](size_t first, size_t count) { four_threads(first, count, ours_add); },
      [](size_t first, size_t count) { four_threads(first, count, peer_add); }, 31);

  konce.call_once([] { once_sum_ours = 1; });
  std::call_once(pflag, [] { once_sum_peer = 1; });
  kelm_bench::add(
      "once/completed", "Once::call_once", "std::call_once", POOL, 4096, kelm_bench::each([](size_t i) {
        konce.call_once([] { once_sum_ours = 0; });
        once_sum_ours += inputs[i];
      }),
      kelm_bench::each([](size_t i) {
        std::call_once(pflag, [] { once_sum_peer = 0; });
        once_sum_peer += inputs[i];
      }));
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = kelm_bench::run_main(argc, argv, register_cases);
  // Neither initialiser ran again, so both sums saw the same inputs.
  kelm_bench::require(once_sum_ours == once_sum_peer, "once sums differ");
  return rc;
}
