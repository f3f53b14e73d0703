/*
 * Tests the B-tree map from two sides: its answers against std::map, and its nodes against the
 * rules of the tree. The allocation hooks feed `HEAP`; ownership tests copy it at the start and
 * compare at the end, so a node that was not freed shows as a difference. `check` takes the root
 * from `raw()` and lets `Checker` walk down, returning an empty string for a sound tree or the
 * first broken rule it met. Some helper types hold static counters or switches that outlive a
 * test, so tests put them back after use.
 */
#include "alloc/src/collections/btree/map.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"
#include "support/panic.hpp"

using namespace kelm;
namespace node = kelm::alloc::collections::btree::node;
using Leaf = node::LeafNode<u64, u64>;

// Every allocation and release of the library goes through these exported
// symbols; definitions in the executable take precedence (ELF symbol
// interposition) and forward to the library's, the next in lookup order.
namespace {
// The totals cover the whole process, so only the difference from an earlier copy says something
// about one test.
struct HeapLog {
  long long live_blocks = 0;
  long long live_bytes = 0;
};
HeapLog HEAP;
}  // namespace

extern "C" void* __kelm_alloc(usize size, usize align) {
  using Fn = void* (*)(usize, usize);
  // Looked up on the first call and kept. RTLD_NEXT skips this definition; a plain lookup by name
  // could find this function again and recurse.
  static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "__kelm_alloc"));
  void* p = next(size, align);
  // A failed allocation is not counted, since no release will follow it.
  if (p != nullptr) {
    ++HEAP.live_blocks;
    HEAP.live_bytes += static_cast<long long>(size);
  }
  return p;
}
extern "C" void __kelm_dealloc(void* ptr, usize size, usize align) {
  using Fn = void (*)(void*, usize, usize);
  static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "__kelm_dealloc"));
  --HEAP.live_blocks;
  // The bytes balance only when the size given at release equals the size at allocation, so
  // comparing `live_bytes` also tests the sizes the map passes.
  HEAP.live_bytes -= static_cast<long long>(size);
  next(ptr, size, align);
}

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }

// ------------------------------------------------------------ invariants

// Checks the whole node structure: pair counts, parent links, key order
// within and across nodes, and that all leaves are at the map's height.
template <class K, class V>
struct Checker {
  usize height = 0;
  usize count = 0;
  std::string error;

  // Keeps the first message only. The walk goes on after a fault, and later faults may just follow
  // from the first.
  void fail(const std::string& e) {
    if (error.empty()) error = e;
  }
  // `lo` and `hi` are the nearest separators above this subtree, null where it is open on that
  // side. `h` counts down to 0 at the leaves and decides whether the node is read as an internal
  // one.
  void visit(const node::LeafNode<K, V>* n, usize h, const K* lo, const K* hi, bool is_root) {
    if (n->len > node::CAPACITY) fail("node over capacity");
    if (!is_root && n->len < node::MIN_LEN) fail("non-root node below the minimum: " + std::to_string(n->len));
    if (is_root && h > 0 && n->len == 0) fail("internal root without pairs");
    for (usize i = 0; i < n->len; ++i) {
      const K& k = n->keys[i].value;
      // Needs nothing but `<`, and rejects duplicates too, since of two equal keys neither is
      // below the other.
      if (i > 0 && !(n->keys[i - 1].value < k)) fail("keys out of order in a node");
      if (lo && !(*lo < k)) fail("key not above its left separator");
      if (hi && !(k < *hi)) fail("key not below its right separator");
    }
    count += n->len;
    // A leaf has no child array, so the cast to an internal node must not be reached at height 0.
    if (h == 0) return;
    auto* in = node::as_internal(n);
    // A node with n pairs has n + 1 children, hence `<=`.
    for (usize i = 0; i <= n->len; ++i) {
      const node::LeafNode<K, V>* c = in->children[i];
      if (c->parent != in) fail("child's parent link is wrong");
      if (c->parent_index != i) fail("child's parent_index is wrong");
      // Each child lies between the keys beside its edge; the outermost edges inherit the bounds
      // from above. Under a root [7], child 0 gets hi = 7 and child 1 gets lo = 7.
      visit(c, h - 1, i > 0 ? &n->keys[i - 1].value : lo, i < n->len ? &n->keys[i].value : hi, false);
    }
  }
};

template <class K, class V>
std::string check(const BTreeMap<K, V>& m) {
  auto raw = m.raw();
  if (raw.root == nullptr) return raw.length == 0 && raw.height == 0 ? "" : "no root but pairs";
  if (raw.root->parent != nullptr) return "root has a parent";
  Checker<K, V> c;
  c.height = raw.height;
  c.visit(raw.root, raw.height, nullptr, nullptr, true);
  // Compared only when the structure is sound, so that a wrong count does not hide the reason for
  // it.
  if (c.error.empty() && c.count != raw.length) c.error = "length does not match the pairs";
  return c.error;
}

// Reads `len` keys only, as the slots beyond them hold no live pair.
std::vector<u64> node_keys(const Leaf* n) {
  std::vector<u64> out;
  for (usize i = 0; i < n->len; ++i) out.push_back(n->keys[i].value);
  return out;
}

// ------------------------------------------------------------ against std::map

template <class K, class V, class Make>
void run_against_std_map(u64 seed, int steps, u64 key_space, Make make, bool check_every_step) {
  // Each step picks a key and an operation, applies it to both maps and compares what came back.
  // Single random steps alternate with long runs over neighbouring keys, which fill or empty
  // adjoining nodes and so provoke splits, steals and merges.
  std::mt19937_64 rng(seed);
  BTreeMap<K, V> m;
  std::map<K, V> want;
  u64 run_key = 0;
  int run_left = 0, run_dir = 1, run_op = 0;
  for (int step = 0; step < steps; ++step) {
    u64 key;
    int op;
    if (run_left > 0) {
      // An ascending or descending run of inserts or removes.
      --run_left;
      // Adding -1 to the unsigned key wraps around and so subtracts 1.
      run_key += run_dir;
      key = run_key % key_space;
      op = run_op;
    } else if (rng() % 200 == 0) {
      run_left = static_cast<int>(50 + rng() % 400);
      run_dir = rng() % 2 ? 1 : -1;
      // The added multiple of `key_space` vanishes in the modulo but keeps a descending run of up
      // to 449 steps from passing below zero. With 300 keys, a start of 300002 gives keys 1, 0,
      // 299 and so on.
      run_key = rng() % key_space + key_space * 1000;
      run_op = rng() % 3 == 0 ? 1 : 0;
      // This step only sets up the run; its operations begin with the next step.
      continue;
    } else {
      key = rng() % key_space;
      op = static_cast<int>(rng() % 5);  // insert-heavy: 0, 2, 3 insert; 1 remove; 4 get
      if (op >= 2 && op <= 3) op = 0;
    }
    K k = make(key);
    if (op == 0) {
      V v = make(rng());
      auto old = m.insert(k, v);
      auto it = want.find(k);
      if (it == want.end()) {
        ASSERT_TRUE(old.is_none()) << step;
        want.emplace(k, v);
      } else {
        ASSERT_TRUE(old.is_some()) << step;
        ASSERT_EQ(*old, it->second) << step;
        it->second = v;
      }
    } else if (op == 1) {
      auto got = m.remove(k);
      auto it = want.find(k);
      if (it == want.end()) {
        ASSERT_TRUE(got.is_none()) << step;
      } else {
        ASSERT_TRUE(got.is_some()) << step;
        ASSERT_EQ(*got, it->second) << step;
        want.erase(it);
      }
    } else {
      auto got = m.get(k);
      auto it = want.find(k);
      ASSERT_EQ(got.is_some(), it != want.end()) << step;
      if (got.is_some()) {
        ASSERT_EQ(*got, it->second) << step;
      }
    }
    ASSERT_EQ(m.len(), want.size()) << step;
    // The check visits every node, so the run with many keys does it at every 500th step only.
    if (check_every_step || step % 500 == 0) {
      std::string err = check(m);
      ASSERT_EQ(err, "") << "after step " << step;
    }
    if (step % 1000 == 0) {
      // Both ends at once: alternate front and back until they meet.
      auto it = m.iter();
      auto lo = want.begin();
      auto hi = want.end();
      usize taken = 0;
      for (bool front = true;; front = !front) {
        auto item = front ? it.next() : it.next_back();
        if (item.is_none()) break;
        ++taken;
        // `hi` stands one past the next pair from the back and is moved before reading, while `lo`
        // is read before moving.
        auto& expected = front ? *lo++ : *--hi;
        ASSERT_EQ(item->first, expected.first);
        ASSERT_EQ(item->second, expected.second);
      }
      // Equal counts show that the two ends met without skipping or repeating a pair.
      ASSERT_EQ(taken, want.size());
    }
  }
  // A final full comparison in order.
  auto w = want.begin();
  for (auto [k, v] : m.iter()) {
    ASSERT_EQ(k, w->first);
    ASSERT_EQ(v, w->second);
    ++w;
  }
  // The loop ends with the map's iterator, so this catches a map that stops too early.
  ASSERT_EQ(w, want.end());
}

TEST(BTreeMap, MatchesStdMapWithInvariantsCheckedAfterEveryStep) {
  auto id = [](u64 x) { return x; };
  run_against_std_map<u64, u64>(1, 60000, 3000, id, true);
  // With 300 keys instead of 3000 the tree stays small, and more operations hit keys that are
  // present.
  run_against_std_map<u64, u64>(2, 60000, 300, id, true);
}

TEST(BTreeMap, MatchesStdMapOnALargeKeySpace) {
  auto id = [](u64 x) { return x; };
  run_against_std_map<u64, u64>(3, 200000, 1000000, id, false);
}

TEST(BTreeMap, MatchesStdMapWithOwningKeysAndValues) {
  // Strings sort as text, so "10" comes before "9". They also have real moves and destructors, so
  // pairs shifted between nodes must be moved properly, not just copied as bytes.
  auto str = [](u64 x) { return std::to_string(x); };
  run_against_std_map<std::string, std::string>(4, 30000, 2000, str, true);
}

// ------------------------------------------------------------ the shape of the tree

TEST(BTreeMap, AscendingInsertsSplitTheRootAtTheTwelfth) {
  BTreeMap<u64, u64> m;
  for (u64 k = 1; k <= 11; ++k) m.insert(k, k * 10);
  EXPECT_EQ(m.raw().height, 0u);
  // Eleven pairs fill the leaf. The twelfth belongs at position 11, for which the split point is
  // index 6: key 7 moves up, 1 to 6 stay left, 8 to 11 go right, and 12 lands there at index 4.
  m.insert(12, 120);
  auto raw = m.raw();
  ASSERT_EQ(raw.height, 1u);
  EXPECT_EQ(node_keys(raw.root), std::vector<u64>{7});
  auto* root = node::as_internal(raw.root);
  EXPECT_EQ(node_keys(root->children[0]), (std::vector<u64>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(node_keys(root->children[1]), (std::vector<u64>{8, 9, 10, 11, 12}));
  EXPECT_EQ(check(m), "");
}

TEST(BTreeMap, TheCheckerSeesBrokenLinksAndOrder) {
  BTreeMap<u64, u64> m;
  for (u64 k = 0; k < 100; ++k) m.insert(k, k);
  ASSERT_EQ(check(m), "");
  // `raw()` hands out const nodes; the cast lets the test damage the tree. Each damage is undone
  // before the next one, and before the map's destructor walks the nodes.
  auto* root = const_cast<Leaf*>(m.raw().root);
  Leaf* child = node::as_internal(root)->children[1];
  child->parent_index = 0;
  EXPECT_EQ(check(m), "child's parent_index is wrong");
  child->parent_index = 1;
  std::swap(child->keys[0].value, child->keys[1].value);
  EXPECT_EQ(check(m), "keys out of order in a node");
  std::swap(child->keys[0].value, child->keys[1].value);
  EXPECT_EQ(check(m), "");
}

// `edge` is where the new pair would go in a full node of 11, `middle` the index of the pair that
// moves up. For edge 5, five pairs stay left and gain the new one, and five go right. For edge 6
// the new pair becomes the first of the right half. Both halves thus end with at least 5 pairs,
// the minimum.
TEST(BTreeMap, SplitPointTable) {
  struct Case {
    usize edge, middle;
    bool left;
    usize idx;
  } cases[] = {{0, 4, true, 0}, {4, 4, true, 4}, {5, 5, true, 5}, {6, 5, false, 0}, {7, 6, false, 0}, {11, 6, false, 4}};
  for (auto c : cases) {
    auto sp = node::splitpoint(c.edge);
    EXPECT_EQ(sp.middle, c.middle) << c.edge;
    EXPECT_EQ(sp.left, c.left) << c.edge;
    EXPECT_EQ(sp.insert_idx, c.idx) << c.edge;
  }
}

TEST(BTreeMap, RemovalStealsThenMergesThenCollapsesTheRoot) {
  BTreeMap<u64, u64> m;
  for (u64 k = 1; k <= 12; ++k) m.insert(k, k);
  m.insert(13, 13);
  m.insert(14, 14);  // root [7], leaves [1..6] and [8..14]
  // This pointer is good while the height is 1. After the merge below the root is another node, so
  // the test asks `raw()` again.
  auto* root = node::as_internal(m.raw().root);
  // Left leaf 6 -> 5 pairs: still at the minimum.
  m.remove(1);
  EXPECT_EQ(node_keys(root->children[0]), (std::vector<u64>{2, 3, 4, 5, 6}));
  // 5 -> 4 with a right sibling of 7: 11 together, so one pair is stolen.
  m.remove(2);
  // The stolen pair passes through the root: separator 7 comes down to the end of the left leaf
  // and 8, the first of the right, takes its place.
  EXPECT_EQ(node_keys(m.raw().root), std::vector<u64>{8});
  EXPECT_EQ(node_keys(root->children[0]), (std::vector<u64>{3, 4, 5, 6, 7}));
  EXPECT_EQ(node_keys(root->children[1]), (std::vector<u64>{9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(check(m), "");
  // 5 -> 4 with 6 beside: 10 together, so they merge and the root collapses.
  m.remove(3);
  // The merged leaf takes 4 pairs from the left, separator 8 and 6 from the right: 11, exactly the
  // capacity. The root has no pair left, so the leaf becomes the root.
  EXPECT_EQ(m.raw().height, 0u);
  EXPECT_EQ(node_keys(m.raw().root), (std::vector<u64>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(check(m), "");
  // A pair of an internal node is replaced by its predecessor.
  BTreeMap<u64, u64> n;
  for (u64 k = 1; k <= 20; ++k) n.insert(k, k);
  u64 separator = node_keys(n.raw().root)[0];
  EXPECT_EQ(*n.remove(separator), separator);
  // The separator is 7 and its predecessor 6. The left leaf drops from 6 pairs to 5, still the
  // minimum, so no steal changes the separator again.
  EXPECT_EQ(node_keys(n.raw().root)[0], separator - 1);
  EXPECT_EQ(check(n), "");
}

TEST(BTreeMap, RemovingEverythingInEveryOrderKeepsTheInvariants) {
  // Order 0 removes ascending, 1 descending, 2 shuffled, so the nodes run short at the left edge,
  // at the right edge and in between.
  for (int order = 0; order < 3; ++order) {
    BTreeMap<u64, u64> m;
    std::vector<u64> keys;
    for (u64 k = 0; k < 3000; ++k) keys.push_back(k);
    for (u64 k : keys) m.insert(k, k);
    if (order == 1) std::reverse(keys.begin(), keys.end());
    if (order == 2) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(5));
    for (u64 k : keys) {
      ASSERT_EQ(*m.remove(k), k);
      ASSERT_EQ(check(m), "") << order << " " << k;
    }
    EXPECT_TRUE(m.is_empty());
    EXPECT_EQ(m.remove(0u), None);
  }
}

// ------------------------------------------------------------ keys and values

struct TaggedKey {
  u64 key;
  // Left out of `operator<`, so {5, 1} and {5, 2} are the same key to the map while the test can
  // still tell which one it stored.
  int tag;
  bool operator<(const TaggedKey& o) const { return key < o.key; }
};

TEST(BTreeMap, InsertingAnExistingKeyKeepsTheStoredKey) {
  BTreeMap<TaggedKey, std::string> m;
  EXPECT_EQ(m.insert({5, 1}, "first"), None);
  auto old = m.insert({5, 2}, "second");
  ASSERT_TRUE(old.is_some());
  EXPECT_EQ(*old, "first");
  EXPECT_EQ(m.len(), 1u);
  auto kv = m.first_key_value();
  ASSERT_TRUE(kv.is_some());
  EXPECT_EQ(kv->first.tag, 1);
  EXPECT_EQ(kv->second, "second");
}

TEST(BTreeMap, GetAndFriends) {
  BTreeMap<std::string, int> m;
  EXPECT_EQ(m.get(std::string("a")), None);
  EXPECT_EQ(m.first_key_value(), None);
  m.insert("b", 2);
  m.insert("a", 1);
  m.insert("c", 3);
  EXPECT_EQ(*m.get(std::string("b")), 2);
  EXPECT_TRUE(m.contains_key(std::string("c")));
  EXPECT_FALSE(m.contains_key(std::string("d")));
  *m.get_mut(std::string("b")) = 20;
  EXPECT_EQ(*m.get(std::string("b")), 20);
  EXPECT_EQ(m.last_key_value()->first, "c");
  m.clear();
  EXPECT_TRUE(m.is_empty());
  EXPECT_EQ(check(m), "");
}

// A comparison that fails part-way through a search leaves the map as it was.
struct Fragile {
  u64 key;
  // Number of comparisons to let through before one fails: 0 fails the next, 2 fails the third, a
  // negative value none. The failing comparison leaves it at -1, so it fails once.
  static inline int fail_in = -1;
  static inline bool panics = false;
  bool operator<(const Fragile& o) const {
    if (fail_in >= 0 && fail_in-- == 0) {
      if (panics) KELM_PANIC("comparison failed");
      throw std::runtime_error("comparison failed");
    }
    return key < o.key;
  }
};

TEST(BTreeMap, FailingComparisonLeavesTheMapUnchanged) {
  BTreeMap<Fragile, u64> m;
  for (u64 k = 0; k < 500; k += 2) m.insert({k}, k);
  std::mt19937 rng(8);
  for (int trial = 0; trial < 200; ++trial) {
    Fragile::fail_in = static_cast<int>(rng() % 12);
    u64 k = rng() % 600;
    // A failure is possible but not certain: when the search needs fewer comparisons than the
    // countdown allows, the operation completes normally.
    try {
      if (trial % 2) m.insert({k}, 1); else m.remove(Fragile{k});
    } catch (const std::runtime_error&) {
    }
    // Disarmed before `check`, which compares keys itself and would otherwise trip the countdown.
    Fragile::fail_in = -1;
    ASSERT_EQ(check(m), "");
  }
}

TEST(BTreeMap, PanickingComparisonLeavesTheMapUnchanged) {
  BTreeMap<Fragile, u64> m;
  for (u64 k = 0; k < 500; k += 2) m.insert({k}, k);
  Fragile::panics = true;
  std::mt19937 rng(9);
  usize panicked = 0;
  for (int trial = 0; trial < 100; ++trial) {
    Fragile::fail_in = static_cast<int>(rng() % 12);
    u64 k = rng() % 600;
    auto caught = test::catch_panic([&] {
      if (trial % 2) m.insert({k}, 1); else m.remove(Fragile{k});
    });
    Fragile::fail_in = -1;
    if (caught) {
      ++panicked;
      ASSERT_EQ(caught->message, "comparison failed");
    }
    ASSERT_EQ(check(m), "");
  }
  // The switch is static; left on, it would make later failures panic where a test expects the
  // exception.
  Fragile::panics = false;
  // Guards against a test that passes because the countdown hardly ever ran out.
  EXPECT_GT(panicked, 50u);
  // The map is still whole: every even key below 500 is there.
  for (u64 k = 0; k < 500; k += 2) ASSERT_TRUE(m.contains_key(Fragile{k})) << k;
}

// ------------------------------------------------------------ ownership

struct Counted {
  // Constructors of all kinds add one and the destructor takes one off, so moved-from objects
  // count until they are destroyed. Assignment creates no object and leaves the count alone.
  static inline long live = 0;
  u64 v;
  explicit Counted(u64 x) : v(x) { ++live; }
  Counted(const Counted& o) : v(o.v) { ++live; }
  Counted(Counted&& o) noexcept : v(o.v) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

TEST(BTreeMap, IntoIterFreesNodesAsItGoesAndTheRestWhenDropped) {
  HeapLog before = HEAP;
  {
    BTreeMap<u64, Counted> m;
    // 7 and 5000 share no factor, so `k * 7 % 5000` gives each key once, but not in ascending
    // order.
    for (u64 k = 0; k < 5000; ++k) m.insert(k * 7 % 5000, Counted(k));
    EXPECT_EQ(Counted::live, 5000);
    long long blocks_full = HEAP.live_blocks - before.live_blocks;
    // A node holds at most 11 pairs, so 5000 pairs need at least 455 nodes.
    EXPECT_GT(blocks_full, 400);
    auto it = static_cast<BTreeMap<u64, Counted>&&>(m).into_iter();
    EXPECT_TRUE(m.is_empty());
    for (u64 k = 0; k < 2500; ++k) {
      auto kv = it.next();
      ASSERT_TRUE(kv.is_some());
      ASSERT_EQ(kv->first, k);
    }
    for (u64 k = 0; k < 1000; ++k) ASSERT_EQ(it.next_back()->first, 4999 - k);
    // 5000 pairs less 2500 from the front and 1000 from the back. The iterator still owns these
    // 1500 and drops them at the end of the block.
    EXPECT_EQ(it.len(), 1500u);
    EXPECT_EQ(Counted::live, 1500);
    // Nodes whose pairs are all gone have been freed already.
    EXPECT_LT(HEAP.live_blocks - before.live_blocks, blocks_full / 2);
  }
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(HEAP.live_blocks, before.live_blocks);
  EXPECT_EQ(HEAP.live_bytes, before.live_bytes);
}

TEST(BTreeMap, DropAndExhaustedIntoIterFreeEverything) {
  // One snapshot spans three cases: a map destroyed after removals, an iterator run to its end,
  // and a map whose last pair was removed.
  HeapLog before = HEAP;
  {
    BTreeMap<std::string, Counted> m;
    for (u64 k = 0; k < 3000; ++k) m.insert(std::to_string(k), Counted(k));
    for (u64 k = 0; k < 3000; k += 3) m.remove(std::to_string(k));
  }
  {
    BTreeMap<u64, Counted> m;
    for (u64 k = 0; k < 300; ++k) m.insert(k, Counted(k));
    usize n = 0;
    for (auto [k, v] : static_cast<BTreeMap<u64, Counted>&&>(m).into_iter()) {
      EXPECT_EQ(k, v.v);
      ++n;
    }
    EXPECT_EQ(n, 300u);
  }
  {
    BTreeMap<u64, Counted> m;
    m.insert(1, Counted(1));
    m.remove(1u);  // leaves an empty root leaf
  }
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(HEAP.live_blocks, before.live_blocks);
  EXPECT_EQ(HEAP.live_bytes, before.live_bytes);
}

// A value whose destructor panics when its mark is the armed one; every
// drop is counted per mark.
struct PanicsOnDrop {
  // All bits set means that no value is armed; the same pattern in `mark` means moved from, so
  // neither can clash with a real key.
  static inline u64 armed = ~u64{0};
  static inline std::vector<int>* drops = nullptr;
  u64 mark;
  explicit PanicsOnDrop(u64 m) : mark(m) {}
  // Clearing the source's mark leaves one object responsible for each mark, so moves inside the
  // tree do not count as drops.
  PanicsOnDrop(PanicsOnDrop&& o) noexcept : mark(o.mark) { o.mark = ~u64{0}; }
  PanicsOnDrop& operator=(PanicsOnDrop&& o) noexcept {
    // Swapping hands the old mark to the source, whose destructor then counts it; overwriting it
    // would lose a drop.
    std::swap(mark, o.mark);
    return *this;
  }
  // Destructors are noexcept by default, and a panic leaving one would then end the program
  // instead of reaching the test.
  ~PanicsOnDrop() noexcept(false) {
    if (mark == ~u64{0}) return;  // moved from
    ++(*drops)[mark];
    if (mark == armed) {
      // Disarmed before the panic, so that the values dropped while it unwinds do not raise a
      // second one.
      armed = ~u64{0};
      KELM_PANIC("drop failed");
    }
  }
};

// A destructor that panics while a map or its owning iterator drops what is
// left: the panic reaches the caller after every other pair was dropped
// exactly once and every node freed (the heap log and, under the
// sanitizer, the leak check see the nodes).
TEST(BTreeMap, PanicInAnElementsDestructorStillDropsTheRest) {
  constexpr u64 N = 3000;
  for (int how = 0; how < 4; ++how) {
    // The first, a middle and the last key, so the panic strikes at the start of the remaining
    // drops, within them and at their end.
    for (u64 armed : {u64{0}, u64{1234}, N - 1}) {
      std::vector<int> drops(N, 0);
      PanicsOnDrop::drops = &drops;
      HeapLog before = HEAP;
      auto caught = test::catch_panic([&] {
        // The map lives inside the closure, so its destructor also runs within `catch_panic`.
        BTreeMap<u64, PanicsOnDrop> m;
        for (u64 k = 0; k < N; ++k) m.insert(k * 7 % N, PanicsOnDrop(k * 7 % N));
        // Armed only once the map is filled, so that building it cannot trigger the panic.
        PanicsOnDrop::armed = armed;
        if (how == 0) return;  // the map's destructor
        if (how == 1) {
          m.clear();
          return;
        }
        auto it = static_cast<BTreeMap<u64, PanicsOnDrop>&&>(m).into_iter();
        // Taken from both ends first, the rest left to the iterator.
        for (int i = 0; i < 100; ++i) {
          if (how == 2) (void)it.next();
          else (void)it.next_back();
        }
      });
      // With the armed value among those taken early, the panic comes from
      // its drop there, and the iterator drops the rest while it unwinds.
      std::string what = "case " + std::to_string(how) + " armed " + std::to_string(armed);
      ASSERT_TRUE(caught.has_value()) << what;
      EXPECT_EQ(caught->message, "drop failed") << what;
      // A 0 would be a value leaked by the panic, a 2 one dropped twice. The armed value counts
      // too, as it is tallied before it panics.
      for (u64 k = 0; k < N; ++k) ASSERT_EQ(drops[k], 1) << what << " key " << k;
      EXPECT_EQ(HEAP.live_blocks, before.live_blocks) << what;
      EXPECT_EQ(HEAP.live_bytes, before.live_bytes) << what;
      PanicsOnDrop::armed = ~u64{0};
    }
  }
}

TEST(BTreeMap, MovingAMapMovesItsNodes) {
  BTreeMap<u64, u64> a;
  for (u64 k = 0; k < 100; ++k) a.insert(k, k);
  BTreeMap<u64, u64> b = static_cast<BTreeMap<u64, u64>&&>(a);
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(b.len(), 100u);
  // Assigns into the moved-from map, which must accept a new tree after giving up its own.
  a = static_cast<BTreeMap<u64, u64>&&>(b);
  EXPECT_EQ(a.len(), 100u);
  EXPECT_EQ(*a.get(42u), 42u);
}

// ------------------------------------------------------------ texts

TEST(BTreeMap, DebugIsAMapInKeyOrder) {
  EXPECT_EQ(s(KELM_FORMAT("{:?}", BTreeMap<u64, u64>())), "{}");
  BTreeMap<u64, Str> m;
  m.insert(2, "two");
  m.insert(1, "one");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", m)), "{1: \"one\", 2: \"two\"}");
  EXPECT_EQ(s(KELM_FORMAT("{:#?}", m)), "{\n    1: \"one\",\n    2: \"two\",\n}");
}

// The assertions guard states the map never reaches; here the nodes are
// driven there directly.  The nodes are freed after each panic.
TEST(BTreeMap, InternalAssertionTexts) {
  using Internal = node::InternalNode<u64, u64>;
  auto* leaf = node::new_leaf<u64, u64>();
  EXPECT_EQ(test::panic_message([&] {
              // Pushes 0 to 10 fill the leaf and the twelfth panics. The leaf stays full, which is
              // the state the `push_front` check needs.
              for (u64 i = 0; i <= node::CAPACITY; ++i) node::push(leaf, u64(i), u64(i));
            }),
            "assertion failed: idx < CAPACITY");
  EXPECT_EQ(test::panic_message([&] { node::push_front(leaf, u64(0), u64(0)); }),
            "assertion failed: self.len() < CAPACITY");
  node::dealloc_node(leaf, 0);

  Internal* root = node::new_internal<u64, u64>();
  Leaf* left = node::new_leaf<u64, u64>();
  Leaf* right = node::new_leaf<u64, u64>();
  root->children[0] = left;
  // The second argument is the root's height and the last the child's: 0 is not 2 - 1, so the call
  // panics. The valid call further down passes 1 and 0.
  EXPECT_EQ(test::panic_message([&] { node::push_internal(root, 2, u64(8), u64(8), right, 0); }),
            "assertion failed: edge.height == self.height - 1");
  for (u64 i = 0; i < 6; ++i) node::push(left, u64(i), u64(i));
  for (u64 i = 10; i < 16; ++i) node::push(right, u64(i), u64(i));
  node::push_internal(root, 1, u64(8), u64(8), right, 0);
  // Six pairs on each side make 12, which is not below the capacity of 11, even before the
  // separator is added.
  EXPECT_EQ(test::panic_message([&] { node::merge(root, 0, 0); }),
            "assertion failed: left_len + right_len < CAPACITY");
  // The refused merge freed nothing, so all three nodes are released by hand, each with its
  // height: 0 for a leaf, 1 for the internal root.
  node::dealloc_node(left, 0);
  node::dealloc_node(right, 0);
  node::dealloc_node(&root->data, 1);
}

}  // namespace
