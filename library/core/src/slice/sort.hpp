// The unstable slice sort: a pattern-defeating quicksort that needs no heap.
//
//   sort_unstable(v)                         ascending by `<`
//   sort_unstable_by(v, [](auto& a, auto& b) { return a.key < b.key; })
//
// `is_less(a, b)` answers whether `a` orders strictly before `b`; it must be
// a strict weak order for the result to be sorted, but any answer (or a
// panic out of it) leaves `v` holding each of its elements exactly once.
// The building blocks (`shift_head`, `shift_tail`, `heapsort`, `partition`,
// `recurse`) are shared with the stable sort of the alloc layer.
//
// Elements move with their move constructor and move assignment; a
// moved-from element must stay assignable.  A move that panics must leave
// its source as it was; then the panic, too, leaves `v` a permutation of
// its input.
#pragma once

#include <bit>
#include <type_traits>
#include <utility>

#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::slice::sort {

/// Whether moving a `T` can panic.
template <class T>
inline constexpr bool MOVE_MAY_PANIC =
    !(::std::is_nothrow_move_constructible_v<T> && ::std::is_nothrow_move_assignable_v<T>);

/// The one element held outside the slice while others move through the
/// gap it left, and where that gap is now.  Should a comparison or a move
/// panic, the destructor moves the held element into the gap while the
/// panic unwinds, so the slice holds each of its elements once again.
/// This relies on what a panicking move leaves: its source as it was.
/// The element that failed to move still sits in its slot (the gap has
/// not moved on to it), and the held one is still held.
///
/// The normal path ends with `fill`; afterwards the destructor does
/// nothing, and the compiler sees as much, so the guard costs the callers
/// no more than the moves they make anyway.
template <class T>
struct Hole {
  T* held;
  T* gap;
  Hole(T* h, T* g) : held(h), gap(g) {}
  Hole(const Hole&) = delete;
  Hole& operator=(const Hole&) = delete;
  ~Hole() noexcept(!MOVE_MAY_PANIC<T>) {
    if (held != nullptr) *gap = static_cast<T&&>(*held);
  }
  /// Moves the held element into the gap.  Should that move panic, the
  /// destructor makes it once more while the panic unwinds.
  void fill() {
    *gap = static_cast<T&&>(*held);
    held = nullptr;
  }
};

/// Exchanges two elements; a panicking move leaves both where they were.
template <class T>
inline void swap_elems(T* a, T* b) {
  T tmp = static_cast<T&&>(*a);
  Hole<T> hole{&tmp, a};
  *a = static_cast<T&&>(*b);
  hole.gap = b;
  hole.fill();
}

/// Reverses `v[..len]` by exchanges, so that a panicking move leaves a
/// permutation.
template <class T>
void reverse(T* v, usize len) {
  for (usize i = 0, j = len; i + 1 < j; ++i, --j) swap_elems(v + i, v + j - 1);
}

/// Inserts `v[0]` into the sorted rest `v[1..]` by shifting smaller
/// elements one place left.
template <class T, class F>
void shift_head(T* v, usize len, F& is_less) {
  if (len >= 2 && is_less(v[1], v[0])) {
    T tmp = static_cast<T&&>(v[0]);
    Hole<T> hole{&tmp, v};
    v[0] = static_cast<T&&>(v[1]);
    hole.gap = v + 1;
    for (usize i = 2; i < len; ++i) {
      if (!is_less(v[i], tmp)) break;
      v[i - 1] = static_cast<T&&>(v[i]);
      hole.gap = v + i;
    }
    hole.fill();
  }
}

/// Inserts `v[len - 1]` into the sorted prefix `v[..len - 1]` by shifting
/// greater elements one place right.
template <class T, class F>
void shift_tail(T* v, usize len, F& is_less) {
  if (len >= 2 && is_less(v[len - 1], v[len - 2])) {
    T tmp = static_cast<T&&>(v[len - 1]);
    Hole<T> hole{&tmp, v + len - 1};
    v[len - 1] = static_cast<T&&>(v[len - 2]);
    hole.gap = v + len - 2;
    for (usize i = len - 2; i-- > 0;) {
      if (!is_less(tmp, v[i])) break;
      v[i + 1] = static_cast<T&&>(v[i]);
      hole.gap = v + i;
    }
    hole.fill();
  }
}

template <class T, class F>
void insertion_sort(T* v, usize len, F& is_less) {
  for (usize i = 1; i < len; ++i) shift_tail(v, i + 1, is_less);
}

/// Sorts nearly sorted input with a few insertion steps.  Returns true when
/// `v` ends up sorted; gives up (false) after five out-of-order pairs, or at
/// once on short slices, where the quicksort is cheap anyway.
template <class T, class F>
bool partial_insertion_sort(T* v, usize len, F& is_less) {
  constexpr usize MAX_STEPS = 5;
  constexpr usize SHORTEST_SHIFTING = 50;
  usize i = 1;
  for (usize step = 0; step < MAX_STEPS; ++step) {
    while (i < len && !is_less(v[i], v[i - 1])) ++i;
    if (i == len) return true;
    if (len < SHORTEST_SHIFTING) return false;
    swap_elems(v + i - 1, v + i);
    shift_tail(v, i, is_less);
    shift_head(v + i, len - i, is_less);
  }
  return false;
}

/// In-place heapsort, O(n log n) in every case: the fallback once the
/// quicksort has seen too many unbalanced partitions.
template <class T, class F>
void heapsort(T* v, usize len, F& is_less) {
  auto sift_down = [&](usize end, usize node) {
    for (;;) {
      usize left = 2 * node + 1;
      usize right = 2 * node + 2;
      usize greater = right < end && is_less(v[left], v[right]) ? right : left;
      if (greater >= end || !is_less(v[node], v[greater])) break;
      swap_elems(v + node, v + greater);
      node = greater;
    }
  };
  for (usize i = len / 2; i-- > 0;) sift_down(len, i);
  for (usize i = len; i-- > 1;) {
    swap_elems(v, v + i);
    sift_down(i, 0);
  }
}

/// Partitions `v` into elements less than `pivot` followed by the rest and
/// returns the count of the first group.
///
/// Works in blocks of up to 128 elements from each end: one pass records,
/// without branching on the outcome, the offsets of the elements that are on
/// the wrong side; a second pass exchanges the recorded elements of both
/// blocks in one cyclic permutation.  No comparison happens while an element
/// is held outside the slice.
template <class T, class F>
usize partition_in_blocks(T* v, usize len, const T& pivot, F& is_less) {
  constexpr usize BLOCK = 128;

  T* l = v;
  usize block_l = BLOCK;
  u8* start_l = nullptr;
  u8* end_l = nullptr;
  u8 offsets_l[BLOCK];

  T* r = v + len;
  usize block_r = BLOCK;
  u8* start_r = nullptr;
  u8* end_r = nullptr;
  u8 offsets_r[BLOCK];

  for (;;) {
    usize width = static_cast<usize>(r - l);
    bool is_done = width <= 2 * BLOCK;
    if (is_done) {
      // Size the last blocks so that they cover the remaining gap exactly.
      usize rem = width;
      if (start_l < end_l || start_r < end_r) rem -= BLOCK;
      if (start_l < end_l) {
        block_r = rem;
      } else if (start_r < end_r) {
        block_l = rem;
      } else {
        block_l = rem / 2;
        block_r = rem - block_l;
      }
    }

    if (start_l == end_l) {
      start_l = offsets_l;
      end_l = offsets_l;
      T* elem = l;
      for (usize i = 0; i < block_l; ++i) {
        *end_l = static_cast<u8>(i);
        end_l += !is_less(*elem, pivot);
        ++elem;
      }
    }
    if (start_r == end_r) {
      start_r = offsets_r;
      end_r = offsets_r;
      T* elem = r;
      for (usize i = 0; i < block_r; ++i) {
        --elem;
        *end_r = static_cast<u8>(i);
        end_r += is_less(*elem, pivot);
      }
    }

    usize count_l = static_cast<usize>(end_l - start_l);
    usize count_r = static_cast<usize>(end_r - start_r);
    usize count = count_l < count_r ? count_l : count_r;
    if (count > 0) {
      auto left = [&] { return l + *start_l; };
      auto right = [&] { return r - *start_r - 1; };
      T tmp = static_cast<T&&>(*left());
      Hole<T> hole{&tmp, left()};
      *left() = static_cast<T&&>(*right());
      hole.gap = right();
      for (usize i = 1; i < count; ++i) {
        ++start_l;
        *right() = static_cast<T&&>(*left());
        hole.gap = left();
        ++start_r;
        *left() = static_cast<T&&>(*right());
        hole.gap = right();
      }
      hole.fill();
      ++start_l;
      ++start_r;
    }

    if (start_l == end_l) l += block_l;
    if (start_r == end_r) r -= block_r;
    if (is_done) break;
  }

  // At most one block still has misplaced elements; they go to the far end
  // of the gap on their side, which keeps the partition contiguous.
  if (start_l < end_l) {
    while (start_l < end_l) {
      --end_l;
      swap_elems(l + *end_l, r - 1);
      --r;
    }
    return static_cast<usize>(r - v);
  }
  if (start_r < end_r) {
    while (start_r < end_r) {
      --end_r;
      swap_elems(l, r - *end_r - 1);
      ++l;
    }
  }
  return static_cast<usize>(l - v);
}

/// The pivot as compared during a partition.  Small trivially copyable
/// elements are compared against a local copy (the slot stays as it is);
/// others against the slot itself, which the partition never writes.
template <class T>
inline constexpr bool COPY_PIVOT = ::std::is_trivially_copyable_v<T> && sizeof(T) <= 64;

struct Partitioned {
  usize mid;
  bool was_partitioned;
};

/// Partitions `v` around `v[pivot]`: afterwards `v[..mid]` is less than
/// `v[mid]` (the pivot) and `v[mid + 1..]` is not.  `was_partitioned` says
/// that no element had to move.
template <class T, class F>
Partitioned partition(T* v, usize len, usize pivot, F& is_less) {
  swap_elems(v, v + pivot);
  T* rest = v + 1;
  usize n = len - 1;
  auto run = [&](const T& p) {
    usize l = 0, r = n;
    while (l < r && is_less(rest[l], p)) ++l;
    while (l < r && !is_less(rest[r - 1], p)) --r;
    return Partitioned{l + partition_in_blocks(rest + l, r - l, p, is_less), l >= r};
  };
  Partitioned out;
  if constexpr (COPY_PIVOT<T>) {
    const T p = v[0];
    out = run(p);
  } else {
    out = run(v[0]);
  }
  swap_elems(v, v + out.mid);
  return out;
}

/// Partitions `v` into elements equal to `v[pivot]` followed by greater
/// ones, when no element is less than the pivot; returns the count of the
/// first group (the pivot included).
template <class T, class F>
usize partition_equal(T* v, usize len, usize pivot, F& is_less) {
  swap_elems(v, v + pivot);
  T* rest = v + 1;
  auto run = [&](const T& p) {
    usize l = 0, r = len - 1;
    for (;;) {
      while (l < r && !is_less(p, rest[l])) ++l;
      while (l < r && is_less(p, rest[r - 1])) --r;
      if (l >= r) break;
      --r;
      swap_elems(rest + l, rest + r);
      ++l;
    }
    return l + 1;
  };
  if constexpr (COPY_PIVOT<T>) {
    const T p = v[0];
    return run(p);
  } else {
    return run(v[0]);
  }
}

/// Swaps three elements around the middle with pseudo-random others, to
/// break up patterns that made the last partition unbalanced.  The xorshift
/// generator is seeded with the length, so the result is deterministic.
template <class T>
void break_patterns(T* v, usize len) {
  if (len < 8) return;
  u32 random = static_cast<u32>(len);
  auto gen_u32 = [&] {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  };
  auto gen_usize = [&] {
    u64 hi = gen_u32();
    return static_cast<usize>((hi << 32) | gen_u32());
  };
  usize modulus = ::std::bit_ceil(len);
  usize pos = len / 4 * 2;
  for (usize i = 0; i < 3; ++i) {
    usize other = gen_usize() & (modulus - 1);
    if (other >= len) other -= len;
    swap_elems(v + pos - 1 + i, v + other);
  }
}

struct Pivot {
  usize index;
  bool likely_sorted;
};

/// Picks a pivot as the median of three samples (of three medians of
/// neighbours from 50 elements on) and counts how often the samples were
/// out of order.  Twelve swaps mean every sample was descending: the slice
/// is then reversed, which makes it likely sorted.
template <class T, class F>
Pivot choose_pivot(T* v, usize len, F& is_less) {
  constexpr usize SHORTEST_MEDIAN_OF_MEDIANS = 50;
  constexpr usize MAX_SWAPS = 4 * 3;
  usize a = len / 4 * 1;
  usize b = len / 4 * 2;
  usize c = len / 4 * 3;
  usize swaps = 0;
  if (len >= 8) {
    auto sort2 = [&](usize& x, usize& y) {
      if (is_less(v[y], v[x])) {
        usize t = x;
        x = y;
        y = t;
        ++swaps;
      }
    };
    auto sort3 = [&](usize& x, usize& y, usize& z) {
      sort2(x, y);
      sort2(y, z);
      sort2(x, y);
    };
    if (len >= SHORTEST_MEDIAN_OF_MEDIANS) {
      auto sort_adjacent = [&](usize& x) {
        usize lo = x - 1, hi = x + 1;
        sort3(lo, x, hi);
      };
      sort_adjacent(a);
      sort_adjacent(b);
      sort_adjacent(c);
    }
    sort3(a, b, c);
  }
  if (swaps < MAX_SWAPS) return {b, swaps == 0};
  reverse(v, len);
  return {len - 1 - b, true};
}

/// Sorts `v`, recursing into the shorter side of each partition and looping
/// on the longer one, so the stack depth stays logarithmic.  `pred` is the
/// pivot of the enclosing partition when it is just left of `v` (every
/// element of `v` is then not less than it); `limit` counts the unbalanced
/// partitions allowed before switching to heapsort.
template <class T, class F>
void recurse(T* v, usize len, F& is_less, const T* pred, u32 limit) {
  constexpr usize MAX_INSERTION = 20;
  bool was_balanced = true;
  bool was_partitioned = true;
  for (;;) {
    if (len <= MAX_INSERTION) {
      insertion_sort(v, len, is_less);
      return;
    }
    if (limit == 0) {
      heapsort(v, len, is_less);
      return;
    }
    if (!was_balanced) {
      break_patterns(v, len);
      --limit;
    }
    Pivot pivot = choose_pivot(v, len, is_less);
    if (was_balanced && was_partitioned && pivot.likely_sorted) {
      if (partial_insertion_sort(v, len, is_less)) return;
    }
    // The predecessor is not less than the pivot only when it equals it:
    // then every element equal to it sits at the front, and none is less.
    if (pred != nullptr && !is_less(*pred, v[pivot.index])) {
      usize mid = partition_equal(v, len, pivot.index, is_less);
      v += mid;
      len -= mid;
      continue;
    }
    Partitioned p = partition(v, len, pivot.index, is_less);
    usize mid = p.mid;
    usize shorter = mid < len - mid ? mid : len - mid;
    was_balanced = shorter >= len / 8;
    was_partitioned = p.was_partitioned;
    T* left = v;
    usize left_len = mid;
    const T* piv = v + mid;
    T* right = v + mid + 1;
    usize right_len = len - mid - 1;
    if (left_len < right_len) {
      recurse(left, left_len, is_less, pred, limit);
      v = right;
      len = right_len;
      pred = piv;
    } else {
      recurse(right, right_len, is_less, piv, limit);
      v = left;
      len = left_len;
    }
  }
}

/// Sorts `v` in place, not stable, allocating nothing.
template <class T, class F>
void quicksort(Slice<T> v, F& is_less) {
  static_assert(!::std::is_const_v<T>, "sorting needs a mutable slice");
  usize len = v.len();
  u32 limit = static_cast<u32>(64 - ::std::countl_zero(static_cast<u64>(len)));
  recurse(v.as_ptr(), len, is_less, static_cast<const T*>(nullptr), limit);
}

}  // namespace kelm::core::slice::sort

namespace kelm::core::slice {

/// Sorts `v` ascending by `is_less`, not stable (equal elements may be
/// reordered); O(n log n) in the worst case, no allocation.  A panic out of
/// `is_less` or out of an element's move leaves `v` a permutation of its
/// input.
template <class T, class F>
void sort_unstable_by(Slice<T> v, F&& is_less) {
  sort::quicksort(v, is_less);
}

/// Sorts `v` ascending by `<`, not stable.
template <class T>
void sort_unstable(Slice<T> v) {
  auto less = [](const T& a, const T& b) { return a < b; };
  sort::quicksort(v, less);
}

}  // namespace kelm::core::slice
