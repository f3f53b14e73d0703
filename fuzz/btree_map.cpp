// BTreeMap operation sequences against std::map: every result agrees, the
// node structure keeps its invariants after every change, iteration from
// both ends gives the same pairs, and nothing leaks (the values own heap
// memory, and draining iterators are dropped part way).
#include <map>

#include "alloc/src/collections/btree/map.hpp"
#include "common.hpp"

using kelm::String;
using kelm::usize;
using kelm::alloc::collections::BTreeMap;
namespace node = kelm::alloc::collections::btree::node;
using kelm::fuzz::to_std;

namespace {

using K = uint16_t;
using Map = BTreeMap<K, String>;

// Recurses from the root down and tests each node against its neighbours and ancestors; count sums
// the pairs seen, for comparison with the recorded length. It is never reset, so one Checker
// serves one walk.
struct Checker {
  usize count = 0;
  // h is the height above the leaves, 0 for a leaf. lo and hi are exclusive bounds from the
  // ancestors' separators; null means unbounded on that side.
  void visit(const node::LeafNode<K, String>* n, usize h, const K* lo, const K* hi, bool is_root) {
    KELM_FUZZ_CHECK(n->len <= node::CAPACITY);
    KELM_FUZZ_CHECK(is_root || n->len >= node::MIN_LEN, "non-root node below the minimum");
    // An empty root is accepted only as a leaf.
    KELM_FUZZ_CHECK(!(is_root && h > 0 && n->len == 0), "internal root without pairs");
    for (usize i = 0; i < n->len; ++i) {
      const K& k = n->keys[i].value;
      // The order is strict, so a duplicated key fails here too.
      KELM_FUZZ_CHECK(i == 0 || n->keys[i - 1].value < k, "keys out of order in a node");
      KELM_FUZZ_CHECK(!lo || *lo < k, "key not above its left separator");
      KELM_FUZZ_CHECK(!hi || k < *hi, "key not below its right separator");
    }
    count += n->len;
    if (h == 0) return;
    auto* in = node::as_internal(n);
    for (usize i = 0; i <= n->len; ++i) {
      const node::LeafNode<K, String>* c = in->children[i];
      KELM_FUZZ_CHECK(c->parent == in && c->parent_index == i, "wrong parent link");
      // Child i lies between keys i - 1 and i, and the outermost children inherit the node's own
      // bounds. A root with keys 10 and 20 passes down (null, 10), (10, 20) and (20, null).
      visit(c, h - 1, i > 0 ? &n->keys[i - 1].value : lo, i < n->len ? &n->keys[i].value : hi, false);
    }
  }
};

void check_structure(const Map& m, const std::map<K, std::string>& want) {
  auto raw = m.raw();
  KELM_FUZZ_CHECK(m.len() == want.size());
  if (raw.root == nullptr) {
    KELM_FUZZ_CHECK(raw.length == 0 && raw.height == 0);
    return;
  }
  // visit tests the parent links of children only, so the root's is tested here.
  KELM_FUZZ_CHECK(raw.root->parent == nullptr);
  Checker c;
  c.visit(raw.root, raw.height, nullptr, nullptr, true);
  KELM_FUZZ_CHECK(c.count == raw.length, "length does not match the pairs");
}

void check_iteration(const Map& m, const std::map<K, std::string>& want, uint8_t pattern) {
  auto it = m.iter();
  auto lo = want.begin();
  auto hi = want.end();
  for (int i = 0;; ++i) {
    // Bit i % 8 of the pattern picks the end for step i, a set bit meaning the back. 0x5A gives
    // front, back, front, back, back, front, back, front, then repeats.
    bool back = (pattern >> (i % 8)) & 1;
    auto p = back ? it.next_back() : it.next();
    if (p.is_none()) break;
    KELM_FUZZ_CHECK(lo != hi, "iteration yields more pairs than there are");
    // lo and hi close in on each other as pairs are taken. Both forms need the lo != hi check
    // above, or they would step outside the pairs not yet seen.
    auto& w = back ? *--hi : *lo++;
    KELM_FUZZ_CHECK(p->first == w.first && to_std(p->second) == w.second, "iteration out of step");
  }
  KELM_FUZZ_CHECK(lo == hi, "iteration stops early");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelm::fuzz::Input in(data, size);
  // Small key spaces give deep trees with many collisions; the first byte
  // picks one.
  const unsigned space = 1u << (4 + in.byte() % 7);
  Map m;
  std::map<K, std::string> want;
  // Gives each single insert a distinct value, so a stale value cannot pass for the current one.
  // It also sets the length of the final drain.
  unsigned serial = 0;
  // At most 256 operations, so that each input stays quick to run.
  for (int ops = 0; ops < 256 && !in.empty(); ++ops) {
    const uint8_t op = in.byte();
    K key = K(in.take<uint16_t>() % space);
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        std::string v = "v" + std::to_string(serial++);
        auto old = m.insert(key, String::from(kelm::fuzz::str(v)));
        auto found = want.find(key);
        KELM_FUZZ_CHECK(old.is_some() == (found != want.end()), "insert's old value");
        if (old.is_some()) KELM_FUZZ_CHECK(to_std(*old) == found->second, "insert's old value");
        // Comes after the comparison, because found points at the entry that this overwrites.
        want[key] = v;
        break;
      }
      case 3: {
        // A run of ascending or descending inserts, which splits nodes at
        // one edge.
        int dir = (op & 0x80) ? -1 : 1;
        for (int i = 0; i < 24; ++i) {
          // A descending run may go below zero, but the unsigned remainder wraps it correctly as
          // space is a power of two: key 2 at i = 5 gives -3, which becomes 13 when space is 16.
          K k = K((key + i * dir) % space);
          m.insert(k, String::from("run"));
          want[k] = "run";
        }
        break;
      }
      case 4: {
        auto got = m.remove(key);
        auto found = want.find(key);
        KELM_FUZZ_CHECK(got.is_some() == (found != want.end()), "remove");
        if (got.is_some()) {
          KELM_FUZZ_CHECK(to_std(*got) == found->second, "removed value");
          want.erase(found);
        }
        break;
      }
      case 5: {
        int dir = (op & 0x80) ? -1 : 1;
        for (int i = 0; i < 24; ++i) {
          K k = K((key + i * dir) % space);
          // Both operands are evaluated, so the key leaves both maps; std::map's erase returns 1
          // if it was there and 0 if not.
          KELM_FUZZ_CHECK(m.remove(k).is_some() == (want.erase(k) == 1), "run of removes");
        }
        break;
      }
      case 6: {
        auto got = m.get(key);
        auto found = want.find(key);
        KELM_FUZZ_CHECK(got.is_some() == (found != want.end()) && m.contains_key(key) == got.is_some(), "get");
        if (got.is_some()) KELM_FUZZ_CHECK(to_std(*got) == found->second, "got value");
        break;
      }
      default:
        check_iteration(m, want, uint8_t(op ^ key));
        break;
    }
    // Runs once per operation, so a run of 24 is checked at its end.
    check_structure(m, want);
  }
  check_iteration(m, want, 0x5A);
  // Drain part of the map by value from both ends; the rest is dropped
  // with the iterator.
  {
    auto it = static_cast<Map&&>(m).into_iter();
    auto lo = want.begin();
    auto hi = want.end();
    // At most 16 steps, even ones from the front and odd ones from the back, and fewer if the map
    // runs out first.
    for (unsigned i = 0; i < serial % 17 && lo != hi; ++i) {
      auto p = (i & 1) ? it.next_back() : it.next();
      KELM_FUZZ_CHECK(p.is_some());
      auto& w = (i & 1) ? *--hi : *lo++;
      KELM_FUZZ_CHECK(p->first == w.first && to_std(p->second) == w.second, "draining out of step");
    }
  }
  return 0;
}
