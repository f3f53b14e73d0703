// The system allocator's choice of platform call, the platform-ABI symbols,
// the allocation-error hook and the out-of-memory abort.
//
// Outside the sanitizer build this executable interposes malloc, calloc,
// realloc, posix_memalign, free and memcpy: the library calls them through
// its PLT, so the definitions here see every call it makes while `armed`.
#include "std/src/alloc.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "alloc/src/prelude.hpp"
#include "std/src/sys/unix/stdio.hpp"

extern "C" {
// The reallocation entry takes the alignment between the two sizes: `__kdl_realloc(p, 16, 8, 64)`
// resizes a 16-byte block of alignment 8 to 64 bytes.
void* __kdl_alloc(kelm::usize size, kelm::usize align);
void __kdl_dealloc(void* ptr, kelm::usize size, kelm::usize align);
void* __kdl_realloc(void* ptr, kelm::usize old_size, kelm::usize align, kelm::usize new_size);
void* __kdl_alloc_zeroed(kelm::usize size, kelm::usize align);
}

// The sanitizer runtime reads its options from this function. Without this one it would end the
// process on an impossible size instead of returning null, and the tests that ask for 2^62 bytes
// could not see the null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

#if defined(__SANITIZE_ADDRESS__)
#define KELM_INTERPOSE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in a nested conditional because a preprocessor without `__has_feature`
// could not parse the call; inside a group that is not taken it is never evaluated.
#define KELM_INTERPOSE 0
#endif
#endif
#ifndef KELM_INTERPOSE
#define KELM_INTERPOSE 1
#endif

// Not `using namespace kelm`: its `kelm::std` would make the test macros' `std::` ambiguous.
using kelm::Layout;
using kelm::Str;
using kelm::String;
using kelm::u8;
using kelm::usize;
using kelm::Vec;
namespace alloc = kelm::alloc;

namespace {

// The order must match the `names` table in `PrintTo`, which is indexed by the enumerator's value.
enum class Fn { Malloc, Calloc, Realloc, PosixMemalign, Free, Memcpy };
struct Call {
  Fn fn;
  size_t a, b;  // malloc(a) calloc(a, b) realloc(-, a) posix_memalign(-, a=align, b=size) free() memcpy(-, -, a)
  // All three members are compared, so an argument that a call does not use has to be 0 both in
  // the record and in the expected list.
  bool operator==(const Call&) const = default;
};

// Fixed storage: the interposers must not allocate.
Call g_calls[64];
int g_ncalls = 0;
// Keeps the allocations of the test framework and of the standard library out of the log, except
// while a `Recorder` is active.
bool g_armed = false;

// Calls after the 64th are dropped rather than written past the array. In the sanitizer build
// nothing calls this, hence the attribute.
[[maybe_unused]] void record(Fn fn, size_t a, size_t b) {
  if (g_armed && g_ncalls < 64) g_calls[g_ncalls++] = Call{fn, a, b};
}

/// Records the platform calls made while it lives.
struct Recorder {
  // There is one global log, so a new recorder discards what an earlier one left; take the earlier
  // calls out first.
  Recorder() {
    g_ncalls = 0;
    g_armed = true;
  }
  ~Recorder() { g_armed = false; }
  /// Stops recording and returns the calls.
  ::std::vector<Call> calls() const {
    // Disarming has to come before the vector is built, since its own storage comes from the
    // interposed malloc. The method can be const because the flag is a global, not a member.
    g_armed = false;
    return ::std::vector<Call>(g_calls, g_calls + g_ncalls);
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print calls in failure
// messages.
void PrintTo(const Call& c, ::std::ostream* os) {
  static const char* const names[] = {"malloc", "calloc", "realloc", "posix_memalign", "free", "memcpy"};
  *os << names[static_cast<int>(c.fn)] << "(" << c.a << ", " << c.b << ")";
}

// The recorded calls are taken before the expected list is built, which allocates.
#define KELM_EXPECT_CALLS(rec, ...)      \
  do {                                   \
    auto kelm_got_ = (rec).calls();      \
    EXPECT_EQ(kelm_got_, (__VA_ARGS__)); \
  } while (0)

::std::string s(const String& x) { return ::std::string(x.data(), x.len()); }

}  // namespace

#if KELM_INTERPOSE
extern "C" {
// glibc's own entry points to its allocator. Forwarding to them, rather than to the public names,
// keeps the interposers from calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  record(Fn::Malloc, n, 0);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  record(Fn::Calloc, n, m);
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  record(Fn::Realloc, n, 0);
  return __libc_realloc(p, n);
}
void free(void* p) {
  // Freeing null does nothing and is not logged, so each recorded free stands for a real block.
  if (p != nullptr) record(Fn::Free, 0, 0);
  __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t size) {
  using Real = int (*)(void**, size_t, size_t);
  // This one is looked up at run time: RTLD_NEXT skips the definition in this executable and
  // yields the next one in the search order. The static keeps the result for later calls.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_memalign"));
  record(Fn::PosixMemalign, align, size);
  return real(out, align, size);
}
void* memcpy(void* dst, const void* src, size_t n) {
  record(Fn::Memcpy, n, 0);
  // Byte by byte through volatile pointers, so the compiler cannot turn the
  // loop back into a call of this very function.
  volatile unsigned char* d = static_cast<unsigned char*>(dst);
  const volatile unsigned char* q = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = q[i];
  return dst;
}
}
#define KELM_REQUIRE_INTERPOSER() (void)0
#else
// GTEST_SKIP returns from the enclosing function, so the macro belongs at the top of a test body,
// before anything is recorded.
#define KELM_REQUIRE_INTERPOSER() GTEST_SKIP() << "the sanitizer runtime owns malloc in this build"
#endif

// The table pins the rule: malloc serves a request only if its alignment is small (16 passes, 64
// does not) and no larger than its size. Everything else goes to posix_memalign with the alignment
// raised to at least 8. So {2, 4} fails the size condition and becomes posix_memalign(8, 2), while
// {100, 1} stays with malloc.
TEST(SystemAllocator, ChoosesMallocOrPosixMemalignByAlignmentAndSize) {
  KELM_REQUIRE_INTERPOSER();
  struct Case {
    usize size, align;
    Call want;
  } cases[] = {
      {16, 16, {Fn::Malloc, 16, 0}},
      {100, 1, {Fn::Malloc, 100, 0}},
      {8, 4, {Fn::Malloc, 8, 0}},
      {1, 1, {Fn::Malloc, 1, 0}},
      {4, 8, {Fn::PosixMemalign, 8, 4}},
      {1, 32, {Fn::PosixMemalign, 32, 1}},
      {2, 4, {Fn::PosixMemalign, 8, 2}},  // at least the pointer size
      {8, 16, {Fn::PosixMemalign, 16, 8}},  // size below the alignment
      {64, 64, {Fn::PosixMemalign, 64, 64}},
      {8, usize(1) << 31, {Fn::PosixMemalign, usize(1) << 31, 8}},
  };
  for (const Case& c : cases) {
    void* p;
    ::std::vector<Call> calls;
    {
      Recorder rec;
      p = __kdl_alloc(c.size, c.align);
      calls = rec.calls();
    }
    // Must be fatal on a mismatch, because the next line reads the first element.
    ASSERT_EQ(calls.size(), 1u) << c.size << "/" << c.align;
    EXPECT_EQ(calls[0], c.want) << c.size << "/" << c.align;
    if (p != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
      Recorder rec;
      __kdl_dealloc(p, c.size, c.align);
      KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::Free, 0, 0}}));
    } else {
      EXPECT_EQ(c.align, usize(1) << 31) << "only the largest alignment may be refused by the platform";
    }
  }
}

// 2^32 is the first power of two over the limit; the null must come from the library's own check,
// which the empty log shows. In the sanitizer build nothing is recorded, so only the null results
// carry weight there.
TEST(SystemAllocator, AlignmentAbove2To31IsRefusedWithoutACall) {
  Recorder rec;
  EXPECT_EQ(__kdl_alloc(8, usize(1) << 32), nullptr);
  EXPECT_EQ(__kdl_alloc_zeroed(8, usize(1) << 32), nullptr);
  EXPECT_EQ(__kelm_alloc(1, usize(1) << 40), nullptr);
  EXPECT_TRUE(rec.calls().empty());
}

// The alignments are acceptable here, so it is the size that the platform turns down. The zeroed
// form must notice the null before it fills anything.
TEST(SystemAllocator, PlatformFailureIsNull) {
  EXPECT_EQ(__kdl_alloc(usize(1) << 62, 32), nullptr);
  EXPECT_EQ(__kdl_alloc_zeroed(usize(1) << 62, 64), nullptr);
}

TEST(SystemAllocator, ZeroedUsesCallocOrZeroFillsTheAlignedBlock) {
  {
    void* p;
    ::std::vector<Call> calls;
    {
      Recorder rec;
      p = __kdl_alloc_zeroed(32, 16);
      calls = rec.calls();
    }
    // An ordinary `if` on the macro keeps the check compiled in both builds; only its execution
    // depends on the interposers.
    if (KELM_INTERPOSE) {
      EXPECT_EQ(calls, (::std::vector<Call>{{Fn::Calloc, 32, 1}}));
    }
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0);
    __kdl_dealloc(p, 32, 16);
  }
  // Dirty a block first so that a reused one would show leftovers.
  void* dirty = __kdl_alloc(300, 128);
  ASSERT_NE(dirty, nullptr);
  ::std::memset(dirty, 0xAB, 300);
  __kdl_dealloc(dirty, 300, 128);
  void* p;
  ::std::vector<Call> calls;
  {
    Recorder rec;
    p = __kdl_alloc_zeroed(300, 128);
    calls = rec.calls();
  }
  if (KELM_INTERPOSE) {
    ASSERT_FALSE(calls.empty());
    // Only the first call is pinned; how the block is then zeroed is left open, and the byte loop
    // below checks the result.
    EXPECT_EQ(calls[0], (Call{Fn::PosixMemalign, 128, 300}));
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0) << i;
  __kdl_dealloc(p, 300, 128);
}

TEST(SystemAllocator, ReallocInPlaceOrByTheAlignedFallback) {
  // Small alignment: the platform realloc.
  void* p = __kdl_alloc(16, 8);
  ::std::memset(p, 7, 16);
  {
    Recorder rec;
    p = __kdl_realloc(p, 16, 8, 64);
    // The macro's do-while wrapper makes it a single statement, so it can follow an `if` without
    // braces. It also disarms the recorder before the expected vector allocates.
    if (KELM_INTERPOSE) KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::Realloc, 64, 0}}));
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 7);
  __kdl_dealloc(p, 64, 8);

  // Alignment 64, growing: a new aligned block, the old size copied, the old block freed.
  unsigned char* q = static_cast<unsigned char*>(__kdl_alloc(100, 64));
  for (int i = 0; i < 100; ++i) q[i] = static_cast<unsigned char>(i);
  {
    Recorder rec;
    q = static_cast<unsigned char*>(__kdl_realloc(q, 100, 64, 200));
    if (KELM_INTERPOSE)
      KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::PosixMemalign, 64, 200}, {Fn::Memcpy, 100, 0}, {Fn::Free, 0, 0}}));
  }
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], i);
  // Shrinking copies the new size.
  {
    Recorder rec;
    // The copy length is the smaller of the two sizes, here min(200, 50) = 50; copying the old
    // size would overrun the new block.
    q = static_cast<unsigned char*>(__kdl_realloc(q, 200, 64, 50));
    if (KELM_INTERPOSE)
      KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::PosixMemalign, 64, 50}, {Fn::Memcpy, 50, 0}, {Fn::Free, 0, 0}}));
  }
  for (int i = 0; i < 50; ++i) ASSERT_EQ(q[i], i);
  // A new size below the alignment takes the fallback as well.
  {
    Recorder rec;
    // Alignment 16 alone would allow the platform realloc, but the new size 8 is below it, so
    // posix_memalign(16, 8) is used and min(50, 8) = 8 bytes are copied.
    q = static_cast<unsigned char*>(__kdl_realloc(q, 50, 16, 8));
    if (KELM_INTERPOSE)
      KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::PosixMemalign, 16, 8}, {Fn::Memcpy, 8, 0}, {Fn::Free, 0, 0}}));
  }
  for (int i = 0; i < 8; ++i) ASSERT_EQ(q[i], i);
  __kdl_dealloc(q, 8, 16);
}

// Covers both ways to fail: an alignment refused before any platform call, and a size the platform
// refuses. After either one the caller still owns the old block, contents intact, and has to free
// it.
TEST(SystemAllocator, FailedFallbackLeavesTheOldBlockUntouched) {
  unsigned char* q = static_cast<unsigned char*>(__kdl_alloc(64, 64));
  ::std::memset(q, 0x5A, 64);
  {
    Recorder rec;
    EXPECT_EQ(__kdl_realloc(q, 64, usize(1) << 32, 128), nullptr);
    EXPECT_TRUE(rec.calls().empty());
  }
  EXPECT_EQ(__kdl_realloc(q, 64, 64, usize(1) << 62), nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], 0x5A);
  __kdl_dealloc(q, 64, 64);
}

TEST(SystemAllocator, PlatformSymbolsAndHandlesForwardToTheSystemAllocator) {
  KELM_REQUIRE_INTERPOSER();
  Recorder rec;
  void* a = __kelm_alloc(1, 32);
  void* b = __kelm_alloc_zeroed(24, 8);
  b = __kelm_realloc(b, 24, 8, 48);
  __kelm_dealloc(a, 1, 32);
  void* c = kelm::std::alloc::System::allocate(Layout::from_size_align_unchecked(4, 8));
  kelm::std::alloc::System::deallocate(c, Layout::from_size_align_unchecked(4, 8));
  void* d = alloc::alloc::Global::allocate(Layout::from_size_align_unchecked(40, 8));
  alloc::alloc::Global::deallocate(d, Layout::from_size_align_unchecked(40, 8));
  __kelm_dealloc(b, 48, 8);
  // The list is exact and ordered, so a forwarding layer that made an extra platform call would
  // fail here. The last free is `b`, released after `d` and with its new size of 48.
  KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::PosixMemalign, 32, 1},
                                            {Fn::Calloc, 24, 1},
                                            {Fn::Realloc, 48, 0},
                                            {Fn::Free, 0, 0},
                                            {Fn::PosixMemalign, 8, 4},
                                            {Fn::Free, 0, 0},
                                            {Fn::Malloc, 40, 0},
                                            {Fn::Free, 0, 0},
                                            {Fn::Free, 0, 0}}));
}

TEST(SystemAllocator, GrowingABufferCallsTheAllocatorOnlyWhenFull) {
  KELM_REQUIRE_INTERPOSER();
  Vec<u8> v;
  Recorder rec;
  for (int i = 0; i < 17; ++i) v.push(static_cast<u8>(i));
  // Capacity goes 8, 16, 32: the first push allocates, the 9th and the 17th find the buffer full
  // and reallocate, and the other 14 make no call. The vector's own free comes after recording has
  // stopped.
  KELM_EXPECT_CALLS(rec, (::std::vector<Call>{{Fn::Malloc, 8, 0}, {Fn::Realloc, 16, 0}, {Fn::Realloc, 32, 0}}));
}

TEST(SystemAllocator, DebugForms) {
  EXPECT_EQ(s(KELM_FORMAT("{:?} {:?}", kelm::std::alloc::System{}, alloc::alloc::Global{})), "System Global");
}

namespace {
int g_hook_calls = 0;
void counting_hook(Layout) { ++g_hook_calls; }
// Formatting allocates, which works because the tests provoke failure with an impossible layout
// and not by exhausting memory. The hook returns normally, and the last test depends on that.
void reporting_hook(Layout layout) {
  String text = KELM_FORMAT("hook saw {} bytes aligned to {}", layout.size(), layout.align());
  (void)!::write(2, text.data(), text.len());
}

/// Runs `f` with descriptor 2 sent into a pipe and returns what was written.
template <class F>
::std::string capture_stderr(F&& f) {
  // The pipe is read only after `f` has returned, so what `f` writes must fit in the pipe's buffer
  // or the write would block forever.
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  // Once fds[1] is closed, descriptor 2 is the only write end left. Restoring it from this copy
  // therefore closes the pipe for writing, which lets the read loop reach end of file.
  int saved = ::dup(2);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  f();
  ::dup2(saved, 2);
  ::close(saved);
  ::std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}
}  // namespace

// The hook is process-wide state. Taking it returns the current one and puts the default back, so
// the test ends with a take to leave the default for later tests.
TEST(AllocErrorHook, SetAndTakeSemantics) {
  using kelm::std::alloc::default_alloc_error_hook;
  EXPECT_EQ(kelm::std::alloc::take_alloc_error_hook(), &default_alloc_error_hook);
  kelm::std::alloc::set_alloc_error_hook(&counting_hook);
  kelm::std::alloc::set_alloc_error_hook(&reporting_hook);  // the last one wins
  EXPECT_EQ(kelm::std::alloc::take_alloc_error_hook(), &reporting_hook);
  EXPECT_EQ(kelm::std::alloc::take_alloc_error_hook(), &default_alloc_error_hook);
  kelm::std::alloc::set_alloc_error_hook(&counting_hook);
  kelm::std::alloc::take_alloc_error_hook()(Layout::from_size_align_unchecked(1, 1));
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(kelm::std::alloc::take_alloc_error_hook(), &default_alloc_error_hook);
}

TEST(AllocErrorHook, DefaultHookWritesTheMessageWithoutLineBreakToDescriptor2) {
  ::std::string out = capture_stderr([] { kelm::std::alloc::default_alloc_error_hook(Layout::from_size_align_unchecked(1048576, 8)); });
  EXPECT_EQ(out, "memory allocation of 1048576 bytes failed");
}

TEST(AllocErrorHook, RawStderrTreatsAClosedDescriptorAsSuccessAndOtherErrorsAsFailure) {
  int saved = ::dup(2);
  ::close(2);
  kelm::std::sys::unix::stdio::PanicOutput out;
  bool closed_ok = out.write_str("lost").is_ok();
  // The hook writes through the same writer and returns normally.
  kelm::std::alloc::default_alloc_error_hook(Layout::from_size_align_unchecked(16, 8));
  // A pipe without a reader fails with EPIPE (SIGPIPE ignored meanwhile).
  int fds[2];
  // With descriptor 2 closed, the read end can itself be given number 2. That is why it is closed
  // before the dup2 below: the other way round, closing it would shut the new write end.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  // By default SIGPIPE would kill the process before the write could return its error.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  bool broken_err = out.write_str("lost").is_err();
  ::signal(SIGPIPE, old);
  ::dup2(saved, 2);
  ::close(saved);
  // The results are kept in variables and checked only here, when descriptor 2 is the real
  // standard error again.
  EXPECT_TRUE(closed_ok);
  EXPECT_TRUE(broken_err);
}

// Each statement runs in a child process. The anchors on both sides make the message the whole
// output, so a trailing line break or a mention of the alignment would fail the match.
TEST(AllocErrorHookDeathTest, DefaultHookThenAbort) {
  EXPECT_EXIT(kelm_oom(1048576, 8), testing::KilledBySignal(SIGABRT), "^memory allocation of 1048576 bytes failed$");
  EXPECT_EXIT(alloc::alloc::handle_alloc_error(Layout::from_size_align_unchecked(8, usize(1) << 32)),
              testing::KilledBySignal(SIGABRT), "^memory allocation of 8 bytes failed$");
}

// The sanitizer runtime warns about an impossible size on its own before the
// library's message; elsewhere the message is the only output.
#if KELM_INTERPOSE
#define KELM_ONLY_OUTPUT "^"
#else
#define KELM_ONLY_OUTPUT ""
#endif

TEST(AllocErrorHookDeathTest, InfallibleGrowthFailureReachesTheHookAndAborts) {
  // 2^62 is 4611686018427387904, so the message shows that the reserved size reaches the hook
  // unrounded.
  EXPECT_EXIT(
      {
        String big;
        big.reserve(usize(1) << 62);
      },
      testing::KilledBySignal(SIGABRT), KELM_ONLY_OUTPUT "memory allocation of 4611686018427387904 bytes failed$");
  // The needed size is the existing byte plus 2^61, which gives 2305843009213693953. The string
  // slice claims far more bytes than the single one behind it, so this relies on growth failing
  // before anything is copied.
  EXPECT_EXIT(
      {
        String out = String::from("x");
        static const char byte = 'y';
        volatile usize huge = usize(1) << 61;
        (void)out.write_str(Str::from_utf8_unchecked(&byte, huge));
      },
      testing::KilledBySignal(SIGABRT), KELM_ONLY_OUTPUT "memory allocation of 2305843009213693953 bytes failed$");
}

TEST(AllocErrorHookDeathTest, ReturningHookDoesNotResumeTheProgram) {
  // The hook is installed in the child only, so the parent keeps its default. Alignment 2^32 makes
  // the allocation return null; if `handle_alloc_error` came back after the hook, `_exit(0)` would
  // end the child normally and the signal check would fail. The anchored pattern also shows that
  // the default message is not printed as well.
  EXPECT_EXIT(
      {
        kelm::std::alloc::set_alloc_error_hook(&reporting_hook);
        void* p = __kelm_alloc(8, usize(1) << 32);
        if (p == nullptr) alloc::alloc::handle_alloc_error(Layout::from_size_align_unchecked(8, usize(1) << 32));
        ::_exit(0);
      },
      testing::KilledBySignal(SIGABRT), "^hook saw 8 bytes aligned to 4294967296$");
}
