// Platform thread-local keys with safe ownership.
//
// `StaticKey` is usable in statics: its platform key is created on first
// use.  The value 0 of its word means "no key yet", so a platform key 0 is
// never used (it is deleted and another one taken).  `Key` owns a key
// created at construction.
#pragma once

#include <atomic>

#include "std/src/sys/unix/thread_local_key.hpp"

namespace kelm::std::sys_common::thread_local_key {

namespace imp = sys::unix::thread_local_key;

class StaticKey {
 public:
  constexpr explicit StaticKey(imp::Dtor dtor) : key_(0), dtor_(dtor) {}
  StaticKey(const StaticKey&) = delete;
  StaticKey& operator=(const StaticKey&) = delete;

  /// The calling thread's value (null until set).
  void* get() { return imp::get(key()); }
  void set(void* value) { imp::set(key(), value); }

  /// The platform key, created on first use.  Never 0.
  imp::Key key() {
    usize k = key_.load(::std::memory_order_relaxed);
    if (k != 0) [[likely]]
      return static_cast<imp::Key>(k);
    return lazy_init();
  }

 private:
  [[gnu::noinline]] imp::Key lazy_init();
  ::std::atomic<usize> key_;
  imp::Dtor dtor_;
};

class Key {
 public:
  explicit Key(imp::Dtor dtor) : key_(imp::create(dtor)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  /// The platform key stays allocated: a thread may still hold a value
  /// whose destructor refers to it.
  ~Key() = default;

  void* get() const { return imp::get(key_); }
  void set(void* value) const { imp::set(key_, value); }
  imp::Key raw() const { return key_; }

 private:
  imp::Key key_;
};

}  // namespace kelm::std::sys_common::thread_local_key
