// Threads: spawn and join of an empty closure against std::thread and
// join, and a park/unpark ping-pong between two threads against the same
// ping-pong over std::mutex and std::condition_variable.  Both sides count
// their round trips, compared before timing.  Figures: ours over the peer,
// median of interleaved rounds with min and max (bench/pair.hpp).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pair.hpp"
#include "std/src/thread/mod.hpp"

namespace {

namespace kthread = kelm::std::thread;

std::atomic<size_t> spawned_ours{0}, spawned_peer{0};

void spawn_ours(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto h = kthread::spawn([] { spawned_ours.fetch_add(1, std::memory_order_relaxed); });
    (void)std::move(h).join();
  }
}
void spawn_peer(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::thread t([] { spawned_peer.fetch_add(1, std::memory_order_relaxed); });
    t.join();
  }
}

// `count` round trips: the main side hands the turn over and waits for it
// back, the partner does the opposite.
size_t ping_pong_ours(size_t count) {
  std::atomic<size_t> turn{0};
  kthread::Thread main_thread = kthread::current();
  auto partner = kthread::spawn([&, main_thread = main_thread.clone()] {
    for (size_t i = 0; i < count; ++i) {
      while (turn.load(std::memory_order_acquire) != 2 * i + 1) kthread::park();
      turn.store(2 * i + 2, std::memory_order_release);
      main_thread.unpark();
    }
  });
  const kthread::Thread other = partner.thread().clone();
  size_t trips = 0;
  for (size_t i = 0; i < count; ++i) {
    turn.store(2 * i + 1, std::memory_order_release);
    other.unpark();
    while (turn.load(std::memory_order_acquire) != 2 * i + 2) kthread::park();
    ++trips;
  }
  (void)std::move(partner).join();
  return trips;
}

size_t ping_pong_peer(size_t count) {
  std::mutex m;
  std::condition_variable cv_partner, cv_main;
  size_t turn = 0;
  std::thread partner([&] {
    for (size_t i = 0; i < count; ++i) {
      std::unique_lock<std::mutex> g(m);
      cv_partner.wait(g, [&] { return turn == 2 * i + 1; });
      turn = 2 * i + 2;
      cv_main.notify_one();
    }
  });
  size_t trips = 0;
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> g(m);
    turn = 2 * i + 1;
    cv_partner.notify_one();
    cv_main.wait(g, [&] { return turn == 2 * i + 2; });
    ++trips;
  }
  partner.join();
  return trips;
}

void register_cases() {
  spawn_ours(16);
  spawn_peer(16);
  kelm_bench::require(spawned_ours.load() == 16 && spawned_peer.load() == 16, "spawn counts differ");
  kelm_bench::require(ping_pong_ours(1000) == 1000 && ping_pong_peer(1000) == 1000, "ping-pong trips differ");

  kelm_bench::add(
      "thread/spawn+join", "thread::spawn+join", "std::thread+join", 64, 64,
      [](size_t, size_t count) { spawn_ours(count); }, [](size_t, size_t count) { spawn_peer(count); }, 51);
  kelm_bench::add(
      "thread/park-ping-pong", "park/unpark", "std::mutex+condition_variable", 2000, 2000,
      [](size_t, size_t count) { benchmark::DoNotOptimize(ping_pong_ours(count)); },
      [](size_t, size_t count) { benchmark::DoNotOptimize(ping_pong_peer(count)); }, 31);
}

}  // namespace

int main(int argc, char** argv) { return kelm_bench::run_main(argc, argv, register_cases); }
