// The nodes of the B-tree and the operations that reshape them.
//
// A leaf holds up to CAPACITY key-value pairs; an internal node is a leaf
// followed by CAPACITY + 1 child pointers.  Every node but the root holds
// at least MIN_LEN pairs, all leaves are at the same depth, and the keys of
// child i lie strictly between keys i - 1 and i of its parent.  Nodes do
// not record their height: every operation is told the height of the node
// it works on, and frees a node with the layout that height implies.
//
// Only the first `len` keys and values of a node are live objects; the
// slots after them are raw storage.  Pairs move between slots by
// relocation (move construction, then destruction of the source); the
// steps that reshape nodes relocate through a `Journal`, which undoes the
// step should a move panic.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "alloc/src/alloc.hpp"
#include "core/src/panicking.hpp"
#include "core/src/primitive.hpp"

namespace kelm::alloc::collections::btree::node {

constexpr usize B = 6;
constexpr usize CAPACITY = 2 * B - 1;
constexpr usize MIN_LEN = B - 1;
constexpr usize KV_IDX_CENTER = B - 1;
constexpr usize EDGE_IDX_LEFT_OF_CENTER = B - 1;
constexpr usize EDGE_IDX_RIGHT_OF_CENTER = B;

/// Storage for one `T` that is constructed and destroyed by hand.
template <class T>
union Slot {
  Slot() {}
  ~Slot() {}
  T value;
};

template <class K, class V>
struct InternalNode;

template <class K, class V>
struct LeafNode {
  /// The internal node this one hangs from; null at the root.
  InternalNode<K, V>* parent;
  Slot<K> keys[CAPACITY];
  Slot<V> vals[CAPACITY];
  /// This node's index among its parent's children (only with a parent).
  u16 parent_index;
  /// The number of pairs in use.
  u16 len;
};

template <class K, class V>
struct InternalNode {
  LeafNode<K, V> data;
  /// Children 0..=len are in use.
  LeafNode<K, V>* children[2 * B];
};

template <class K, class V>
inline InternalNode<K, V>* as_internal(LeafNode<K, V>* n) {
  return reinterpret_cast<InternalNode<K, V>*>(n);
}
template <class K, class V>
inline const InternalNode<K, V>* as_internal(const LeafNode<K, V>* n) {
  return reinterpret_cast<const InternalNode<K, V>*>(n);
}

template <class K, class V>
LeafNode<K, V>* new_leaf() {
  void* p = __kelm_alloc(sizeof(LeafNode<K, V>), alignof(LeafNode<K, V>));
  if (p == nullptr) alloc::handle_alloc_error(Layout::of<LeafNode<K, V>>());
  auto* n = ::new (p) LeafNode<K, V>;
  n->parent = nullptr;
  n->parent_index = 0;
  n->len = 0;
  return n;
}

template <class K, class V>
InternalNode<K, V>* new_internal() {
  void* p = __kelm_alloc(sizeof(InternalNode<K, V>), alignof(InternalNode<K, V>));
  if (p == nullptr) alloc::handle_alloc_error(Layout::of<InternalNode<K, V>>());
  auto* n = ::new (p) InternalNode<K, V>;
  n->data.parent = nullptr;
  n->data.parent_index = 0;
  n->data.len = 0;
  return n;
}

/// Frees a node (not its pairs) of the given height.
template <class K, class V>
void dealloc_node(LeafNode<K, V>* n, usize height) {
  if (height == 0) {
    n->~LeafNode<K, V>();
    __kelm_dealloc(n, sizeof(LeafNode<K, V>), alignof(LeafNode<K, V>));
  } else {
    InternalNode<K, V>* in = as_internal(n);
    in->~InternalNode<K, V>();
    __kelm_dealloc(in, sizeof(InternalNode<K, V>), alignof(InternalNode<K, V>));
  }
}

// ------------------------------------------------------------ slot moves

/// Relocates `n` objects to raw storage at `dst`; `[dst, dst + n)` may
/// overlap `[src, src + n)` only when dst < src.
template <class T>
void relocate_down(Slot<T>* dst, Slot<T>* src, usize n) {
  if constexpr (::std::is_trivially_copyable_v<T>) {
    if (n != 0) ::std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else {
    for (usize i = 0; i < n; ++i) {
      ::new (&dst[i].value) T(static_cast<T&&>(src[i].value));
      src[i].value.~T();
    }
  }
}

/// As `relocate_down`, for dst > src (moves from the end).
template <class T>
void relocate_up(Slot<T>* dst, Slot<T>* src, usize n) {
  if constexpr (::std::is_trivially_copyable_v<T>) {
    if (n != 0) ::std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else {
    for (usize i = n; i-- > 0;) {
      ::new (&dst[i].value) T(static_cast<T&&>(src[i].value));
      src[i].value.~T();
    }
  }
}

template <class T>
void put(Slot<T>& s, T&& v) {
  ::new (&s.value) T(static_cast<T&&>(v));
}

/// Inserts `v` at `idx` of a run of `len` live slots.
template <class T>
void slot_insert(Slot<T>* a, usize len, usize idx, T&& v) {
  relocate_up(a + idx + 1, a + idx, len - idx);
  put(a[idx], static_cast<T&&>(v));
}

template <class K, class V>
void edge_insert(InternalNode<K, V>* n, usize count, usize idx, LeafNode<K, V>* edge) {
  ::std::memmove(n->children + idx + 1, n->children + idx, (count - idx) * sizeof(void*));
  n->children[idx] = edge;
}

template <class K, class V>
void edge_remove(InternalNode<K, V>* n, usize count, usize idx) {
  ::std::memmove(n->children + idx, n->children + idx + 1, (count - idx - 1) * sizeof(void*));
}

/// Points children `from..=to` of `n` back at `n` and their slots.
template <class K, class V>
void correct_childrens_parent_links(InternalNode<K, V>* n, usize from, usize to) {
  for (usize i = from; i <= to; ++i) {
    LeafNode<K, V>* c = n->children[i];
    c->parent = n;
    c->parent_index = static_cast<u16>(i);
  }
}

// ------------------------------------------------------------ appends

/// Appends a pair to a node that has room.
template <class K, class V>
void push(LeafNode<K, V>* n, K&& k, V&& v) {
  usize idx = n->len;
  if (!(idx < CAPACITY)) [[unlikely]]
    core::panicking::panic("assertion failed: idx < CAPACITY");
  put(n->keys[idx], static_cast<K&&>(k));
  put(n->vals[idx], static_cast<V&&>(v));
  n->len = static_cast<u16>(idx + 1);
}

/// Appends a pair and the edge after it to an internal node of height
/// `height` whose room allows it; `edge_height` is the edge's height.
template <class K, class V>
void push_internal(InternalNode<K, V>* n, usize height, K&& k, V&& v, LeafNode<K, V>* edge, usize edge_height) {
  if (edge_height != height - 1) [[unlikely]]
    core::panicking::panic("assertion failed: edge.height == self.height - 1");
  push(&n->data, static_cast<K&&>(k), static_cast<V&&>(v));
  usize idx = n->data.len;
  n->children[idx] = edge;
  correct_childrens_parent_links(n, idx, idx);
}

/// Prepends a pair to a node that has room.
template <class K, class V>
void push_front(LeafNode<K, V>* n, K&& k, V&& v) {
  usize len = n->len;
  if (!(len < CAPACITY)) [[unlikely]]
    core::panicking::panic("assertion failed: self.len() < CAPACITY");
  slot_insert(n->keys, len, 0, static_cast<K&&>(k));
  slot_insert(n->vals, len, 0, static_cast<V&&>(v));
  n->len = static_cast<u16>(len + 1);
}

/// Prepends a pair and the edge before it to an internal node.
template <class K, class V>
void push_front_internal(InternalNode<K, V>* n, usize height, K&& k, V&& v, LeafNode<K, V>* edge,
                         usize edge_height) {
  if (edge_height != height - 1) [[unlikely]]
    core::panicking::panic("assertion failed: edge.height == self.height - 1");
  usize len = n->data.len;
  push_front(&n->data, static_cast<K&&>(k), static_cast<V&&>(v));
  edge_insert(n, len + 1, 0, edge);
  correct_childrens_parent_links(n, 0, len + 1);
}

// ------------------------------------------------------------ journal

/// Whether relocating a `T` (moving it, then ending the moved-from source)
/// can panic.
template <class T>
inline constexpr bool RELOCATION_MAY_PANIC =
    !(::std::is_nothrow_move_constructible_v<T> && ::std::is_nothrow_destructible_v<T>);

/// A pair held outside the nodes: the pair moving up out of a split, or
/// the one a removal takes out.
template <class K, class V>
struct PairSlot {
  Slot<K> k;
  Slot<V> v;
};

/// A new pair that a step moves in from outside the tree.
template <class K, class V>
struct NewPair {
  K& k;
  V& v;
};

/// The element moves of one reshaping step (an insertion into a node, a
/// split, a steal, a merge, a removal).  Each step makes all its element
/// moves through the journal before it changes a length or an edge, then
/// commits.  Should a move panic first (or the destructor of a moved-from
/// source), the journal's destructor undoes the step while the panic
/// unwinds: it moves every element back where it came from, the last move
/// first, ends the elements the step had moved in from outside, and frees
/// the node the step had allocated.  The tree is then as it was before the
/// step.  This relies on what a panicking move leaves: its source as it
/// was, and its destination raw.
///
/// For pairs whose relocation cannot panic, the journal records nothing
/// and the moves are those of `relocate_down` / `relocate_up`.
template <class K, class V, bool RECORD = RELOCATION_MAY_PANIC<K> || RELOCATION_MAY_PANIC<V>>
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  void keys_down(Slot<K>* dst, Slot<K>* src, usize n) { relocate_down(dst, src, n); }
  void vals_down(Slot<V>* dst, Slot<V>* src, usize n) { relocate_down(dst, src, n); }
  void keys_up(Slot<K>* dst, Slot<K>* src, usize n) { relocate_up(dst, src, n); }
  void vals_up(Slot<V>* dst, Slot<V>* src, usize n) { relocate_up(dst, src, n); }
  void key_in(Slot<K>* dst, K&& k) { put(*dst, static_cast<K&&>(k)); }
  void val_in(Slot<V>* dst, V&& v) { put(*dst, static_cast<V&&>(v)); }
  void free_on_undo(LeafNode<K, V>*, usize) {}
  void commit() {}
};

template <class K, class V>
class Journal<K, V, true> {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() noexcept(false) {
    if (n_ == 0 && fresh_ == nullptr) return;
    while (n_ > 0) {
      const Entry& e = log_[--n_];
      switch (e.kind) {
        case Kind::Key: back<K>(e); break;
        case Kind::Val: back<V>(e); break;
        case Kind::KeyIn: static_cast<Slot<K>*>(e.dst)->value.~K(); break;
        case Kind::ValIn: static_cast<Slot<V>*>(e.dst)->value.~V(); break;
      }
    }
    if (fresh_ != nullptr) dealloc_node(fresh_, fresh_height_);
  }

  void keys_down(Slot<K>* dst, Slot<K>* src, usize n) {
    for (usize i = 0; i < n; ++i) one(dst + i, src + i, Kind::Key);
  }
  void vals_down(Slot<V>* dst, Slot<V>* src, usize n) {
    for (usize i = 0; i < n; ++i) one(dst + i, src + i, Kind::Val);
  }
  void keys_up(Slot<K>* dst, Slot<K>* src, usize n) {
    for (usize i = n; i-- > 0;) one(dst + i, src + i, Kind::Key);
  }
  void vals_up(Slot<V>* dst, Slot<V>* src, usize n) {
    for (usize i = n; i-- > 0;) one(dst + i, src + i, Kind::Val);
  }
  void key_in(Slot<K>* dst, K&& k) {
    put(*dst, static_cast<K&&>(k));
    record(dst, nullptr, Kind::KeyIn);
  }
  void val_in(Slot<V>* dst, V&& v) {
    put(*dst, static_cast<V&&>(v));
    record(dst, nullptr, Kind::ValIn);
  }
  void free_on_undo(LeafNode<K, V>* n, usize height) {
    fresh_ = n;
    fresh_height_ = height;
  }
  void commit() {
    n_ = 0;
    fresh_ = nullptr;
  }

 private:
  enum class Kind : u8 { Key, Val, KeyIn, ValIn };
  struct Entry {
    void* dst;
    void* src;
    Kind kind;
  };
  // The most moves of one step: a merge moves the parent's pair and up to
  // ten pairs of the right node, and shifts up to ten pairs of the parent.
  static constexpr usize MAX = 4 * CAPACITY;

  template <class T>
  void one(Slot<T>* dst, Slot<T>* src, Kind kind) {
    ::new (&dst->value) T(static_cast<T&&>(src->value));
    // Recorded before the source ends: should its destructor panic, the
    // element already lives at `dst` and goes back from there.
    record(dst, src, kind);
    src->value.~T();
  }
  template <class T>
  static void back(const Entry& e) {
    auto* from = static_cast<Slot<T>*>(e.dst);
    ::new (&static_cast<Slot<T>*>(e.src)->value) T(static_cast<T&&>(from->value));
    from->value.~T();
  }
  void record(void* dst, void* src, Kind kind) {
    if (n_ == MAX) [[unlikely]]
      core::panicking::panic("assertion failed: a step's moves fit its journal");
    log_[n_++] = {dst, src, kind};
  }

  Entry log_[MAX];
  usize n_ = 0;
  LeafNode<K, V>* fresh_ = nullptr;
  usize fresh_height_ = 0;
};

/// Pair moves between nodes (and pair slots) through a journal: `_down`
/// for ascending moves (dst below src, or apart), `_up` for dst above src.
template <class J, class K, class V>
void pairs_down(J& j, Slot<K>* dk, Slot<V>* dv, Slot<K>* sk, Slot<V>* sv, usize n) {
  j.keys_down(dk, sk, n);
  j.vals_down(dv, sv, n);
}
template <class J, class K, class V>
void pairs_down(J& j, LeafNode<K, V>* d, usize di, LeafNode<K, V>* s, usize si, usize n) {
  pairs_down(j, d->keys + di, d->vals + di, s->keys + si, s->vals + si, n);
}
template <class J, class K, class V>
void pairs_up(J& j, LeafNode<K, V>* n, usize di, usize si, usize count) {
  j.keys_up(n->keys + di, n->keys + si, count);
  j.vals_up(n->vals + di, n->vals + si, count);
}
/// Moves a new pair into slot `i` of `n`: one from outside, or one held
/// in a pair slot.
template <class J, class K, class V>
void place(J& j, LeafNode<K, V>* n, usize i, NewPair<K, V>& src) {
  j.key_in(n->keys + i, static_cast<K&&>(src.k));
  j.val_in(n->vals + i, static_cast<V&&>(src.v));
}
template <class J, class K, class V>
void place(J& j, LeafNode<K, V>* n, usize i, PairSlot<K, V>& src) {
  pairs_down(j, n->keys + i, n->vals + i, &src.k, &src.v, 1);
}
template <class J, class K, class V>
void take_out(J& j, PairSlot<K, V>& dst, LeafNode<K, V>* n, usize i) {
  pairs_down(j, &dst.k, &dst.v, n->keys + i, n->vals + i, 1);
}

// ------------------------------------------------------------ insertion

/// Inserts a pair at `idx` of a leaf that has room.
template <class K, class V, class Src>
void leaf_insert_fit(LeafNode<K, V>* n, usize idx, Src& src) {
  usize len = n->len;
  Journal<K, V> j;
  pairs_up(j, n, idx + 1, idx, len - idx);
  place(j, n, idx, src);
  j.commit();
  n->len = static_cast<u16>(len + 1);
}

/// Inserts a pair at `idx` and the edge right of it (child idx + 1) into an
/// internal node that has room.
template <class K, class V, class Src>
void internal_insert_fit(InternalNode<K, V>* n, usize idx, Src& src, LeafNode<K, V>* edge) {
  usize len = n->data.len;
  Journal<K, V> j;
  pairs_up(j, &n->data, idx + 1, idx, len - idx);
  place(j, &n->data, idx, src);
  j.commit();
  edge_insert(n, len + 1, idx + 1, edge);
  n->data.len = static_cast<u16>(len + 1);
  correct_childrens_parent_links(n, idx + 1, len + 1);
}

/// Where a full node splits for an insertion at edge `edge_idx`: the index
/// of the pair that moves up, whether the new pair goes into the left half,
/// and its edge index in that half.  The split is as even as the insertion
/// allows.
struct SplitPoint {
  usize middle;
  bool left;
  usize insert_idx;
};
constexpr SplitPoint splitpoint(usize edge_idx) {
  if (edge_idx < EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER - 1, true, edge_idx};
  if (edge_idx == EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER, true, edge_idx};
  if (edge_idx == EDGE_IDX_RIGHT_OF_CENTER) return {KV_IDX_CENTER, false, 0};
  return {KV_IDX_CENTER + 1, false, edge_idx - (KV_IDX_CENTER + 1 + 1)};
}

/// Splits the full node `n` (of `height`) for an insertion at edge
/// `edge_idx`: the pairs right of the split point move to the empty node
/// `right` (allocated for this, freed again should the split be undone),
/// the new pair `src` (and, in an internal node, `edge` right of it) goes
/// into its half, and the middle pair out to `up`.  Every pair moves once,
/// straight to its final slot.
template <class K, class V, class Src>
void split_insert(LeafNode<K, V>* n, usize height, usize edge_idx, Src& src, LeafNode<K, V>* edge,
                  LeafNode<K, V>* right, PairSlot<K, V>& up) {
  SplitPoint sp = splitpoint(edge_idx);
  usize m = sp.middle;
  usize ins = sp.insert_idx;
  usize len = n->len;
  {
    Journal<K, V> j;
    j.free_on_undo(right, height);
    if (sp.left) {
      pairs_down(j, right, 0, n, m + 1, len - m - 1);
      take_out(j, up, n, m);
      pairs_up(j, n, ins + 1, ins, m - ins);
      place(j, n, ins, src);
    } else {
      pairs_down(j, right, 0, n, m + 1, ins);
      place(j, right, ins, src);
      pairs_down(j, right, ins + 1, n, m + 1 + ins, len - m - 1 - ins);
      take_out(j, up, n, m);
    }
    j.commit();
  }
  if (sp.left) {
    n->len = static_cast<u16>(m + 1);
    right->len = static_cast<u16>(len - m - 1);
  } else {
    n->len = static_cast<u16>(m);
    right->len = static_cast<u16>(len - m);
  }
  if (height == 0) return;
  InternalNode<K, V>* l = as_internal(n);
  InternalNode<K, V>* r = as_internal(right);
  if (sp.left) {
    ::std::memcpy(r->children, l->children + m + 1, (len - m) * sizeof(void*));
    ::std::memmove(l->children + ins + 2, l->children + ins + 1, (m - ins) * sizeof(void*));
    l->children[ins + 1] = edge;
    correct_childrens_parent_links(l, ins + 1, m + 1);
  } else {
    ::std::memcpy(r->children, l->children + m + 1, (ins + 1) * sizeof(void*));
    r->children[ins + 1] = edge;
    ::std::memcpy(r->children + ins + 2, l->children + m + 2 + ins, (len - m - 1 - ins) * sizeof(void*));
  }
  correct_childrens_parent_links(r, 0, right->len);
}

// ------------------------------------------------------------ removal

/// Moves pair `idx` of a leaf out to `out` and closes the gap.
template <class K, class V>
void leaf_remove(LeafNode<K, V>* n, usize idx, PairSlot<K, V>& out) {
  usize len = n->len;
  Journal<K, V> j;
  take_out(j, out, n, idx);
  pairs_down(j, n, idx, n, idx + 1, len - idx - 1);
  j.commit();
  n->len = static_cast<u16>(len - 1);
}

/// Moves pair `idx` of an internal node out to `out` and puts the last
/// pair of `leaf` (its predecessor) in its place.
template <class K, class V>
void internal_remove(LeafNode<K, V>* n, usize idx, LeafNode<K, V>* leaf, PairSlot<K, V>& out) {
  usize last = static_cast<usize>(leaf->len) - 1;
  Journal<K, V> j;
  take_out(j, out, n, idx);
  pairs_down(j, n, idx, leaf, last, 1);
  j.commit();
  leaf->len = static_cast<u16>(last);
}

// ------------------------------------------------------------ rebalancing

/// Moves one pair from the left child of parent pair `idx` through the
/// parent into the right child (children are of height `height`).
template <class K, class V>
void steal_left(InternalNode<K, V>* parent, usize idx, usize height) {
  LeafNode<K, V>* left = parent->children[idx];
  LeafNode<K, V>* right = parent->children[idx + 1];
  usize last = static_cast<usize>(left->len) - 1;
  usize right_len = right->len;
  if (!(right_len < CAPACITY)) [[unlikely]]
    core::panicking::panic("assertion failed: self.len() < CAPACITY");
  {
    Journal<K, V> j;
    pairs_up(j, right, 1, 0, right_len);
    pairs_down(j, right, 0, &parent->data, idx, 1);
    pairs_down(j, &parent->data, idx, left, last, 1);
    j.commit();
  }
  left->len = static_cast<u16>(last);
  right->len = static_cast<u16>(right_len + 1);
  if (height > 0) {
    InternalNode<K, V>* r = as_internal(right);
    edge_insert(r, right_len + 1, 0, as_internal(left)->children[last + 1]);
    correct_childrens_parent_links(r, 0, right_len + 1);
  }
}

/// Moves one pair from the right child of parent pair `idx` through the
/// parent into the left child.
template <class K, class V>
void steal_right(InternalNode<K, V>* parent, usize idx, usize height) {
  LeafNode<K, V>* left = parent->children[idx];
  LeafNode<K, V>* right = parent->children[idx + 1];
  usize left_len = left->len;
  usize right_len = right->len;
  if (!(left_len < CAPACITY)) [[unlikely]]
    core::panicking::panic("assertion failed: idx < CAPACITY");
  {
    Journal<K, V> j;
    pairs_down(j, left, left_len, &parent->data, idx, 1);
    pairs_down(j, &parent->data, idx, right, 0, 1);
    pairs_down(j, right, 0, right, 1, right_len - 1);
    j.commit();
  }
  left->len = static_cast<u16>(left_len + 1);
  right->len = static_cast<u16>(right_len - 1);
  if (height > 0) {
    InternalNode<K, V>* l = as_internal(left);
    InternalNode<K, V>* r = as_internal(right);
    l->children[left_len + 1] = r->children[0];
    correct_childrens_parent_links(l, left_len + 1, left_len + 1);
    edge_remove(r, right_len + 1, 0);
    correct_childrens_parent_links(r, 0, right_len - 1);
  }
}

/// Merges the right child of parent pair `idx` and that pair into the left
/// child, and frees the right child (children are of height `height`).
template <class K, class V>
void merge(InternalNode<K, V>* parent, usize idx, usize height) {
  LeafNode<K, V>* left = parent->children[idx];
  LeafNode<K, V>* right = parent->children[idx + 1];
  usize left_len = left->len;
  usize right_len = right->len;
  if (!(left_len + right_len < CAPACITY)) [[unlikely]]
    core::panicking::panic("assertion failed: left_len + right_len < CAPACITY");
  usize parent_len = parent->data.len;
  {
    Journal<K, V> j;
    pairs_down(j, left, left_len, &parent->data, idx, 1);
    pairs_down(j, left, left_len + 1, right, 0, right_len);
    pairs_down(j, &parent->data, idx, &parent->data, idx + 1, parent_len - idx - 1);
    j.commit();
  }
  edge_remove(parent, parent_len + 1, idx + 1);
  correct_childrens_parent_links(parent, idx + 1, parent_len - 1);
  parent->data.len = static_cast<u16>(parent_len - 1);
  left->len = static_cast<u16>(left_len + 1 + right_len);

  if (height > 0) {
    InternalNode<K, V>* l = as_internal(left);
    ::std::memcpy(l->children + left_len + 1, as_internal(right)->children, (right_len + 1) * sizeof(void*));
    correct_childrens_parent_links(l, left_len + 1, left_len + 1 + right_len);
  }
  dealloc_node(right, height);
}

}  // namespace kelm::alloc::collections::btree::node
