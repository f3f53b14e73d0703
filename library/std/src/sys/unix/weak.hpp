// `Weak<F>`: an optional platform function, looked up by name at run time
// because older systems lack it.
//
//   static Weak<int (*)(int, int, const char*, u32)> FCLONEFILEAT("fclonefileat");
//   int r = FCLONEFILEAT.call(src, AT_FDCWD, dst, 0);   // -1 with ENOSYS when absent
//
// The first `get` asks `dlsym` on the default search scope and caches the
// answer in an atomic word (1: not looked up yet, 0: absent, otherwise the
// address).  Racing first users may both look up; they store the same
// answer, so no ordering is needed beyond the word itself.  Slots are meant
// to be statics; `get` never allocates.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "core/src/option.hpp"
#include "core/src/primitive.hpp"

namespace kelm::std::sys::unix::weak {

/// The address of `name` (`len` bytes before its terminating zero), or 0
/// when a zero byte comes earlier or the loader finds no such symbol.
inline usize fetch(const char* name, usize len) {
  if (::std::memchr(name, 0, len) != nullptr) return 0;
  return reinterpret_cast<usize>(::dlsym(RTLD_DEFAULT, name));
}

/// Sets `errno` to `ENOSYS`: the failure of calling an absent function.
void set_enosys();

template <class F>
class Weak;

template <class R, class... A>
class Weak<R (*)(A...)> {
 public:
  using Fn = R (*)(A...);

  /// A slot for the function named `name`; nothing is looked up yet.
  template <usize N>
  constexpr explicit Weak(const char (&name)[N]) : name_(name), len_(N - 1), addr_(NOT_LOOKED_UP) {}
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;

  /// The function, looking it up on first use; none when the system lacks it.
  Option<Fn> get() {
    usize addr = addr_.load(::std::memory_order_relaxed);
    if (addr == NOT_LOOKED_UP) [[unlikely]] {
      addr = fetch(name_, len_);
      addr_.store(addr, ::std::memory_order_relaxed);
    }
    if (addr == 0) return None;
    return reinterpret_cast<Fn>(addr);
  }

  /// Calls the function; when it is absent, sets `errno` to `ENOSYS` and
  /// returns -1 (the result type must be an integer).
  R call(A... args) {
    Option<Fn> f = get();
    if (f.is_none()) {
      set_enosys();
      return static_cast<R>(-1);
    }
    return (*f)(args...);
  }

  const char* name() const { return name_; }

  // For tests: make the next lookups find `f` (null: absent), or forget
  // the cached answer so that the next `get` asks the loader again.
  void set_for_test(Fn f) { addr_.store(reinterpret_cast<usize>(f), ::std::memory_order_relaxed); }
  void reset_for_test() { addr_.store(NOT_LOOKED_UP, ::std::memory_order_relaxed); }

 private:
  static constexpr usize NOT_LOOKED_UP = 1;
  const char* name_;
  usize len_;
  ::std::atomic<usize> addr_;
};

}  // namespace kelm::std::sys::unix::weak
