// The stable slice sort: a merge sort over natural runs that allocates one
// scratch buffer of len / 2 elements.
//
//   sort(v)                                   ascending by `<`, stable
//   sort_by(v, [](auto& a, auto& b) { return a.key < b.key; })
//
// Equal elements keep their input order.  Slices of at most 20 elements are
// sorted by insertion and allocate nothing; longer ones allocate exactly
// once.  A panic out of `is_less`, or out of a move that leaves its source
// as it was, leaves `v` holding each of its elements exactly once (in
// unspecified order) and releases the buffer.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "alloc/src/raw_vec.hpp"
#include "core/src/macros.hpp"
#include "core/src/slice/sort.hpp"

namespace kelm::alloc::slice {

/// Inserts `v[0]` into the already sorted `v[1..]`.
template <class T, class F>
void insert_head(Slice<T> v, F& is_less) {
  core::slice::sort::shift_head(v.as_ptr(), v.len(), is_less);
}

namespace detail {

using core::slice::sort::MOVE_MAY_PANIC;

/// During a merge: the elements `[start, end)` of the scratch buffer are
/// still to be placed, and `dest` is the first slot of the gap in the slice
/// that they fill; the first `count` slots of the buffer hold objects.  The
/// destructor moves the elements into the gap, so the slice is whole again
/// on every exit, a panicking comparison or move included, then ends the
/// buffer's objects.
///
/// Every pointer moves on only once the move it accounts for has been
/// made: a move that panics leaves its source as it was, so the gap is
/// exactly the slots whose elements sit in the buffer.
template <class T>
struct MergeHole {
  T* start;
  T* end;
  T* dest;
  T* buf;
  usize count;
  MergeHole(T* s, T* e, T* d, T* b, usize n) : start(s), end(e), dest(d), buf(b), count(n) {}
  MergeHole(const MergeHole&) = delete;
  MergeHole& operator=(const MergeHole&) = delete;
  ~MergeHole() noexcept(!MOVE_MAY_PANIC<T> && ::std::is_nothrow_destructible_v<T>) {
    if constexpr (::std::is_trivially_copyable_v<T>) {
      usize n = static_cast<usize>(end - start);
      if (n != 0) ::std::memcpy(static_cast<void*>(dest), static_cast<const void*>(start), n * sizeof(T));
    } else {
      // Should a move or a destructor panic here, the guard goes on from
      // where it stopped (making the failed move once more) while the
      // panic unwinds; otherwise it finds nothing left to do.
      struct Resume {
        MergeHole* h;
        ~Resume() noexcept(false) { h->finish(); }
      } resume{this};
      finish();
    }
  }
  void finish() {
    for (; start != end; ++start, ++dest) *dest = static_cast<T&&>(*start);
    while (count > 0) {
      --count;
      buf[count].~T();
    }
  }

  /// Moves `n` elements from `src` on (the right run, or the buffer with
  /// `src` = `start`) into the front of the gap.
  void take_front(T*& src, usize n) {
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (n != 0) ::std::memmove(static_cast<void*>(dest), static_cast<const void*>(src), n * sizeof(T));
      dest += n;
      src += n;
    } else {
      for (; n > 0; --n) {
        *dest = static_cast<T&&>(*src);
        ++dest;
        ++src;
      }
    }
  }
  /// Parks `[src, src + n)`, live elements, in the empty buffer.
  void park(T* src, usize n) {
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (n != 0) ::std::memcpy(static_cast<void*>(buf), static_cast<const void*>(src), n * sizeof(T));
      end = buf + n;
      count = n;
    } else {
      for (usize i = 0; i < n; ++i) {
        ::new (static_cast<void*>(buf + i)) T(static_cast<T&&>(src[i]));
        ++end;
        ++count;
      }
    }
  }
};

/// During a backward merge: moves the `n` elements below `src_end` to the
/// slots below `out`, the highest first, stepping both back after each
/// move (so a panic leaves them at the element that failed to move).
template <class T>
void take_back(T*& out, T*& src_end, usize n) {
  if constexpr (::std::is_trivially_copyable_v<T>) {
    out -= n;
    src_end -= n;
    if (n != 0) ::std::memmove(static_cast<void*>(out), static_cast<const void*>(src_end), n * sizeof(T));
  } else {
    for (; n > 0; --n) {
      out[-1] = static_cast<T&&>(src_end[-1]);
      --out;
      --src_end;
    }
  }
}

/// The length of the prefix of `[p, p + n)` on which `pred` holds, for a
/// predicate that holds on a prefix: exponential probing, then bisection.
template <class T, class P>
usize gallop_prefix(T* p, usize n, P&& pred) {
  usize lo = 0, hi = 1;  // pred holds below lo; test from hi - 1
  while (hi <= n && pred(p[hi - 1])) {
    lo = hi;
    hi = hi * 2 + 1;
  }
  if (hi > n) hi = n + 1;
  // pred(p[lo - 1]) holds (or lo = 0), pred(p[hi - 1]) fails (or hi = n + 1).
  while (lo + 1 < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (pred(p[mid - 1])) lo = mid; else hi = mid;
  }
  return lo;
}
/// As `gallop_prefix`, for a predicate that holds on a suffix of
/// `[end - n, end)`: the length of that suffix.
template <class T, class P>
usize gallop_suffix(T* end, usize n, P&& pred) {
  usize lo = 0, hi = 1;
  while (hi <= n && pred(end[-static_cast<isize>(hi)])) {
    lo = hi;
    hi = hi * 2 + 1;
  }
  if (hi > n) hi = n + 1;
  while (lo + 1 < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (pred(end[-static_cast<isize>(mid)])) lo = mid; else hi = mid;
  }
  return lo;
}

/// After this many elements in a row from one run, the merge stops
/// comparing element by element and searches for the end of the streak,
/// then moves it as a block.  Input with long stretches from one side (few
/// distinct keys, interleaved sorted blocks) merges at copying speed; on
/// random input such streaks are rare.
constexpr usize MIN_GALLOP = 7;

/// Shorter natural runs are extended to this length before merging.
constexpr usize MIN_RUN = 10;

/// The streak length at which a merge gallops.  A search that finds fewer
/// than MIN_GALLOP more elements cost more than it saved (streaks of just
/// over the threshold, as when both runs hold each key the same number of
/// times), so the threshold rises; a longer find lowers it again, down to
/// MIN_GALLOP.
class GallopThreshold {
 public:
  usize get() const { return at_; }
  void found(usize c) {
    if (c < MIN_GALLOP) at_ += 2;
    else if (at_ > MIN_GALLOP) --at_;
  }

 private:
  usize at_ = MIN_GALLOP;
};

/// Small plain elements are also merged by selection instead of by
/// branching on each comparison: a copy leaves its source intact, so the
/// hole stays exactly the unmerged rest of the buffer.  A merge starts with
/// a block of SAMPLE selecting steps, which also count how often the side
/// taken changed; where that looks random (a branch on it would mispredict
/// often) it goes on selecting block by block, otherwise it branches (and
/// gallops) for the next BRANCH_STEPS steps before it samples again.
template <class T>
inline constexpr bool SELECTING_MERGE = ::std::is_trivially_copyable_v<T> && sizeof(T) <= 16;
constexpr usize SAMPLE = 32;
constexpr usize BRANCH_STEPS = 16 * SAMPLE;
/// Merges up to this length that fit into the buffer are always merged
/// from both ends (see `merge_two_ended`); longer ones only where their
/// start looks random, since long streaks from one side (few distinct keys,
/// sorted blocks) merge faster by galloping.
constexpr usize TWO_ENDED_MAX = 1024;
/// Whether the sides taken in a sample block of `steps` steps look random
/// to a branch predictor (bit i of `history` is the side taken i steps
/// before the last): between a quarter and three quarters of the steps
/// changed sides (far more is a regular alternation), and the sequence does
/// not repeat with a short period (two runs whose values interleave in a
/// fixed pattern, as when both were merged from equally spread runs, give
/// one that branch prediction learns).
constexpr bool looks_random(u64 history, usize steps) {
  usize switches = static_cast<usize>(__builtin_popcountll((history ^ (history >> 1)) & ((u64{1} << (steps - 1)) - 1)));
  if (switches * 4 <= steps || switches * 4 >= 3 * steps) return false;
  for (usize period = 3; period <= 8 && 2 * period <= steps; ++period) {
    u64 mask = (u64{1} << (steps - period)) - 1;
    if (((history ^ (history >> period)) & mask) == 0) return false;
  }
  return true;
}

/// Copies `n` plain elements from `src` back to `dest` when it goes out of
/// scope, unless `n` was set to 0 first.  A two-ended merge reads only from
/// its buffer, which keeps both runs intact, so copying them back restores
/// the slice after a panicking comparison or a comparator that is not an
/// order.
template <class T>
struct RestoreOnDrop {
  const T* src;
  T* dest;
  usize n;
  RestoreOnDrop(const T* s, T* d, usize count) : src(s), dest(d), n(count) {}
  RestoreOnDrop(const RestoreOnDrop&) = delete;
  RestoreOnDrop& operator=(const RestoreOnDrop&) = delete;
  ~RestoreOnDrop() {
    if (n != 0) ::std::memcpy(static_cast<void*>(dest), static_cast<const void*>(src), n * sizeof(T));
  }
};

constexpr usize min_of(usize a, usize b) {
  return a < b ? a : b;
}

/// Whether the first SAMPLE steps of merging `v[..mid]` and `v[mid..len]`
/// from the front take their sides in a pattern that looks random; false
/// when a run is shorter than that.
template <class T, class F>
bool front_looks_random(const T* v, usize len, usize mid, F& is_less) {
  if (mid < SAMPLE || len - mid < SAMPLE) return false;
  usize i = 0, j = mid;
  u64 history = 0;
  for (usize step = 0; step < SAMPLE; ++step) {
    bool take_r = is_less(v[j], v[i]);
    history = history << 1 | take_r;
    j += take_r;
    i += !take_r;
  }
  return looks_random(history, SAMPLE);
}

/// Merges the sorted runs `v[..mid]` and `v[mid..len]` of small plain
/// elements through `buf`, which has room for both.  Both runs are copied
/// there, then the slice is filled from both ends at once: the front takes
/// the lesser head (the left one on ties), the back the greater tail (the
/// right one on ties).  The two ends are independent chains of loads and
/// comparisons, so a pair of steps costs about as much as one.
///
/// Whatever `is_less` answers, each block of paired steps is no longer than
/// the room every head and tail has left in its own run, nor than half the
/// gap still open in the slice: no read leaves a run and no write leaves
/// the gap.  A strict weak order never makes the ends overtake each other
/// within the runs; if they did, some element went out twice, and the slice
/// gets its input back.
template <class T, class F>
void merge_two_ended(T* v, usize len, usize mid, T* buf, F& is_less) {
  ::std::memcpy(static_cast<void*>(buf), static_cast<const void*>(v), len * sizeof(T));
  RestoreOnDrop<T> restore{buf, v, len};
  const T* const buf_mid = buf + mid;
  const T* const buf_end = buf + len;
  const T* l = buf;           // front heads
  const T* r = buf_mid;
  const T* l_back = buf_mid;  // one past the back tails
  const T* r_back = buf_end;
  T* out = v;
  T* out_back = v + len;
  for (;;) {
    usize k = static_cast<usize>(out_back - out) / 2;
    k = min_of(k, static_cast<usize>(buf_mid - l));
    k = min_of(k, static_cast<usize>(buf_end - r));
    k = min_of(k, static_cast<usize>(l_back - buf));
    k = min_of(k, static_cast<usize>(r_back - buf_mid));
    if (k == 0) break;
    for (usize i = 0; i < k; ++i) {
      bool take_r = is_less(*r, *l);
      *out++ = take_r ? *r : *l;
      r += take_r;
      l += !take_r;
      bool take_l = is_less(r_back[-1], l_back[-1]);
      *--out_back = take_l ? l_back[-1] : r_back[-1];
      l_back -= take_l;
      r_back -= !take_l;
    }
  }
  if (l > l_back || r > r_back) return;  // not an order: `restore` undoes the merge
  // What is left of the runs is exactly the gap: one run is used up, or the
  // gap holds at most one element.
  while (l < l_back && r < r_back) {
    bool take_r = is_less(*r, *l);
    *out++ = take_r ? *r : *l;
    r += take_r;
    l += !take_r;
  }
  usize nl = static_cast<usize>(l_back - l), nr = static_cast<usize>(r_back - r);
  if (nl != 0) ::std::memcpy(static_cast<void*>(out), static_cast<const void*>(l), nl * sizeof(T));
  if (nr != 0) ::std::memcpy(static_cast<void*>(out + nl), static_cast<const void*>(r), nr * sizeof(T));
  restore.n = 0;
}

/// Merges the sorted runs `v[..mid]` and `v[mid..len]` through `buf`,
/// which has room for the shorter run, parked there while the merge fills
/// the slice from the end where the parked run lies.
template <class T, class F>
void merge_parking_shorter(T* v, usize len, usize mid, T* buf, F& is_less) {
  T* v_mid = v + mid;
  T* v_end = v + len;
  if (mid <= len - mid) {
    // The left run is shorter: park it and merge forwards, taking the right
    // element only when it is less than the left one.
    MergeHole<T> hole{buf, buf, v, buf, 0};
    hole.park(v, mid);
    T* right = v_mid;
    usize streak_left = 0, streak_right = 0;
    GallopThreshold gallop;
    for (;;) {
      if constexpr (SELECTING_MERGE<T>) {
        // No run can end within k steps.
        usize room_l = static_cast<usize>(hole.end - hole.start), room_r = static_cast<usize>(v_end - right);
        usize k = room_l < room_r ? room_l : room_r;
        if (k == 0) break;
        if (k > SAMPLE) k = SAMPLE;
        u64 history = 0;
        for (usize i = 0; i < k; ++i) {
          bool take_right = is_less(*right, *hole.start);
          history = history << 1 | take_right;
          *hole.dest = take_right ? *right : *hole.start;
          right += take_right;
          hole.start += !take_right;
          ++hole.dest;
        }
        if (looks_random(history, k)) continue;
      }
      usize budget = SELECTING_MERGE<T> ? BRANCH_STEPS : static_cast<usize>(-1);
      for (; budget > 0 && hole.start < hole.end && right < v_end; --budget) {
        if (is_less(*right, *hole.start)) {
          hole.take_front(right, 1);
          streak_left = 0;
          if (++streak_right >= gallop.get() && right < v_end) {
            const T& l = *hole.start;
            usize c = gallop_prefix(right, static_cast<usize>(v_end - right), [&](const T& x) { return is_less(x, l); });
            hole.take_front(right, c);
            streak_right = 0;
            gallop.found(c);
          }
        } else {
          hole.take_front(hole.start, 1);
          streak_right = 0;
          if (++streak_left >= gallop.get() && hole.start < hole.end) {
            const T& r = *right;
            usize c = gallop_prefix(hole.start, static_cast<usize>(hole.end - hole.start),
                                    [&](const T& x) { return !is_less(r, x); });
            hole.take_front(hole.start, c);
            streak_left = 0;
            gallop.found(c);
          }
        }
      }
      if (budget > 0) break;  // a run has ended
    }
  } else {
    // The right run is shorter: park it and merge backwards, taking the
    // left element only when the right one is less.  `hole.dest` is then
    // the end of what is left of the left run.
    usize n = len - mid;
    MergeHole<T> hole{buf, buf, v_mid, buf, 0};
    hole.park(v_mid, n);
    T* out = v_end;
    usize streak_left = 0, streak_right = 0;
    GallopThreshold gallop;
    for (;;) {
      if constexpr (SELECTING_MERGE<T>) {
        usize room_l = static_cast<usize>(hole.dest - v), room_r = static_cast<usize>(hole.end - buf);
        usize k = room_l < room_r ? room_l : room_r;
        if (k == 0) break;
        if (k > SAMPLE) k = SAMPLE;
        u64 history = 0;
        for (usize i = 0; i < k; ++i) {
          bool take_left = is_less(hole.end[-1], hole.dest[-1]);
          history = history << 1 | take_left;
          *--out = take_left ? hole.dest[-1] : hole.end[-1];
          hole.dest -= take_left;
          hole.end -= !take_left;
        }
        if (looks_random(history, k)) continue;
      }
      usize budget = SELECTING_MERGE<T> ? BRANCH_STEPS : static_cast<usize>(-1);
      for (; budget > 0 && v < hole.dest && buf < hole.end; --budget) {
        if (is_less(hole.end[-1], hole.dest[-1])) {
          take_back(out, hole.dest, 1);
          streak_right = 0;
          if (++streak_left >= gallop.get() && v < hole.dest) {
            const T& r = hole.end[-1];
            usize c = gallop_suffix(hole.dest, static_cast<usize>(hole.dest - v), [&](const T& x) { return is_less(r, x); });
            take_back(out, hole.dest, c);
            streak_left = 0;
            gallop.found(c);
          }
        } else {
          take_back(out, hole.end, 1);
          streak_left = 0;
          if (++streak_right >= gallop.get() && buf < hole.end) {
            const T& l = hole.dest[-1];
            usize c = gallop_suffix(hole.end, static_cast<usize>(hole.end - buf), [&](const T& x) { return !is_less(x, l); });
            take_back(out, hole.end, c);
            streak_right = 0;
            gallop.found(c);
          }
        }
      }
      if (budget > 0) break;
    }
  }
}

/// Sorts the MIN_RUN elements at `v`, small plain ones, stably and without
/// branching on comparisons: odd-even transposition sort, whose exchanges
/// of neighbours that are out of order never move an element past an equal
/// one.  It works on a copy, so the slice keeps its elements if `is_less`
/// panics, and every exchange keeps a permutation whatever it answers.
template <class T, class F>
void sort_min_run(T* v, F& is_less) {
  union Copy {  // T need not be default-constructible
    T t[MIN_RUN];
    Copy() {}
  } copy;
  T* t = copy.t;
  ::std::memcpy(static_cast<void*>(t), static_cast<const void*>(v), sizeof(copy.t));
  auto exchange = [&](T& a, T& b) {
    bool swap = is_less(b, a);
    T lo = swap ? b : a;
    T hi = swap ? a : b;
    a = lo;
    b = hi;
  };
  for (usize round = 0; round < MIN_RUN; round += 2) {
    for (usize i = 0; i + 1 < MIN_RUN; i += 2) exchange(t[i], t[i + 1]);
    for (usize i = 1; i + 1 < MIN_RUN; i += 2) exchange(t[i], t[i + 1]);
  }
  ::std::memcpy(static_cast<void*>(v), static_cast<const void*>(t), sizeof(copy.t));
}

/// Merges the sorted runs `v[..mid]` and `v[mid..len]` through `buf`,
/// which has room for `buf_cap` elements, at least the shorter run.
/// Stable: of two equal elements the one from the left run goes first.
template <class T, class F>
void merge(T* v, usize len, usize mid, T* buf, usize buf_cap, F& is_less) {
  if constexpr (SELECTING_MERGE<T>) {
    if (len <= buf_cap && (len <= TWO_ENDED_MAX || front_looks_random(v, len, mid, is_less)))
      return merge_two_ended(v, len, mid, buf, is_less);
  }
  merge_parking_shorter(v, len, mid, buf, is_less);
}

struct Run {
  usize start;
  usize len;
};

/// The pending runs.  The collapse rule keeps every run longer than the
/// two above it together, so lengths grow at least like Fibonacci numbers
/// towards the bottom and fewer than 100 runs can be pending for any length
/// that fits in memory; the stack therefore lives inline and the sort's only
/// allocation is its scratch buffer.
class RunStack {
 public:
  static constexpr usize CAPACITY = 128;
  usize len() const { return n_; }
  Run& operator[](usize i) { return runs_[i]; }
  const Run& operator[](usize i) const { return runs_[i]; }
  void push(Run r) {
    KELM_ASSERT(n_ < CAPACITY);
    runs_[n_++] = r;
  }
  /// Removes entry `i`, shifting the newer ones down.
  void remove(usize i) {
    for (usize j = i; j + 1 < n_; ++j) runs_[j] = runs_[j + 1];
    --n_;
  }

 private:
  Run runs_[CAPACITY];
  usize n_ = 0;
};

/// Which pair of runs to merge next, if any: runs `r` and `r + 1`, counted
/// from the bottom of the stack (runs[len - 1] is the newest, leftmost run).
inline Option<usize> collapse(const RunStack& runs) {
  usize n = runs.len();
  if (n >= 2 && (runs[n - 1].start == 0 || runs[n - 2].len <= runs[n - 1].len ||
                 (n >= 3 && runs[n - 3].len <= runs[n - 2].len + runs[n - 1].len) ||
                 (n >= 4 && runs[n - 4].len <= runs[n - 3].len + runs[n - 2].len))) {
    if (n >= 3 && runs[n - 3].len < runs[n - 1].len) return Some(n - 3);
    return Some(n - 2);
  }
  return None;
}

}  // namespace detail

/// Sorts `v` stably by `is_less`.  Above 20 elements this allocates one
/// buffer of len / 2 elements (panicking "capacity overflow" when its size
/// does not fit the address space), released before returning.
template <class T, class F>
void merge_sort(Slice<T> v, F& is_less) {
  static_assert(!::std::is_const_v<T>, "sorting needs a mutable slice");
  constexpr usize MAX_INSERTION = 20;
  using detail::MIN_RUN;

  T* p = v.as_ptr();
  usize len = v.len();
  if (len <= MAX_INSERTION) {
    if (len >= 2) {
      for (usize i = len - 1; i-- > 0;) core::slice::sort::shift_head(p + i, len - i, is_less);
    }
    return;
  }

  RawVec<T> buf = RawVec<T>::with_capacity(len / 2);
  detail::RunStack runs;

  // Scan from the end: the runs found are pushed right to left, and the
  // newest run is always the leftmost one.
  usize end = len;
  while (end > 0) {
    usize start = end - 1;
    if (start > 0) {
      --start;
      if (is_less(p[start + 1], p[start])) {
        while (start > 0 && is_less(p[start], p[start - 1])) --start;
        // Strictly descending, so reversing keeps equal elements in order.
        core::slice::sort::reverse(p + start, end - start);
      } else {
        while (start > 0 && !is_less(p[start], p[start - 1])) --start;
      }
    }
    if constexpr (detail::SELECTING_MERGE<T>) {
      if (start > 0 && end - start < MIN_RUN && end >= MIN_RUN) {
        start = end - MIN_RUN;
        detail::sort_min_run(p + start, is_less);
      }
    }
    while (start > 0 && end - start < MIN_RUN) {
      --start;
      core::slice::sort::shift_head(p + start, end - start, is_less);
    }
    runs.push({start, end - start});
    end = start;

    while (Option<usize> r = detail::collapse(runs)) {
      usize i = *r;
      detail::Run left = runs[i + 1];
      detail::Run right = runs[i];
      detail::merge(p + left.start, left.len + right.len, left.len, buf.ptr(), len / 2, is_less);
      runs[i] = {left.start, left.len + right.len};
      runs.remove(i + 1);
    }
  }
}

/// Sorts `v` ascending by `is_less`, stable.
template <class T, class F>
void sort_by(Slice<T> v, F&& is_less) {
  merge_sort(v, is_less);
}

/// Sorts `v` ascending by `<`, stable.
template <class T>
void sort(Slice<T> v) {
  auto less = [](const T& a, const T& b) { return a < b; };
  merge_sort(v, less);
}

}  // namespace kelm::alloc::slice
