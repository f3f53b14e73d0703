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
// relocation (move construction, then destruction of the source).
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

/// Moves the object out of a slot, leaving it raw.
template <class T>
T take(Slot<T>& s) {
  T out = static_cast<T&&>(s.value);
  s.value.~T();
  return out;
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

/// Removes and returns slot `idx` of a run of `len` live slots.
template <class T>
T slot_remove(Slot<T>* a, usize len, usize idx) {
  T out = take(a[idx]);
  relocate_down(a + idx, a + idx + 1, len - idx - 1);
  return out;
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

// ------------------------------------------------------------ insertion

/// Inserts a pair at `idx` of a leaf that has room.
template <class K, class V>
void leaf_insert_fit(LeafNode<K, V>* n, usize idx, K&& k, V&& v) {
  usize len = n->len;
  slot_insert(n->keys, len, idx, static_cast<K&&>(k));
  slot_insert(n->vals, len, idx, static_cast<V&&>(v));
  n->len = static_cast<u16>(len + 1);
}

/// Inserts a pair at `idx` and the edge right of it (child idx + 1) into an
/// internal node that has room.
template <class K, class V>
void internal_insert_fit(InternalNode<K, V>* n, usize idx, K&& k, V&& v, LeafNode<K, V>* edge) {
  usize len = n->data.len;
  slot_insert(n->data.keys, len, idx, static_cast<K&&>(k));
  slot_insert(n->data.vals, len, idx, static_cast<V&&>(v));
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

/// Moves the pairs right of `middle` into the empty node `right` and the
/// middle pair out to `*mk`/`*mv` (raw slots).
template <class K, class V>
void split_leaf_data(LeafNode<K, V>* n, usize middle, LeafNode<K, V>* right, Slot<K>* mk, Slot<V>* mv) {
  usize len = n->len;
  usize new_len = len - middle - 1;
  relocate_down(right->keys, n->keys + middle + 1, new_len);
  relocate_down(right->vals, n->vals + middle + 1, new_len);
  relocate_down(mk, n->keys + middle, 1);
  relocate_down(mv, n->vals + middle, 1);
  n->len = static_cast<u16>(middle);
  right->len = static_cast<u16>(new_len);
}

/// As `split_leaf_data`, moving the edges right of `middle` along.
template <class K, class V>
void split_internal(InternalNode<K, V>* n, usize middle, InternalNode<K, V>* right, Slot<K>* mk, Slot<V>* mv) {
  usize old_len = n->data.len;
  split_leaf_data(&n->data, middle, &right->data, mk, mv);
  usize new_len = right->data.len;
  ::std::memcpy(right->children, n->children + middle + 1, (old_len - middle) * sizeof(void*));
  correct_childrens_parent_links(right, 0, new_len);
}

// ------------------------------------------------------------ rebalancing

/// Moves one pair from the left child of parent pair `idx` through the
/// parent into the right child (children are of height `height`).
template <class K, class V>
void steal_left(InternalNode<K, V>* parent, usize idx, usize height) {
  LeafNode<K, V>* left = parent->children[idx];
  LeafNode<K, V>* right = parent->children[idx + 1];
  usize last = static_cast<usize>(left->len) - 1;
  K k = take(left->keys[last]);
  V v = take(left->vals[last]);
  left->len = static_cast<u16>(last);
  ::std::swap(k, parent->data.keys[idx].value);
  ::std::swap(v, parent->data.vals[idx].value);
  if (height == 0) {
    push_front(right, static_cast<K&&>(k), static_cast<V&&>(v));
  } else {
    LeafNode<K, V>* edge = as_internal(left)->children[last + 1];
    push_front_internal(as_internal(right), height, static_cast<K&&>(k), static_cast<V&&>(v), edge, height - 1);
  }
}

/// Moves one pair from the right child of parent pair `idx` through the
/// parent into the left child.
template <class K, class V>
void steal_right(InternalNode<K, V>* parent, usize idx, usize height) {
  LeafNode<K, V>* left = parent->children[idx];
  LeafNode<K, V>* right = parent->children[idx + 1];
  usize right_len = right->len;
  K k = slot_remove(right->keys, right_len, 0);
  V v = slot_remove(right->vals, right_len, 0);
  right->len = static_cast<u16>(right_len - 1);
  ::std::swap(k, parent->data.keys[idx].value);
  ::std::swap(v, parent->data.vals[idx].value);
  if (height == 0) {
    push(left, static_cast<K&&>(k), static_cast<V&&>(v));
  } else {
    InternalNode<K, V>* r = as_internal(right);
    LeafNode<K, V>* edge = r->children[0];
    edge_remove(r, right_len + 1, 0);
    correct_childrens_parent_links(r, 0, right_len - 1);
    push_internal(as_internal(left), height, static_cast<K&&>(k), static_cast<V&&>(v), edge, height - 1);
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

  put(left->keys[left_len], slot_remove(parent->data.keys, parent_len, idx));
  put(left->vals[left_len], slot_remove(parent->data.vals, parent_len, idx));
  relocate_down(left->keys + left_len + 1, right->keys, right_len);
  relocate_down(left->vals + left_len + 1, right->vals, right_len);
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
