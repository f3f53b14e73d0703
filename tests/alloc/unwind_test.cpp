// A panic passing through the vocabulary and the containers: at every copy,
// move or destruction that an operation performs, a `Tracked` element panics,
// and the test checks that nothing leaks (LeakSanitizer in the sanitizer
// build), nothing is destroyed twice, and the container holds what its header
// promises afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "alloc/src/borrow.hpp"
#include "alloc/src/boxed.hpp"
#include "alloc/src/collections/btree/map.hpp"
#include "alloc/src/slice.hpp"
#include "alloc/src/sync.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/result.hpp"
#include "core/src/slice/sort.hpp"
#include "support/tracked.hpp"

using namespace kelm;
using kelm::test::at_every_position;
using kelm::test::Op;
using kelm::test::Tracked;

namespace {

// Takes plain integers because an initializer list of `Tracked` would have to be copied from. A
// capacity equal to the number of values leaves the vector full, so that the next push grows it.
Vec<Tracked> tracked_vec(std::initializer_list<int> values, usize capacity = 0) {
  Vec<Tracked> v = Vec<Tracked>::with_capacity(capacity);
  for (int x : values) v.push(Tracked(x));
  return v;
}
// Reads the values out as integers, so looking at a container adds no live element and performs no
// copy that could panic.
std::vector<int> values_of(Slice<const Tracked> s) {
  std::vector<int> out;
  for (const Tracked& t : s) out.push_back(t.value);
  return out;
}

// ---------------------------------------------------------------- Option, Result

struct OptionPair {
  Option<Tracked> dst, src;
};
// The number of elements the pair should account for. More live elements than this means a leak,
// fewer means that something was destroyed twice.
usize somes(const OptionPair& f) { return usize(f.dst.is_some()) + usize(f.src.is_some()); }

TEST(Unwind, OptionAssignmentsKeepOneValidStateAtEveryPosition) {
  struct Case {
    // Both sides empty is left out, as such an assignment has no element to copy, move or destroy.
    bool dst, src;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (Case c : cases) {
    auto setup = [c] {
      OptionPair f;
      if (c.dst) f.dst.emplace(1);
      if (c.src) f.src.emplace(2);
      return f;
    };
    auto check = [c](OptionPair& f, bool panicked) {
      EXPECT_EQ(Tracked::live(), somes(f));
      // Only a completed assignment fixes whether `dst` is filled. After a panic it may be empty,
      // or hold the old or the new value, as long as the live count agrees.
      if (!panicked) {
        EXPECT_EQ(f.dst.is_some(), c.src);
      }
      if (f.dst.is_some()) {
        EXPECT_TRUE(f.dst->value == 1 || f.dst->value == 2);
      }
    };
    for (Op op : test::ALL_OPS) {
      SCOPED_TRACE(::testing::Message() << "dst " << c.dst << " src " << c.src);
      at_every_position(op, setup, [](OptionPair& f) { f.dst = f.src; }, check);
      at_every_position(op, setup, [](OptionPair& f) { f.dst = std::move(f.src); }, check);
      // A weaker check for operations that do not assign `src` to `dst`: `replace` puts a 3 there,
      // which the value test in `check` would reject.
      auto owned = [](OptionPair& f, bool) { EXPECT_EQ(Tracked::live(), somes(f)); };
      at_every_position(op, setup, [](OptionPair& f) { Option<Tracked> copy(f.src); }, owned);
      at_every_position(op, setup, [](OptionPair& f) { (void)f.dst.replace(Tracked(3)); }, owned);
    }
  }
}

struct ResultPair {
  Result<Tracked, Tracked> dst, src;
};

TEST(Unwind, ResultAssignmentsCopyFirstThenCommit) {
  struct Case {
    bool dst_ok, src_ok;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (Case c : cases) {
    auto setup = [c] {
      // Errors hold the negated number, so the sign shows which alternative is active: 1 or -1
      // starts in `dst`, 2 or -2 in `src`.
      auto make = [](bool ok, int v) -> Result<Tracked, Tracked> {
        if (ok) return Ok(Tracked(v));
        return Err(Tracked(-v));
      };
      return ResultPair{make(c.dst_ok, 1), make(c.src_ok, 2)};
    };
    auto check = [c](ResultPair& f, bool panicked) {
      // A result always holds exactly one value, also after a panic.
      EXPECT_EQ(Tracked::live(), 2u);
      int v = f.dst.is_ok() ? f.dst.value().value : f.dst.error().value;
      if (!panicked) {
        EXPECT_EQ(v, c.src_ok ? 2 : -2);
      }
      // After a panic either the old or the new value is acceptable, but nothing else, such as a
      // half-replaced one.
      EXPECT_TRUE(v == 1 || v == -1 || v == 2 || v == -2) << v;
    };
    // Changing alternatives moves the new value in once the old one has
    // ended; that move is the one position where a panic cannot be recovered.
    bool same = c.dst_ok == c.src_ok;
    for (Op op : test::ALL_OPS) {
      // That position ends the process, so it is left to the death test below.
      if (op == Op::Move && !same) continue;
      SCOPED_TRACE(::testing::Message() << "dst ok " << c.dst_ok << " src ok " << c.src_ok);
      at_every_position(op, setup, [](ResultPair& f) { f.dst = f.src; }, check);
      at_every_position(op, setup, [](ResultPair& f) { Result<Tracked, Tracked> copy(f.src); },
                        [](ResultPair&, bool) { EXPECT_EQ(Tracked::live(), 2u); });
    }
    for (Op op : {Op::Copy, Op::Destroy})
      at_every_position(op, setup, [](ResultPair& f) { f.dst = std::move(f.src); }, check);
  }
}

TEST(UnwindDeathTest, ResultWhoseNewValueCannotMoveInAborts) {
  auto change_alternative = [] {
    Result<Tracked, Tracked> dst = Ok(Tracked(1));
    Result<Tracked, Tracked> src = Err(Tracked(2));
    // Armed only after both results are built, so that the moves of the setup are not hit. The
    // alternatives differ, which forces the assignment to end the old value before it moves the
    // new one in.
    Tracked::arm(Op::Move, 1);
    dst = src;
  };
  // The statement runs in a child process, so its abort does not take the other tests down.
  EXPECT_DEATH(change_alternative(), "cannot unwind");
}

// ---------------------------------------------------------------- Vec

struct VecPair {
  Vec<Tracked> v, other;
};
// Each live element must belong to one of the two vectors. Elements that an operation takes out
// have to be destroyed by the time this runs.
void expect_owned(const VecPair& f) { EXPECT_EQ(Tracked::live(), f.v.len() + f.other.len()); }

TEST(Unwind, VecOperationsLeaveEveryElementOwnedOnce) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to function pointers, so one table can hold every operation
    // with its own check. All state has to travel through the fixture.
    void (*act)(VecPair&);
    void (*check)(VecPair&, bool);
  } cases[] = {
      {"push that grows", [](VecPair& f) { f.v.push(Tracked(9)); },
       [](VecPair& f, bool panicked) {
         expect_owned(f);
         // Growth moves every element before it ends the old ones, so a
         // panic leaves the elements as they were.
         // a panic leaves the elements as they were (or, past the push, with it).
         if (panicked && f.v.len() == 4) {
           EXPECT_EQ(values_of(f.v), (std::vector<int>{0, 1, 2, 3}));
         }
       }},
      {"insert", [](VecPair& f) { f.v.insert(1, Tracked(9)); }, [](VecPair& f, bool) { expect_owned(f); }},
      {"remove", [](VecPair& f) { (void)f.v.remove(1); }, [](VecPair& f, bool) { expect_owned(f); }},
      {"swap_remove", [](VecPair& f) { (void)f.v.swap_remove(0); }, [](VecPair& f, bool) { expect_owned(f); }},
      {"pop", [](VecPair& f) { (void)f.v.pop(); }, [](VecPair& f, bool) { expect_owned(f); }},
      {"clone", [](VecPair& f) { f.other = f.v.clone(); },
       [](VecPair& f, bool) {
         expect_owned(f);
         // The source of a clone stays intact even when copying an element panics midway.
         EXPECT_EQ(values_of(f.v), (std::vector<int>{0, 1, 2, 3}));
       }},
      {"split_off", [](VecPair& f) { f.other = f.v.split_off(1); },
       [](VecPair& f, bool) {
         expect_owned(f);
         // Holds after a panic too: `v` is down to its first element, so the other three must be
         // in `other` or already destroyed for the live count to fit.
         EXPECT_EQ(values_of(f.v), (std::vector<int>{0}));
       }},
      {"truncate", [](VecPair& f) { f.v.truncate(1); },
       [](VecPair& f, bool) {
         expect_owned(f);
         // The shorter length stands even when destroying one of the dropped elements panics.
         EXPECT_EQ(values_of(f.v), (std::vector<int>{0}));
       }},
      {"move assignment", [](VecPair& f) { f.v = std::move(f.other); },
       [](VecPair& f, bool) {
         expect_owned(f);
         // The new contents are in place on both outcomes, so a panic from destroying the old
         // elements must not undo or lose the transfer.
         EXPECT_EQ(values_of(f.v), (std::vector<int>{7, 8}));
       }},
      {"destructor", [](VecPair& f) { Vec<Tracked> gone = std::move(f.v); },
       [](VecPair& f, bool) { expect_owned(f); }},
      {"resize", [](VecPair& f) { f.v.resize(7, f.other[0]); }, [](VecPair& f, bool) { expect_owned(f); }},
      {"extend_from_slice of itself", [](VecPair& f) { f.v.extend_from_slice(f.v.as_slice()); },
       [](VecPair& f, bool) { expect_owned(f); }},
      {"retain", [](VecPair& f) { f.v.retain([](const Tracked& t) { return t.value % 2 == 1; }); },
       [](VecPair& f, bool) { expect_owned(f); }},
      {"shrink_to_fit", [](VecPair& f) {
         // `v` starts full, so reserving makes a larger block and gives the shrink something to
         // release. Both relocations then lie within the tested operation.
         f.v.reserve(20);
         f.v.shrink_to_fit();
       },
       [](VecPair& f, bool) {
         expect_owned(f);
         EXPECT_EQ(values_of(f.v), (std::vector<int>{0, 1, 2, 3}));
       }},
      {"initializer list", [](VecPair& f) { f.other = Vec<Tracked>{Tracked(5), Tracked(6)}; },
       [](VecPair& f, bool) { expect_owned(f); }},
  };
  // Four elements in a capacity of 4 leave no spare room, so the cases that add to `v` also go
  // through growth.
  auto setup = [] { return VecPair{tracked_vec({0, 1, 2, 3}, 4), tracked_vec({7, 8})}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Op op : test::ALL_OPS) at_every_position(op, setup, c.act, c.check);
  }
}

// ---------------------------------------------------------------- Box, Arc, Cow

struct Source {
  // This element stays in the fixture through every case and serves as the source for copies,
  // which is why the check below starts from 1.
  Tracked t{4};
  Option<Box<Tracked>> boxed;
  Option<Arc<Tracked>> shared;
  Option<Weak<Tracked>> weak;
};

TEST(Unwind, BoxAndArcFreeTheirBlockOnEveryRoad) {
  struct Case {
    const char* name;
    void (*act)(Source&);
  } cases[] = {
      {"Box::make", [](Source& s) { Box<Tracked> b = Box<Tracked>::make(s.t); }},
      {"Box<Any>::make", [](Source& s) {
         // The copy is made in a local first and then moved into the box, so both steps can panic
         // before `b` exists.
         Tracked t(s.t);
         Box<Any> b = Box<Any>::make(std::move(t));
       }},
      {"Box drop", [](Source& s) { s.boxed.reset(); }},
      {"Arc::make", [](Source& s) { Arc<Tracked> a = Arc<Tracked>::make(s.t); }},
      {"Arc last owner", [](Source& s) { s.shared.reset(); }},
      {"Arc last owner with a weak", [](Source& s) {
         // The weak handle is taken before the last owner goes, so the value ends while the block
         // has to remain for the weak count.
         s.weak.emplace(Arc<Tracked>::downgrade(*s.shared));
         s.shared.reset();
       }},
  };
  auto setup = [] {
    Source s;
    s.boxed.emplace(Box<Tracked>::make(5));
    s.shared.emplace(Arc<Tracked>::make(6));
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Op op : test::ALL_OPS)
      at_every_position(op, setup, c.act, [](Source& s, bool) {
        // With box and `Arc` both held the total is 3; once either is reset it falls to 2. The
        // options are read as they stand after a panic, so one that reports itself empty must have
        // destroyed its value.
        EXPECT_EQ(Tracked::live(), 1u + s.boxed.is_some() + s.shared.is_some());
        if (s.weak.is_some()) {
          // Were the strong count left up by a panicking destructor, the weak handle could still
          // be upgraded to a dead value.
          EXPECT_EQ(s.weak->upgrade().is_some(), s.shared.is_some());
        }
      });
  }
}

struct CowFixture {
  // Comes before `cow`, which may borrow from it: members are destroyed in reverse order, so the
  // borrower ends first.
  Vec<Tracked> base;
  Option<Cow<Slice<const Tracked>>> cow;
  Option<Vec<Tracked>> owned;
};
// A borrowed `cow` adds nothing, since its elements are those of `base`. The borrowed setup
// therefore gives 3 and the owned one 3 + 2 = 5; a finished `to_mut` with its push gives 3 + 4 =
// 7.
usize cow_holds(const CowFixture& f) {
  usize n = f.base.len() + (f.owned.is_some() ? f.owned->len() : 0);
  if (f.cow.is_some() && f.cow->is_owned()) n += f.cow->len();
  return n;
}

TEST(Unwind, CowCopiesBeforeItCommits) {
  struct Case {
    const char* name;
    bool owned;
    void (*act)(CowFixture&);
  } cases[] = {
      {"to_mut", false, [](CowFixture& f) { f.cow->to_mut().push(Tracked(9)); }},
      {"into_owned", false, [](CowFixture& f) { f.owned.emplace(std::move(*f.cow).into_owned()); }},
      {"clone", true, [](CowFixture& f) { Cow<Slice<const Tracked>> c = f.cow->clone(); }},
      {"move assignment over an owned value", true, [](CowFixture& f) {
         *f.cow = Cow<Slice<const Tracked>>::Borrowed(f.base.as_slice());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = [owned = c.owned] {
      CowFixture f;
      // Filled first, because the borrowed variant takes its slice from this buffer and a later
      // growth would leave it dangling.
      f.base = tracked_vec({1, 2, 3});
      if (owned)
        f.cow.emplace(Cow<Slice<const Tracked>>::Owned(tracked_vec({4, 5})));
      else
        f.cow.emplace(Cow<Slice<const Tracked>>::Borrowed(f.base.as_slice()));
      return f;
    };
    for (Op op : test::ALL_OPS)
      at_every_position(op, setup, c.act, [](CowFixture& f, bool) { EXPECT_EQ(Tracked::live(), cow_holds(f)); });
  }
}

// ---------------------------------------------------------------- BTreeMap

// Pairs are (2i, Tracked(i)), so a key that lost its value shows.
using TrackedMap = BTreeMap<int, Tracked>;
namespace btnode = alloc::collections::btree::node;

struct MapFixture {
  TrackedMap m;
  // Keeps the value that an insertion over a present key replaces, so it still counts as live when
  // the check runs.
  Option<Tracked> out;
  // Plain integers, so elements removed from the map end at once and do not enter the live count.
  std::vector<int> taken;  // values handed out by the operation
};

// The node structure: pair counts, order within and across nodes, parent
// links, leaves at one depth, and the length.
std::string node_error(const btnode::LeafNode<int, Tracked>* n, usize h, const int* lo, const int* hi, bool root,
                       usize& count) {
  // A root may hold fewer than `MIN_LEN` pairs, so only the upper bound applies to it.
  if (n->len > btnode::CAPACITY || (!root && n->len < btnode::MIN_LEN)) return "pair count out of bounds";
  if (root && h > 0 && n->len == 0) return "internal root without pairs";
  for (usize i = 0; i < n->len; ++i) {
    int k = n->keys[i].value;
    // `lo` and `hi` are exclusive bounds handed down from the ancestors, null where there is none.
    // Equal keys count as out of order, so duplicates are caught as well.
    if ((i > 0 && !(n->keys[i - 1].value < k)) || (lo && !(*lo < k)) || (hi && !(k < *hi))) return "keys out of order";
    // Works for both kinds of key: the setup stores 74 with 37, the insertions store 75 with 37,
    // and integer division gives 37 for either.
    if (n->vals[i].value.value != k / 2) return "a key lost its value";
  }
  count += n->len;
  if (h == 0) return "";
  auto* in = btnode::as_internal(n);
  // A node with `len` pairs has `len + 1` children, hence the inclusive bound.
  for (usize i = 0; i <= n->len; ++i) {
    const auto* c = in->children[i];
    if (c->parent != in || c->parent_index != i) return "wrong parent link";
    // Child i lies between keys i - 1 and i. The outermost children have a key on one side only
    // and take the other bound from this node's own range.
    std::string e = node_error(c, h - 1, i > 0 ? &n->keys[i - 1].value : lo, i < n->len ? &n->keys[i].value : hi,
                               false, count);
    if (!e.empty()) return e;
  }
  return "";
}

void expect_map_sound(const MapFixture& f) {
  // The sum includes the replaced value in `out`; a pair dropped from the tree but never destroyed
  // would push the live count above it.
  EXPECT_EQ(Tracked::live(), f.m.len() + f.out.is_some());
  auto raw = f.m.raw();
  if (raw.root == nullptr) {
    EXPECT_EQ(raw.length, 0u);
    return;
  }
  usize count = 0;
  EXPECT_EQ(node_error(raw.root, raw.height, nullptr, nullptr, true, count), "");
  // The walk counts the pairs that can really be reached, so a stored length that a panic left
  // stale shows here.
  EXPECT_EQ(count, raw.length);
}

TEST(Unwind, BTreeMapStaysSoundAtEveryPosition) {
  struct Case {
    const char* name;
    void (*act)(MapFixture&);
  } cases[] = {
      {"insert over a key", [](MapFixture& f) { f.out = f.m.insert(80, Tracked(40)); }},
      // New keys between the present ones: leaves and their parents split,
      // up to a new root.
      {"insert", [](MapFixture& f) {
         // 37 and 150 share no factor, so `i * 37 % 150` visits 0 to 149 once each in scattered
         // order. The new keys are the odd numbers from 1 to 299, all absent before.
         for (int i = 0; i < 150; ++i) (void)f.m.insert(2 * (i * 37 % 150) + 1, Tracked(i * 37 % 150));
       }},
      {"entry", [](MapFixture& f) { (void)std::move(f.m.entry(301)).or_insert(Tracked(150)); }},
      // Removals in a spread order: steals from both sides, merges, and the
      // root collapsing.
      {"remove", [](MapFixture& f) {
         for (int i = 0; i < 200; ++i) {
           // 71 and 200 share no factor either, so each key is removed exactly once and a full run
           // empties the map. For example, i = 3 gives 213 % 200 = 13 and removes key 26.
           auto v = f.m.remove((i * 71 % 200) * 2);
           if (v.is_some()) f.taken.push_back(v->value);
         }
       }},
      {"pop_first and pop_last", [](MapFixture& f) {
         for (int i = 0; i < 40; ++i) {
           auto p = i % 2 ? f.m.pop_first() : f.m.pop_last();
           if (p.is_some()) f.taken.push_back(p->second.value);
         }
       }},
      {"into_iter from both ends, dropped halfway", [](MapFixture& f) {
         auto it = std::move(f.m).into_iter();
         for (int i = 0; i < 60; ++i) {
           // Two of every three steps take from the front: 40 pairs from there and 20 from the
           // back. The other 140 are left for the iterator's destructor, which must free them even
           // if one panics.
           auto p = i % 3 ? it.next() : it.next_back();
           if (p.is_some()) f.taken.push_back(p->second.value);
         }
       }},
      {"clear", [](MapFixture& f) { f.m.clear(); }},
      {"destructor", [](MapFixture& f) { TrackedMap gone = std::move(f.m); }},
  };
  auto setup = [] {
    MapFixture f;
    // The 200 insertions below create and move elements themselves, so nothing may still be armed
    // while the map is built.
    Tracked::disarm();
    for (int i = 0; i < 200; ++i) (void)f.m.insert(i * 2, Tracked(i));
    return f;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Op op : test::ALL_OPS)
      at_every_position(op, setup, c.act, [](MapFixture& f, bool) { expect_map_sound(f); });
  }
}

// ---------------------------------------------------------------- sorts

// A `Tracked` keeps its value when moved from, so a gap that a panic left
// unfilled shows as one value twice and another one missing.
struct SortFixture {
  Vec<Tracked> v;
  // The reference to compare with, held as integers so that it neither panics nor counts as live.
  std::vector<int> input;
};

TEST(Unwind, ReverseKeepsEveryElementAtEveryPosition) {
  // Even and odd lengths, since an odd one has a middle element without a partner.
  for (int n : {2, 5, 8}) {
    SCOPED_TRACE(n);
    auto setup = [&] {
      SortFixture f;
      for (int x = 0; x < n; ++x) {
        f.input.push_back(x);
        f.v.push(Tracked(x));
      }
      return f;
    };
    auto check = [](SortFixture& f, bool panicked) {
      EXPECT_EQ(Tracked::live(), f.v.len());
      std::vector<int> got = values_of(f.v.as_slice());
      std::vector<int> want = f.input;
      // A finished reversal must match in order. After a panic only the set of values is certain,
      // and sorting it suffices because the input is already ascending.
      if (!panicked) std::reverse(want.begin(), want.end());
      else std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    };
    for (Op op : test::ALL_OPS)
      at_every_position(op, setup, [](SortFixture& f) { f.v.as_mut_slice().reverse(); }, check);
  }
}

TEST(Unwind, SortsLeaveAPermutationAtEveryPosition) {
  auto make = [](const char* pattern, int n) {
    std::vector<int> out;
    // The generator is seeded anew on each call, so every setup builds the same input and a given
    // position falls on the same step of the sort.
    std::mt19937 rng(7);
    // Two patterns by number: in the nearly sorted one, indices 5, 22, 39 and 56 hold 995, 978,
    // 961 and 944 among ascending values. The organ pipe of 45 climbs from 0 to 21, then falls
    // from 23 to 1.
    for (int i = 0; i < n; ++i) {
      std::string p = pattern;
      if (p == "random") out.push_back(static_cast<int>(rng() % 1000));
      else if (p == "descending") out.push_back(n - i);
      else if (p == "nearly sorted") out.push_back(i % 17 == 5 ? 1000 - i : i);
      else if (p == "few keys") out.push_back(static_cast<int>(rng() % 3));
      else out.push_back(i < n / 2 ? i : n - i);  // organ pipe: runs up and down
    }
    return out;
  };
  struct Sort {
    const char* name;
    void (*run)(Slice<Tracked>);
  } sorts[] = {
      {"merge sort", [](Slice<Tracked> s) { alloc::slice::sort(s); }},
      {"quicksort", [](Slice<Tracked> s) { core::slice::sort_unstable(s); }},
      {"heapsort", [](Slice<Tracked> s) {
         // Heapsort is called directly with a pointer, a length and a comparison, where the two
         // other entries go through the slice functions.
         auto less = [](const Tracked& a, const Tracked& b) { return a < b; };
         core::slice::sort::heapsort(s.as_ptr(), s.len(), less);
       }},
  };
  // Long enough for runs, merges of both directions, galloping, block
  // partitions and the shifting of partial insertion sort.
  struct Input {
    const char* pattern;
    int n;
  } inputs[] = {{"random", 70}, {"descending", 60}, {"nearly sorted", 64}, {"few keys", 50}, {"organ pipe", 45}};
  for (const Sort& sort : sorts) {
    for (const Input& in : inputs) {
      SCOPED_TRACE(::testing::Message() << sort.name << ", " << in.pattern);
      auto setup = [&] {
        SortFixture f;
        f.input = make(in.pattern, in.n);
        for (int x : f.input) f.v.push(Tracked(x));
        return f;
      };
      auto check = [](SortFixture& f, bool panicked) {
        EXPECT_EQ(Tracked::live(), f.v.len());
        std::vector<int> got = values_of(f.v.as_slice());
        // Order is promised only by a completed sort; the permutation test below applies on both
        // outcomes.
        if (!panicked) {
          EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        }
        // Sorting both lists compares them as multisets, so a value that is duplicated while
        // another is lost shows even when the length is right.
        std::sort(got.begin(), got.end());
        std::vector<int> want = f.input;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "not a permutation of the input";
      };
      // A failure in one sort and pattern is named by the trace above, as the fixture, operation
      // and check are shared by all fifteen combinations.
      for (Op op : test::ALL_OPS)
        at_every_position(op, setup, [&](SortFixture& f) { sort.run(f.v.as_mut_slice()); }, check);
      // Sorting moves elements and never copies one.
      SortFixture f = setup();
      Tracked::arm(Op::Copy, 0);
      sort.run(f.v.as_mut_slice());
      EXPECT_EQ(Tracked::count(Op::Copy), 0);
    }
  }
}

}  // namespace
