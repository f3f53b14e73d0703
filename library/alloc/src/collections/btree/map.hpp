// `BTreeMap<K, V>`: an ordered map, a B-tree of nodes of up to 11 pairs
// (alloc/src/collections/btree/node.hpp).
//
//   BTreeMap<u64, String> m;
//   m.insert(3, s);                 // None, or Some(previous value)
//   if (auto v = m.get(3)) use(*v);
//   for (auto [k, v] : m.iter()) ...   // ascending key order
//
// Keys are ordered by `<`, which must be a strict weak order; lookups take
// any `Q` comparable with `K` both ways.  `insert` and `remove` invalidate
// every iterator and every reference into the map; `get` and iteration
// change nothing.  A panic out of a comparison leaves the map as it was.
// A panic out of a key's or value's move (which must leave its source as
// it was) or destructor leaves the map sound: every pair is in it or has
// been dropped once; `insert` and `remove` then have either happened or
// not.  Node allocation failure goes to the allocation-error path.
#pragma once

#include <type_traits>
#include <utility>

#include "alloc/src/collections/btree/node.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/ops/range.hpp"
#include "core/src/option.hpp"

namespace kelm::alloc::collections::btree::map {


using node::InternalNode;
using node::LeafNode;

/// The position between two pairs of a leaf: `node->keys[idx - 1]` and
/// `node->keys[idx]`.
template <class K, class V>
struct LeafEdge {
  LeafNode<K, V>* node;
  usize idx;
};

/// Where a search ended: the pair at (`node`, `idx`) when `found`, else
/// the leaf edge (`node` at height 0, `idx`) where the key would go.
template <class K, class V>
struct SearchResult {
  LeafNode<K, V>* node;
  usize height;
  usize idx;
  bool found;
};

/// Descends from `node` (at `height`) towards `key`.  Each node's keys are
/// scanned from the left up to the first one not less than `key`.
template <class K, class V, class Q>
SearchResult<K, V> search_tree(LeafNode<K, V>* node, usize height, const Q& key) {
  for (;;) {
    if (height > 0) {
      // The child pointers are a few cache lines past the keys; ask for
      // them now so they arrive while the keys are compared.
      auto* children = node::as_internal(node)->children;
      __builtin_prefetch(children);
      __builtin_prefetch(children + 2 * node::B - 1);
    } else {
      // Likewise the values of a leaf, a hit's last load: without this it
      // waits for the key comparisons before it even misses.
      __builtin_prefetch(node->vals);
      __builtin_prefetch(node->vals + node::CAPACITY - 1);
    }
    usize len = node->len;
    usize idx = 0;
    if constexpr (::std::is_arithmetic_v<K> && ::std::is_same_v<K, Q>) {
      // The keys are sorted, so the number of keys less than `key` is the
      // index where the scan from the left stops.  Counting needs no branch
      // on the comparisons, which on random keys would mispredict about
      // once a node; built-in `<` has no effects to observe.
      for (usize i = 0; i < len; ++i) idx += node->keys[i].value < key;
    } else {
      while (idx < len && node->keys[idx].value < key) ++idx;
    }
    if (idx < len && !(key < node->keys[idx].value)) return {node, height, idx, true};
    if (height == 0) return {node, 0, idx, false};
    node = node::as_internal(node)->children[idx];
    --height;
  }
}

/// The first leaf edge of the subtree at `node`.
template <class K, class V>
LeafEdge<K, V> first_leaf_edge(LeafNode<K, V>* node, usize height) {
  for (; height > 0; --height) node = node::as_internal(node)->children[0];
  return {node, 0};
}

/// The last leaf edge of the subtree at `node`.
template <class K, class V>
LeafEdge<K, V> last_leaf_edge(LeafNode<K, V>* node, usize height) {
  for (; height > 0; --height) node = node::as_internal(node)->children[node->len];
  return {node, node->len};
}

template <class K, class V>
struct Range {
  LeafEdge<K, V> front;
  LeafEdge<K, V> back;
};

/// The leaf edges before the first pair and after the last.  Both ends
/// descend in step, so they reach the leaves together.
template <class K, class V>
Range<K, V> full_range(LeafNode<K, V>* root, usize height) {
  LeafNode<K, V>* min = root;
  LeafNode<K, V>* max = root;
  for (;;) {
    bool min_leaf = height == 0;
    bool max_leaf = height == 0;
    if (min_leaf && max_leaf) return {{min, 0}, {max, max->len}};
    if (min_leaf != max_leaf) [[unlikely]]
      core::panicking::panic("internal error: entered unreachable code: BTreeMap has different depths");
    min = node::as_internal(min)->children[0];
    max = node::as_internal(max)->children[max->len];
    --height;
  }
}

/// Starts loading the siblings of `leaf`, the first (or last) child of its
/// parent: a walk in order (or in reverse) visits them next, and walking
/// one leaf takes far less time than memory takes to deliver the next,
/// wherever it was allocated.
template <class K, class V>
inline void prefetch_siblings(const LeafNode<K, V>* leaf) {
  const InternalNode<K, V>* parent = leaf->parent;
  if (parent == nullptr) return;
  for (usize i = 0; i <= parent->data.len; ++i) {
    if (i == leaf->parent_index) continue;
    const char* p = reinterpret_cast<const char*>(parent->children[i]);
    for (usize off = 0; off < sizeof(LeafNode<K, V>); off += 64) __builtin_prefetch(p + off);
  }
}

/// How many leaves ahead of a walk in order are kept on their way from
/// memory.  Walking a leaf takes a few nanoseconds per pair, fetching one
/// from memory a hundred or more, and leaves are allocated in split order,
/// so nothing but these requests gets the next ones there in time.
constexpr usize LEAF_LOOKAHEAD = 5;

/// Asks for every cache line of the node at `p` (nodes are not aligned to
/// lines, so the last byte's line is asked for too).
template <class K, class V>
inline void prefetch_leaf(const LeafNode<K, V>* n) {
  const char* p = reinterpret_cast<const char*>(n);
  for (usize off = 0; off < sizeof(LeafNode<K, V>); off += 64) __builtin_prefetch(p + off);
  __builtin_prefetch(p + sizeof(LeafNode<K, V>) - 1);
}

/// The pair after the leaf edge (`n`, `idx`) at the end of its leaf,
/// found by climbing, and the leaf edge after that pair: the first of the
/// subtree right of it.
template <class K, class V>
struct Climbed {
  LeafNode<K, V>* kv_node;
  usize kv_idx;
  LeafEdge<K, V> edge;
};
template <class K, class V>
Climbed<K, V> climb_to_next(LeafNode<K, V>* n, usize idx) {
  usize height = 0;
  while (idx >= n->len) {
    idx = n->parent_index;
    n = &n->parent->data;
    ++height;
  }
  // Descend to the first leaf right of the pair, keeping its parent and
  // its index there, so that nothing waits for the leaf itself to arrive.
  InternalNode<K, V>* parent = node::as_internal(n);
  usize child = idx + 1;
  for (usize h = height; h > 1; --h) {
    parent = node::as_internal(parent->children[child]);
    child = 0;
  }
  // Keep the next LEAF_LOOKAHEAD siblings requested: moving on within a
  // parent adds the one that comes into reach (the others were asked for
  // at the earlier steps); entering a parent asks for all of them.
  usize last = parent->data.len;
  if (height == 1) {
    if (child + LEAF_LOOKAHEAD <= last) prefetch_leaf(parent->children[child + LEAF_LOOKAHEAD]);
  } else {
    for (usize d = 1; d <= LEAF_LOOKAHEAD && d <= last; ++d) prefetch_leaf(parent->children[d]);
  }
  return {n, idx, {parent->children[child], 0}};
}

/// The pair after `edge` and the leaf edge after that pair.  The caller
/// knows that there is one.
template <class K, class V>
LeafNode<K, V>* next_unchecked(LeafEdge<K, V>& edge, usize* kv_idx) {
  LeafNode<K, V>* n = edge.node;
  usize idx = edge.idx;
  if (idx < n->len) {
    *kv_idx = idx;
    edge.idx = idx + 1;
    return n;
  }
  Climbed<K, V> c = climb_to_next(n, idx);
  *kv_idx = c.kv_idx;
  edge = c.edge;
  return c.kv_node;
}

/// The pair before `edge` and the leaf edge before that pair.
template <class K, class V>
LeafNode<K, V>* next_back_unchecked(LeafEdge<K, V>& edge, usize* kv_idx) {
  LeafNode<K, V>* n = edge.node;
  usize idx = edge.idx;
  usize height = 0;
  while (idx == 0) {
    idx = n->parent_index;
    n = &n->parent->data;
    ++height;
  }
  *kv_idx = idx - 1;
  if (height == 0) {
    edge = {n, idx - 1};
  } else {
    edge = last_leaf_edge(node::as_internal(n)->children[idx - 1], height - 1);
    if (edge.node->parent != nullptr && edge.node->parent_index == edge.node->parent->data.len)
      prefetch_siblings(edge.node);
  }
  return n;
}

/// As `next_unchecked`, freeing every node it leaves for good.  The pair
/// at (`return`, `*kv_idx`) now belongs to the caller, which moves it out
/// or drops it: `edge` is already past it, so a panic out of that leaves
/// the walk ready to go on.
template <class K, class V>
LeafNode<K, V>* next_unchecked_dealloc(LeafEdge<K, V>& edge, usize* kv_idx) {
  LeafNode<K, V>* n = edge.node;
  usize idx = edge.idx;
  usize height = 0;
  while (idx >= n->len) {
    InternalNode<K, V>* parent = n->parent;
    idx = n->parent_index;
    node::dealloc_node(n, height);
    n = &parent->data;
    ++height;
  }
  *kv_idx = idx;
  edge = height == 0 ? LeafEdge<K, V>{n, idx + 1} : first_leaf_edge(node::as_internal(n)->children[idx + 1], height - 1);
  return n;
}

/// The mirror of `next_unchecked_dealloc`.
template <class K, class V>
LeafNode<K, V>* next_back_unchecked_dealloc(LeafEdge<K, V>& edge, usize* kv_idx) {
  LeafNode<K, V>* n = edge.node;
  usize idx = edge.idx;
  usize height = 0;
  while (idx == 0) {
    InternalNode<K, V>* parent = n->parent;
    idx = n->parent_index;
    node::dealloc_node(n, height);
    n = &parent->data;
    ++height;
  }
  *kv_idx = idx - 1;
  edge = height == 0 ? LeafEdge<K, V>{n, idx - 1} : last_leaf_edge(node::as_internal(n)->children[idx - 1], height - 1);
  return n;
}

template <class K, class V>
void drop_pair(node::Slot<K>& k, node::Slot<V>& v);

/// Drops the pair after `edge` where it lies (a drop then moves nothing
/// that could panic), freeing the nodes the walk leaves.
template <class K, class V>
void drop_next_unchecked_dealloc(LeafEdge<K, V>& edge) {
  usize idx;
  LeafNode<K, V>* n = next_unchecked_dealloc(edge, &idx);
  drop_pair(n->keys[idx], n->vals[idx]);
}

/// Frees the leaf of `edge` and all its ancestors (their pairs are gone).
template <class K, class V>
void deallocating_end(LeafEdge<K, V> edge) {
  LeafNode<K, V>* n = edge.node;
  usize height = 0;
  while (n != nullptr) {
    InternalNode<K, V>* parent = n->parent;
    node::dealloc_node(n, height);
    n = parent != nullptr ? &parent->data : nullptr;
    ++height;
  }
}

/// Borrowing iterator in ascending key order, double-ended.  Yields
/// (key, value) reference pairs.
template <class K, class V>
class Iter {
 public:
  using Item = ::std::pair<const K&, const V&>;
  Iter() : range_{{nullptr, 0}, {nullptr, 0}}, length_(0) {}
  Iter(Range<K, V> range, usize length) : range_(range), length_(length) {}

  Option<Item> next() {
    const K* k;
    const V* v;
    if (!next_ptrs(&k, &v)) return None;
    return Item(*k, *v);
  }
  /// As `next`, without building an `Option`: false at the end.
  bool next_ptrs(const K** k, const V** v) {
    if (length_ == 0) return false;
    --length_;
    LeafNode<K, V>* n = range_.front.node;
    usize idx = range_.front.idx;
    if (idx < n->len) [[likely]] {
      range_.front.idx = idx + 1;
    } else {
      Climbed<K, V> c = climb_to_next(n, idx);
      n = c.kv_node;
      idx = c.kv_idx;
      range_.front = c.edge;
    }
    *k = &n->keys[idx].value;
    *v = &n->vals[idx].value;
    return true;
  }
  Option<Item> next_back() {
    if (length_ == 0) return None;
    --length_;
    usize idx;
    LeafNode<K, V>* n = next_back_unchecked(range_.back, &idx);
    return Item(n->keys[idx].value, n->vals[idx].value);
  }
  /// Exact.
  core::iter::SizeHint size_hint() const { return {length_, Some(length_)}; }
  usize len() const { return length_; }

  /// The range-for position: the current pair's addresses.
  class Cursor {
   public:
    explicit Cursor(Iter* it) : it_(it), k_(nullptr), v_(nullptr) {
      if (it_ != nullptr && !it_->next_ptrs(&k_, &v_)) k_ = nullptr;
    }
    Item operator*() const { return Item(*k_, *v_); }
    Cursor& operator++() {
      if (!it_->next_ptrs(&k_, &v_)) k_ = nullptr;
      return *this;
    }
    bool operator!=(const Cursor&) const { return k_ != nullptr; }

   private:
    Iter* it_;
    const K* k_;
    const V* v_;
  };
  Cursor begin() { return Cursor(this); }
  Cursor end() { return Cursor(nullptr); }

 private:
  Range<K, V> range_;
  usize length_;
};

/// Ends the lifetime of a pair moved out of its node; the value is dropped
/// even when the key's destructor panics.
template <class K, class V>
void drop_pair(node::Slot<K>& k, node::Slot<V>& v) {
  struct DropValue {
    V* v;
    ~DropValue() noexcept(false) { v->~V(); }
  } drop_value{&v.value};
  k.value.~K();
}

/// The pair a removal has taken out of the tree.  Where a move or a drop
/// can panic before the removal hands the pair on, the destructor drops
/// it; elsewhere nothing can come between, and there is nothing to guard.
template <class K, class V, bool GUARD = node::RELOCATION_MAY_PANIC<K> || node::RELOCATION_MAY_PANIC<V>>
struct Taken {
  node::PairSlot<K, V> pair;
  bool held = false;
};
template <class K, class V>
struct Taken<K, V, true> {
  node::PairSlot<K, V> pair;
  bool held = false;
  Taken() = default;
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  ~Taken() noexcept(false) {
    if (held) drop_pair(pair.k, pair.v);
  }
};

/// Moves the pair in `k`/`v`, which the caller owns, out into the result
/// and ends the moved-from slots.  Should a move panic, the guard drops
/// what is still in the slots (each element ends once: in the result
/// under construction, or in its slot).
template <class K, class V>
Option<::std::pair<K, V>> take_pair(node::Slot<K>& k, node::Slot<V>& v) {
  struct DropSlots {
    node::Slot<K>* k;
    node::Slot<V>* v;
    ~DropSlots() noexcept(false) {
      if (k != nullptr) drop_pair(*k, *v);
    }
  } guard{&k, &v};
  Option<::std::pair<K, V>> out;
  out.emplace(static_cast<K&&>(k.value), static_cast<V&&>(v.value));
  guard.k = nullptr;
  drop_pair(k, v);
  return out;
}

/// Owning iterator in ascending key order, double-ended.  It frees each
/// node once its last pair has been taken, and everything that is left
/// (pairs and nodes) when it is destroyed.
template <class K, class V>
class IntoIter : public core::iter::RangeFor<IntoIter<K, V>> {
 public:
  using Item = ::std::pair<K, V>;
  IntoIter() : range_{{nullptr, 0}, {nullptr, 0}}, length_(0) {}
  IntoIter(Range<K, V> range, usize length) : range_(range), length_(length) {}
  IntoIter(IntoIter&& o) noexcept : range_(o.range_), length_(o.length_) {
    o.range_ = {{nullptr, 0}, {nullptr, 0}};
    o.length_ = 0;
  }
  IntoIter& operator=(IntoIter&&) = delete;
  IntoIter(const IntoIter&) = delete;
  /// A panic out of a key's or value's destructor propagates once every
  /// other pair has been dropped and every node freed.
  ~IntoIter() noexcept(false) {
    // Should a destructor panic, the guard resumes where it left off while
    // the panic unwinds; otherwise it finds nothing left to do.
    struct Resume {
      IntoIter* it;
      ~Resume() { it->drop_remaining(); }
    } resume{this};
    drop_remaining();
  }

  Option<Item> next() {
    if (length_ == 0) return None;
    --length_;
    usize idx;
    LeafNode<K, V>* n = next_unchecked_dealloc(range_.front, &idx);
    return take_pair<K, V>(n->keys[idx], n->vals[idx]);
  }
  Option<Item> next_back() {
    if (length_ == 0) return None;
    --length_;
    usize idx;
    LeafNode<K, V>* n = next_back_unchecked_dealloc(range_.back, &idx);
    return take_pair<K, V>(n->keys[idx], n->vals[idx]);
  }
  core::iter::SizeHint size_hint() const { return {length_, Some(length_)}; }
  usize len() const { return length_; }

 private:
  /// Drops the pairs not yet taken, then frees the nodes left.  Each step
  /// leaves the iterator consistent, so this can resume after a panic.
  void drop_remaining() {
    while (length_ > 0) {
      --length_;
      drop_next_unchecked_dealloc(range_.front);
    }
    if (range_.front.node != nullptr) {
      LeafEdge<K, V> edge = range_.front;
      range_ = {{nullptr, 0}, {nullptr, 0}};
      deallocating_end(edge);
    }
  }
  Range<K, V> range_;
  usize length_;
};

/// Borrowing iterator over the pairs whose keys lie within two bounds, in
/// ascending key order, double-ended.  It ends where its two ends meet.
template <class K, class V>
class RangeIter : public core::iter::RangeFor<RangeIter<K, V>> {
 public:
  using Item = ::std::pair<const K&, const V&>;
  RangeIter() : range_{{nullptr, 0}, {nullptr, 0}}, upper_(0) {}
  RangeIter(Range<K, V> range, usize upper) : range_(range), upper_(upper) {}

  Option<Item> next() {
    if (is_done()) return None;
    --upper_;
    usize idx;
    LeafNode<K, V>* n = next_unchecked(range_.front, &idx);
    return Item(n->keys[idx].value, n->vals[idx].value);
  }
  Option<Item> next_back() {
    if (is_done()) return None;
    --upper_;
    usize idx;
    LeafNode<K, V>* n = next_back_unchecked(range_.back, &idx);
    return Item(n->keys[idx].value, n->vals[idx].value);
  }
  /// At most the pairs of the map not yet passed.
  core::iter::SizeHint size_hint() const { return {0, Some(is_done() ? 0 : upper_)}; }

 private:
  // Each gap between neighbouring pairs is exactly one leaf edge, so the
  // ends have met when their edges are the same.
  bool is_done() const { return range_.front.node == range_.back.node && range_.front.idx == range_.back.idx; }
  Range<K, V> range_;
  usize upper_;
};

template <class K, class V>
class BTreeMap;

/// A place in a map for one key, present or not, from `BTreeMap::entry`.
/// Using it consumes it; the map must not change meanwhile.
template <class K, class V>
class Entry {
 public:
  bool is_occupied() const { return value_ != nullptr; }
  /// The key: the stored one when present, else the one to insert.
  const K& key() const { return is_occupied() ? *key_in_map_ : *key_; }
  /// The value, inserting `value` first when absent.
  V& or_insert(V value) && {
    if (is_occupied()) return *value_;
    return map_->insert_new(::std::move(*key_), ::std::move(value));
  }
  /// The value, inserting `f()` first when absent (`f` runs only then).
  template <class F>
  V& or_insert_with(F&& f) && {
    if (is_occupied()) return *value_;
    return map_->insert_new(::std::move(*key_), static_cast<V>(f()));
  }
  V& or_default() && {
    if (is_occupied()) return *value_;
    return map_->insert_new(::std::move(*key_), V());
  }
  /// Applies `f` to the value when present; the entry goes on.
  template <class F>
  Entry and_modify(F&& f) && {
    if (is_occupied()) f(*value_);
    return ::std::move(*this);
  }
  /// The value when present.
  Option<V&> get() const {
    if (is_occupied()) return Option<V&>(*value_);
    return None;
  }

 private:
  friend class BTreeMap<K, V>;
  Entry(BTreeMap<K, V>* map, Option<K> key, const K* key_in_map, V* value)
      : map_(map), key_(::std::move(key)), key_in_map_(key_in_map), value_(value) {}
  BTreeMap<K, V>* map_;
  Option<K> key_;
  const K* key_in_map_;
  V* value_;
};

template <class K, class V>
class BTreeMap {
 public:
  /// An empty map; allocates nothing.
  constexpr BTreeMap() : root_(nullptr), height_(0), length_(0) {}
  BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), height_(o.height_), length_(o.length_) {
    o.root_ = nullptr;
    o.height_ = 0;
    o.length_ = 0;
  }
  BTreeMap& operator=(BTreeMap&& o) noexcept(false) {
    if (this != &o) {
      clear();
      ::std::swap(root_, o.root_);
      ::std::swap(height_, o.height_);
      ::std::swap(length_, o.length_);
    }
    return *this;
  }
  BTreeMap(const BTreeMap&) = delete;
  BTreeMap& operator=(const BTreeMap&) = delete;
  /// Drops every pair and frees every node; a panic out of a key's or
  /// value's destructor propagates once all of that is done.
  ~BTreeMap() noexcept(false) { clear(); }

  usize len() const { return length_; }
  bool is_empty() const { return length_ == 0; }

  /// Removes every pair.
  void clear() { (void)static_cast<BTreeMap&&>(*this).into_iter(); }

  /// The value of `key`, if present.  Lookups take the key type itself, or
  /// any other `Q` that compares with it both ways (`Q < K`, `K < Q`).
  Option<const V&> get(const K& key) const { return get_impl(key); }
  template <class Q>
    requires(!::std::is_convertible_v<const Q&, const K&>)
  Option<const V&> get(const Q& key) const {
    return get_impl(key);
  }
  Option<V&> get_mut(const K& key) { return get_mut_impl(key); }
  template <class Q>
    requires(!::std::is_convertible_v<const Q&, const K&>)
  Option<V&> get_mut(const Q& key) {
    return get_mut_impl(key);
  }
  bool contains_key(const K& key) const { return get_impl(key).is_some(); }
  template <class Q>
    requires(!::std::is_convertible_v<const Q&, const K&>)
  bool contains_key(const Q& key) const {
    return get_impl(key).is_some();
  }

  /// Inserts the pair.  When `key` is present already, the stored key
  /// stays, the value is replaced and the previous value returned.
  Option<V> insert(K key, V value) {
    // One named result on every path (see `remove_impl`).
    Option<V> old;
    if (root_ == nullptr) {
      root_ = node::new_leaf<K, V>();
      height_ = 0;
    }
    auto r = search_tree(root_, height_, key);
    if (r.found) {
      V& slot = r.node->vals[r.idx].value;
      old.emplace(static_cast<V&&>(slot));
      // Should moving the new value in panic, the old one goes back.
      struct PutBack {
        V* slot;
        V* old;
        ~PutBack() noexcept(false) {
          if (old != nullptr) *slot = static_cast<V&&>(*old);
        }
      } put_back{&slot, &*old};
      slot = static_cast<V&&>(value);
      put_back.old = nullptr;
      return old;
    }
    insert_at_leaf(r.node, r.idx, static_cast<K&&>(key), static_cast<V&&>(value));
    return old;
  }

  /// Removes `key` and returns its value, if present.
  Option<V> remove(const K& key) { return remove_impl(key); }
  template <class Q>
    requires(!::std::is_convertible_v<const Q&, const K&>)
  Option<V> remove(const Q& key) {
    return remove_impl(key);
  }

  /// The pair with the smallest key, if any.
  Option<::std::pair<const K&, const V&>> first_key_value() const { return iter().next(); }
  /// The pair with the largest key, if any.
  Option<::std::pair<const K&, const V&>> last_key_value() const { return iter().next_back(); }

  /// Removes and returns the pair with the smallest key, if any.
  /// Invalidates like `remove`.
  Option<::std::pair<K, V>> pop_first() {
    if (length_ == 0) return None;
    LeafEdge<K, V> e = first_leaf_edge(root_, height_);
    return remove_found({e.node, 0, 0, true});
  }
  /// Removes and returns the pair with the largest key, if any.
  Option<::std::pair<K, V>> pop_last() {
    if (length_ == 0) return None;
    LeafEdge<K, V> e = last_leaf_edge(root_, height_);
    return remove_found({e.node, 0, static_cast<usize>(e.node->len) - 1, true});
  }

  /// The place for `key`, to read, insert or update its value in one
  /// search: `*m.entry(k).or_insert(0) += 1`.
  Entry<K, V> entry(K key) {
    if (root_ != nullptr) {
      auto r = search_tree(root_, height_, key);
      if (r.found) return Entry<K, V>(this, None, &r.node->keys[r.idx].value, &r.node->vals[r.idx].value);
    }
    return Entry<K, V>(this, Option<K>(::std::move(key)), nullptr, nullptr);
  }

  /// The pairs whose keys lie within `lo` and `hi` (each a `Bound`, such as
  /// `Included(k)` or `Excluded(k)`, or `Unbounded`), ascending.  Panics
  /// "range start is greater than range end in BTreeMap" when `lo` is past
  /// `hi`, and "range start and end are equal and excluded in BTreeMap"
  /// when both exclude the same key.
  template <class Q>
  RangeIter<K, V> range(const Bound<Q>& lo, const Bound<Q>& hi, Location loc = Location::caller()) const {
    return range_impl(lo, hi, loc);
  }
  template <class Q>
  RangeIter<K, V> range(const Bound<Q>& lo, core::ops::UnboundedType, Location loc = Location::caller()) const {
    return range_impl(lo, Bound<Q>(Unbounded), loc);
  }
  template <class Q>
  RangeIter<K, V> range(core::ops::UnboundedType, const Bound<Q>& hi, Location loc = Location::caller()) const {
    return range_impl(Bound<Q>(Unbounded), hi, loc);
  }
  RangeIter<K, V> range(core::ops::UnboundedType, core::ops::UnboundedType) const {
    if (root_ == nullptr) return RangeIter<K, V>();
    return RangeIter<K, V>(full_range(root_, height_), length_);
  }

  /// The pairs in ascending key order.
  Iter<K, V> iter() const {
    if (root_ == nullptr) return Iter<K, V>();
    return Iter<K, V>(full_range(root_, height_), length_);
  }

  /// Consumes the map: its pairs in ascending key order.
  IntoIter<K, V> into_iter() && {
    if (root_ == nullptr) return IntoIter<K, V>();
    IntoIter<K, V> it(full_range(root_, height_), length_);
    root_ = nullptr;
    height_ = 0;
    length_ = 0;
    return it;
  }

  /// The node structure, for checks of its invariants.
  struct Raw {
    const LeafNode<K, V>* root;
    usize height;
    usize length;
  };
  Raw raw() const { return {root_, height_, length_}; }

 private:
  template <class Q>
  Option<const V&> get_impl(const Q& key) const {
    if (root_ == nullptr) return None;
    auto r = search_tree(root_, height_, key);
    if (!r.found) return None;
    return Option<const V&>(r.node->vals[r.idx].value);
  }
  template <class Q>
  Option<V&> get_mut_impl(const Q& key) {
    if (root_ == nullptr) return None;
    auto r = search_tree(root_, height_, key);
    if (!r.found) return None;
    return Option<V&>(r.node->vals[r.idx].value);
  }
  friend class Entry<K, V>;

  /// Inserts a key known to be absent; returns its value in the map.
  V& insert_new(K&& key, V&& value) {
    if (root_ == nullptr) {
      root_ = node::new_leaf<K, V>();
      height_ = 0;
    }
    auto r = search_tree(root_, height_, key);
    return insert_at_leaf(r.node, r.idx, static_cast<K&&>(key), static_cast<V&&>(value));
  }

  using Taken = map::Taken<K, V>;

  Option<::std::pair<K, V>> remove_found(const SearchResult<K, V>& r) {
    Taken t;
    remove_kv(r, t);
    t.held = false;
    return take_pair(t.pair.k, t.pair.v);
  }

  /// The leaf edge before the first key that is not less than `key`, or
  /// (with `past_equal`) before the first key greater than it.
  template <class Q>
  LeafEdge<K, V> edge_before(const Q& key, bool past_equal) const {
    LeafNode<K, V>* n = root_;
    for (usize height = height_;; --height) {
      usize idx = 0;
      usize len = n->len;
      while (idx < len && (n->keys[idx].value < key || (past_equal && !(key < n->keys[idx].value)))) ++idx;
      if (height == 0) return {n, idx};
      n = node::as_internal(n)->children[idx];
    }
  }

  template <class Q>
  RangeIter<K, V> range_impl(const Bound<Q>& lo, const Bound<Q>& hi, Location loc) const {
    using core::ops::BoundKind;
    if (!lo.is_unbounded() && !hi.is_unbounded()) {
      const Q& a = *lo.key();
      const Q& b = *hi.key();
      if (b < a) [[unlikely]]
        core::panicking::panic("range start is greater than range end in BTreeMap", loc);
      if (lo.kind() == BoundKind::Excluded && hi.kind() == BoundKind::Excluded && !(a < b)) [[unlikely]]
        core::panicking::panic("range start and end are equal and excluded in BTreeMap", loc);
    }
    if (root_ == nullptr) return RangeIter<K, V>();
    Range<K, V> full = full_range(root_, height_);
    LeafEdge<K, V> front = lo.is_unbounded() ? full.front : edge_before(*lo.key(), lo.kind() == BoundKind::Excluded);
    LeafEdge<K, V> back = hi.is_unbounded() ? full.back : edge_before(*hi.key(), hi.kind() == BoundKind::Included);
    return RangeIter<K, V>({front, back}, length_);
  }

  template <class Q>
  Option<V> remove_impl(const Q& key) {
    // One named result on every path, so that it is the returned object
    // itself: no moved-from copy is left to end (and maybe panic) after
    // the result is made.
    Option<V> out;
    if (root_ == nullptr) return out;
    auto r = search_tree(root_, height_, key);
    if (!r.found) return out;
    Taken t;
    remove_kv(r, t);
    out.emplace(static_cast<V&&>(t.pair.v.value));
    t.held = false;
    drop_pair(t.pair.k, t.pair.v);
    return out;
  }

  /// Inserts the pair at leaf edge (`leaf`, `idx`) and counts it; returns
  /// the value's place (a pair stays in the leaf it went into while
  /// ancestors split).
  ///
  /// A panic out of a move leaves every node whole: each step (placing the
  /// pair, one split) makes its moves through a journal that undoes the
  /// step should one of them panic.  A panic in the first step leaves the
  /// map as it was, and the caller drops the pair.  Once the pair is in,
  /// the splits above it must go through for the tree to be sound: a panic
  /// in one leaves the pair that moves up and the node split off pending,
  /// and the ascent's guard takes the same step again, from that state,
  /// while the panic unwinds.
  V& insert_at_leaf(LeafNode<K, V>* leaf, usize idx, K&& key, V&& value) {
    node::NewPair<K, V> pair{key, value};
    if (leaf->len < node::CAPACITY) {
      node::leaf_insert_fit(leaf, idx, pair);
      ++length_;
      return leaf->vals[idx].value;
    }
    // The leaf is full: split it, then push the middle pair and the new
    // right node up, splitting ancestors as long as they are full too.
    node::SplitPoint sp = node::splitpoint(idx);
    Ascent up{this, leaf, node::new_leaf<K, V>()};
    node::split_insert(leaf, 0, idx, pair, static_cast<LeafNode<K, V>*>(nullptr), up.right, up.pending[0]);
    ++length_;
    LeafNode<K, V>* home = sp.left ? leaf : up.right;
    V& placed = home->vals[sp.insert_idx].value;
    up.done = false;
    up.run();
    return placed;
  }

  /// The split pushing up: the pair in `pending[cur]` and the node `right`
  /// split off `left` (of `height`) go into `left`'s parent.
  struct Ascent {
    BTreeMap* map;
    LeafNode<K, V>* left;
    LeafNode<K, V>* right;
    usize height = 0;
    node::PairSlot<K, V> pending[2];
    usize cur = 0;
    // Nothing is pending until the leaf's split has gone through (a panic
    // before that undoes the split, and there is nothing to resume).
    bool done = true;
    Ascent(BTreeMap* m, LeafNode<K, V>* l, LeafNode<K, V>* r) : map(m), left(l), right(r) {}
    Ascent(const Ascent&) = delete;
    Ascent& operator=(const Ascent&) = delete;
    ~Ascent() noexcept(false) {
      if (!done) run();
    }
    void run() {
      for (;;) {
        InternalNode<K, V>* parent = left->parent;
        if (parent == nullptr) {
          InternalNode<K, V>* root = node::new_internal<K, V>();
          {
            node::Journal<K, V> j;
            j.free_on_undo(&root->data, height + 1);
            node::place(j, &root->data, 0, pending[cur]);
            j.commit();
          }
          root->data.len = 1;
          root->children[0] = left;
          root->children[1] = right;
          node::correct_childrens_parent_links(root, 0, 1);
          map->root_ = &root->data;
          map->height_ = height + 1;
          done = true;
          return;
        }
        usize pidx = left->parent_index;
        if (parent->data.len < node::CAPACITY) {
          node::internal_insert_fit(parent, pidx, pending[cur], right);
          done = true;
          return;
        }
        InternalNode<K, V>* pright = node::new_internal<K, V>();
        node::split_insert(&parent->data, height + 1, pidx, pending[cur], right, &pright->data, pending[1 - cur]);
        cur = 1 - cur;
        left = &parent->data;
        right = &pright->data;
        ++height;
      }
    }
  };

  /// Moves the pair found by `r` out into `t` and rebalances.  A panic out
  /// of a move while the pair is taken out leaves the map as it was; once
  /// it is out, the rebalancing must go through, and its guard takes the
  /// step that panicked again while the panic unwinds (each step is undone
  /// by its journal first).
  void remove_kv(const SearchResult<K, V>& r, Taken& t) {
    LeafNode<K, V>* leaf;
    if (r.height == 0) {
      leaf = r.node;
      node::leaf_remove(leaf, r.idx, t.pair);
    } else {
      // Replace the pair by its predecessor, the last pair of the rightmost
      // leaf of its left subtree, which then loses one pair.
      leaf = last_leaf_edge(node::as_internal(r.node)->children[r.idx], r.height - 1).node;
      node::internal_remove(r.node, r.idx, leaf, t.pair);
    }
    t.held = true;
    --length_;
    // Most removals leave the leaf at or above the minimum, and then no
    // node above it has changed either.
    if (leaf->len >= node::MIN_LEN || leaf->parent == nullptr) return;
    Rebalance rb{this, leaf};
    rb.run();
  }

  /// Walks up from `n` while it is below the minimum and not the root:
  /// steals one pair from a sibling that can spare it (and stops), or
  /// merges with the sibling and continues at the parent.  Then drops an
  /// internal root left without pairs.
  struct Rebalance {
    BTreeMap* map;
    LeafNode<K, V>* n;
    usize height = 0;
    bool done = false;
    Rebalance(BTreeMap* m, LeafNode<K, V>* node) : map(m), n(node) {}
    Rebalance(const Rebalance&) = delete;
    Rebalance& operator=(const Rebalance&) = delete;
    ~Rebalance() noexcept(false) {
      if (!done) run();
    }
    void run() {
      while (n->len < node::MIN_LEN) {
        InternalNode<K, V>* parent = n->parent;
        if (parent == nullptr) break;
        usize pidx = n->parent_index;
        // The parent pair left of `n`, or right of it when `n` is the first child.
        usize kv = pidx > 0 ? pidx - 1 : 0;
        LeafNode<K, V>* left = parent->children[kv];
        LeafNode<K, V>* right = parent->children[kv + 1];
        if (static_cast<usize>(left->len) + right->len > 2 * node::MIN_LEN) {
          if (pidx > 0) {
            node::steal_left(parent, kv, height);
          } else {
            node::steal_right(parent, kv, height);
          }
          break;
        }
        node::merge(parent, kv, height);
        n = &parent->data;
        ++height;
      }
      done = true;
      if (map->height_ > 0 && map->root_->len == 0) map->pop_internal_level();
    }
  };

  /// Replaces an internal root that has no pair left by its only child.
  void pop_internal_level() {
    if (!(height_ > 0)) [[unlikely]]
      core::panicking::panic("assertion failed: self.height > 0");
    LeafNode<K, V>* old = root_;
    root_ = node::as_internal(old)->children[0];
    root_->parent = nullptr;
    node::dealloc_node(old, height_);
    --height_;
  }

  LeafNode<K, V>* root_;
  usize height_;
  usize length_;
};

}  // namespace kelm::alloc::collections::btree::map

namespace kelm::alloc::collections {
using btree::map::BTreeMap;
}  // namespace kelm::alloc::collections

namespace kelm {
using alloc::collections::BTreeMap;
}  // namespace kelm

namespace kelm::core::fmt {
/// `{k: v, ...}` in key order.
template <class K, class V>
  requires(Implements<K, Debug> && Implements<V, Debug>)
struct Debug<::kelm::alloc::collections::BTreeMap<K, V>> {
  static Result fmt(const ::kelm::alloc::collections::BTreeMap<K, V>& m, Formatter& f) {
    auto it = m.iter();
    return f.debug_map().entries(it).finish();
  }
};
}  // namespace kelm::core::fmt
