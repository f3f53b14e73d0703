// Allocation failure at every allocation of representative operations: the
// infallible ones end in the out-of-memory report and abort (never a crash,
// never a silently shorter result), the fallible ones return their error
// and leave the value as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc/src/collections/btree/map.hpp"
#include "alloc/src/fmt.hpp"
#include "alloc/src/slice.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/vec.hpp"
#include "std/src/ffi/os_str.hpp"
#include "std/src/path.hpp"
#include "support/alloc_failure.hpp"

using kelm::Str;
using kelm::String;
using kelm::u32;
using kelm::u64;
using kelm::usize;
using kelm::Vec;
namespace alloc = kelm::alloc;
namespace kpath = kelm::std::path;
namespace kffi = kelm::std::ffi;
namespace af = kelm::test::alloc_failure;

namespace {

// An operation sets itself up, calls `arm` and then does the work whose
// allocations are swept.
using Arm = void (*)();
// Counts the allocations of each operation, then repeats it in a child process with a chosen one
// made to fail. An operation does its set-up, calls the `arm` it was given and then does the
// measured work; `arm_count` notes the starting count and `arm_failure` schedules the failure. The
// second half runs the fallible reservations in-process, comparing a `Snapshot` taken before with
// one taken after.
struct Op {
  const char* name;
  void (*run)(Arm arm);
};

// These are globals because `Arm` is a plain function pointer and cannot carry state.
long ARM_AT = 0;  // the allocation to fail, counted from `arm`
long COUNT_START = 0;
void arm_failure() { af::fail_nth(ARM_AT); }
void arm_count() { COUNT_START = af::detail::calls.load(); }

// An operation must allocate the same way on each run, since the count from one run picks the
// failing allocation in another. The length checks inside catch a silently shortened result.
const Op OPS[] = {
    {"formatting into a String",
     [](Arm arm) {
       String s;
       arm();
       for (int i = 0; i < 40; ++i) (void)s.write_fmt(KELM_FORMAT_ARGS("{:>40}|{:?}|{}", i, 1.0 / (i + 1), "text"));
       String t = KELM_FORMAT("{}{:>500}", s.as_str(), 7);
       // Padding the 7 to 500 columns makes the added length exact.
       EXPECT_EQ(t.len(), s.len() + 500);
     }},
    {"Vec growth",
     [](Arm arm) {
       Vec<u64> v;
       arm();
       for (u64 i = 0; i < 5000; ++i) v.push(i);
       Vec<u64> w = v.clone();
       EXPECT_EQ(w.len(), 5000u);
     }},
    {"Vec of Strings",
     [](Arm arm) {
       Vec<String> v;
       arm();
       for (int i = 0; i < 60; ++i) v.push(KELM_FORMAT("element {}", i));
       Vec<String> w = v.clone();
       EXPECT_EQ(w.len(), 60u);
     }},
    {"BTreeMap insert",
     [](Arm arm) {
       alloc::collections::BTreeMap<u64, u64> m;
       arm();
       // 7919 shares no factor with 1500, so the keys are a permutation of 0 to 1499 and none
       // replaces another.
       for (u64 i = 0; i < 1500; ++i) m.insert((i * 7919) % 1500, i);
       EXPECT_EQ(m.len(), 1500u);
     }},
    {"stable sort",
     [](Arm arm) {
       Vec<u64> v;
       // Built before `arm`, so only the sort's own allocations count. With 3000 values below 1000
       // there must be duplicates.
       for (u64 i = 0; i < 3000; ++i) v.push((i * 2654435761u) % 1000);
       arm();
       alloc::slice::sort(v.as_mut_slice());
     }},
    {"stable sort of Strings",
     [](Arm arm) {
       Vec<String> v;
       for (int i = 0; i < 300; ++i) v.push(KELM_FORMAT("{}", (i * 37) % 101));
       arm();
       alloc::slice::sort(v.as_mut_slice());
     }},
    {"path building",
     [](Arm arm) {
       arm();
       kpath::PathBuf p = kpath::PathBuf::from(Str("/usr"));
       for (int i = 0; i < 30; ++i) p.push(kpath::Path(Str("some/deeper/directory")));
       kpath::PathBuf q = p.as_path().join(kpath::Path(Str("file.txt")));
       // Thirty pushes of 21 characters give 630 before separators.
       EXPECT_GT(q.as_os_str().len(), 600u);
     }},
    {"OS-string building",
     [](Arm arm) {
       arm();
       kffi::OsString s = kffi::OsString::from(Str("start"));
       for (int i = 0; i < 200; ++i) s.push(kffi::OsStr(Str("-piece")));
       EXPECT_EQ(s.len(), 5u + 200u * 6u);
     }},
};

long allocations_of(const Op& op) {
  long total = 0;
  long before = af::detail::calls.load();
  // A fallback for an operation that never calls `arm`; normally `arm_count` overwrites it, which
  // leaves out the set-up allocations.
  COUNT_START = before;
  op.run(&arm_count);
  total = af::detail::calls.load() - COUNT_START;
  return total;
}

// Every allocation up to 12, then about 20 spread over the rest, and the last.
std::vector<long> sweep(long n) {
  std::vector<long> out;
  for (long i = 1; i <= n && i <= 12; ++i) out.push_back(i);
  if (n > 12) {
    // For n = 100 the step is 88 / 20 + 1 = 5, giving 17, 22, up to 97 and then 100. The loop
    // stops short of n so that the last one is not listed twice.
    long step = (n - 12) / 20 + 1;
    for (long i = 12 + step; i < n; i += step) out.push_back(i);
    out.push_back(n);
  }
  return out;
}

}  // namespace

TEST(AllocFailureDeathTest, InfallibleOperationsReportAndAbortAtEveryAllocation) {
  // In this style the child re-executes the test binary and runs this test again up to the chosen
  // statement, so the counting is repeated there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Op& op : OPS) {
    SCOPED_TRACE(op.name);
    const long n = allocations_of(op);
    // With no allocations the sweep would be empty and the test would pass without checking
    // anything.
    ASSERT_GT(n, 0);
    for (long at : sweep(n)) {
      SCOPED_TRACE("failing allocation " + std::to_string(at) + " of " + std::to_string(n));
      // Set outside the death-test statement, so the re-run child assigns it as well. If the
      // operation ends with the failure still armed, the child exits with 3, which also fails the
      // signal check.
      ARM_AT = at;
      // Finishing normally (exit 0) would mean the failure went unnoticed.
      EXPECT_EXIT(
          {
            op.run(&arm_failure);
            std::_Exit(af::armed() ? 3 : 0);
          },
          ::testing::KilledBySignal(SIGABRT), "memory allocation of [0-9]+ bytes failed");
    }
  }
}

namespace {
// These overloads give `Vec` and `String` one interface, so the templates below serve both.
const void* base(const Vec<u32>& v) { return v.as_ptr(); }
const void* base(const String& s) { return s.data(); }
usize elem_size(const Vec<u32>&) { return sizeof(u32); }
usize elem_size(const String&) { return 1; }
template <class V>
std::string contents(const V& v) {
  // The length is scaled to bytes: three `u32` elements compare as 12 bytes.
  return std::string(static_cast<const char*>(base(v)), v.len() * elem_size(v));
}

template <class V>
struct Snapshot {
  // Pointer and capacity are compared along with the bytes, so a reallocation that kept the
  // contents still counts as a change.
  const void* ptr;
  usize len;
  usize cap;
  std::string bytes;
  static Snapshot of(const V& v) {
    return {base(v), v.len(), v.capacity(), contents(v)};
  }
  bool operator==(const Snapshot&) const = default;
};

// `reserve` is the call under test and `fill` must leave exactly the requested length.
template <class V, class Fill, class Reserve>
void check_try_reserve(const char* what, Fill fill, Reserve reserve) {
  struct Case {
    usize len;
    usize extra_cap;  // reserved beyond len before the attempt
    usize additional;
  } cases[] = {{0, 0, 1}, {0, 0, 1000}, {1, 0, 1}, {7, 0, 100}, {100, 0, 1}, {100, 28, 29}, {100, 50, 10}, {5000, 0, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(what) + " len " + std::to_string(c.len) + " additional " + std::to_string(c.additional));
    V v;
    fill(v, c.len);
    v.reserve_exact(c.extra_cap);
    const auto before = Snapshot<V>::of(v);
    // Taken from the real capacity rather than the table, because filling may already have left
    // spare room. With 100 elements and exactly 28 spare, asking for 29 misses by one.
    const bool fits = v.capacity() - v.len() >= c.additional;
    af::fail_nth(1);
    auto r = reserve(v, c.additional);
    // A failure that is still armed means no allocation was tried. It is read before `disarm`,
    // which in turn must come before the checks allocate for themselves.
    const bool attempted = !af::armed();
    af::disarm();
    if (fits) {
      EXPECT_TRUE(r.is_ok());
      EXPECT_FALSE(attempted) << "allocated although the capacity sufficed";
      EXPECT_TRUE(Snapshot<V>::of(v) == before);
      continue;
    }
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(attempted);
    EXPECT_FALSE(r.error().is_capacity_overflow());
    // The error carries the layout that was refused: 7 elements plus 100 more of `u32` need at
    // least 428 bytes.
    EXPECT_GE(r.error().layout().size(), (c.len + c.additional) * elem_size(v));
    EXPECT_TRUE(Snapshot<V>::of(v) == before) << "the failed reservation changed the value";
    // Allocation works again: the same request succeeds and keeps the contents.
    ASSERT_TRUE(reserve(v, c.additional).is_ok());
    EXPECT_GE(v.capacity(), c.len + c.additional);
    EXPECT_EQ(contents(v), before.bytes);
  }
  // Overflowing requests fail without asking the allocator.
  V v;
  fill(v, 3);
  const auto before = Snapshot<V>::of(v);
  long calls = af::count([&] {
    // Adding the largest `usize` to a length of 3 overflows, so the error must come from the size
    // arithmetic. A failed ASSERT here leaves only the lambda.
    auto r = reserve(v, static_cast<usize>(-1));
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().is_capacity_overflow());
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Snapshot<V>::of(v) == before);
}

void fill_vec(Vec<u32>& v, usize n) {
  // The product is cut to 32 bits; the odd multiplier keeps the elements distinct, so misplaced
  // ones show.
  for (usize i = 0; i < n; ++i) v.push(static_cast<u32>(i * 2654435761u));
}
void fill_string(String& s, usize n) {
  // Lowercase letters take one byte each, so n pushes give a length of n.
  for (usize i = 0; i < n; ++i) s.push(static_cast<char32_t>('a' + i % 26));
}
}  // namespace

TEST(AllocFailure, TryReserveReturnsTheErrorAndKeepsTheValue) {
  check_try_reserve<Vec<u32>>("Vec::try_reserve", fill_vec, [](Vec<u32>& v, usize n) { return v.try_reserve(n); });
  check_try_reserve<Vec<u32>>("Vec::try_reserve_exact", fill_vec,
                              [](Vec<u32>& v, usize n) { return v.try_reserve_exact(n); });
  check_try_reserve<String>("String::try_reserve", fill_string, [](String& s, usize n) { return s.try_reserve(n); });
  check_try_reserve<String>("String::try_reserve_exact", fill_string,
                            [](String& s, usize n) { return s.try_reserve_exact(n); });
}
