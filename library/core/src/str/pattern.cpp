#include "core/src/str/pattern.hpp"

namespace kelm::core::str::pattern {

// ---------------------------------------------------------------- character

SearchStep CharSearcher::next() {
  if (finger >= finger_back) return SearchStep::done();
  const u8* p = haystack.as_ptr() + finger;
  const u8* start = p;
  char32_t c = validations::next_code_point(&p);
  usize old = finger;
  finger += static_cast<usize>(p - start);
  return c == needle ? SearchStep::match(old, finger) : SearchStep::reject(old, finger);
}

SearchStep CharSearcher::next_back() {
  if (finger >= finger_back) return SearchStep::done();
  const u8* e = haystack.as_ptr() + finger_back;
  char32_t c = validations::next_code_point_reverse(&e);
  usize old = finger_back;
  finger_back = static_cast<usize>(e - haystack.as_ptr());
  return c == needle ? SearchStep::match(finger_back, old) : SearchStep::reject(finger_back, old);
}

// ---------------------------------------------------------------- Two-Way

namespace {

struct Suffix {
  usize left;
  usize period;
};

/// The maximal suffix of `arr` under the byte order (`greater`: reversed),
/// as its start and period.
Suffix maximal_suffix(const u8* arr, usize n, bool greater) {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 a = arr[right + offset];
    u8 b = arr[left + offset];
    if (greater ? a > b : a < b) {
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        ++offset;
      }
    } else {
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
  }
  return {left, period};
}

/// The same on the reversed needle, stopping once the period reaches the
/// known (exact) period of the whole needle.
usize reverse_maximal_suffix(const u8* arr, usize n, usize known_period, bool greater) {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 a = arr[n - (1 + right + offset)];
    u8 b = arr[n - (1 + left + offset)];
    if (greater ? a > b : a < b) {
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        ++offset;
      }
    } else {
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
    if (period == known_period) break;
  }
  return left;
}

u64 byteset_of(const u8* p, usize n) {
  u64 set = 0;
  for (usize i = 0; i < n; ++i) set |= u64{1} << (p[i] & 0x3F);
  return set;
}

constexpr usize NO_CANDIDATE = static_cast<usize>(-1);

/// The first start p in [from, last_start] where the haystack holds the
/// needle's first byte at p and its last byte at p + n - 1, or
/// NO_CANDIDATE.  No match can start anywhere else, so the forward search
/// may jump there (forgetting its memory).  Sixteen starts per step.
usize next_candidate(const u8* h, usize from, usize last_start, u8 first, u8 last, usize n) {
  usize p = from;
#if defined(__SSE2__)
  using V16 = char __attribute__((vector_size(16)));
  const V16 vf = V16{} + static_cast<char>(first);
  const V16 vl = V16{} + static_cast<char>(last);
  // Loads at p..p+15 and p+n-1..p+n+14 stay inside the haystack while
  // p + 15 <= last_start (= haystack length - n).
  while (last_start >= 15 && p <= last_start - 15) {
    V16 a, b;
    ::std::memcpy(&a, h + p, 16);
    ::std::memcpy(&b, h + p + n - 1, 16);
    V16 eq = (a == vf) & (b == vl);
    int mask = __builtin_ia32_pmovmskb128(eq);
    if (mask != 0) return p + static_cast<usize>(__builtin_ctz(static_cast<unsigned>(mask)));
    p += 16;
  }
  if (last_start >= 15 && p <= last_start) {
    // The starts left, in one step that overlaps the ones already seen.
    const usize q = last_start - 15;
    V16 a, b;
    ::std::memcpy(&a, h + q, 16);
    ::std::memcpy(&b, h + q + n - 1, 16);
    const unsigned mask = static_cast<unsigned>(__builtin_ia32_pmovmskb128((a == vf) & (b == vl))) >> (p - q);
    return mask != 0 ? p + static_cast<usize>(__builtin_ctz(mask)) : NO_CANDIDATE;
  }
#endif
  for (; p <= last_start; ++p)
    if (h[p] == first && h[p + n - 1] == last) return p;
  return NO_CANDIDATE;
}

/// Whether the `n` (at least 2) bytes at `a` and `b` are equal.
inline bool bytes_equal(const u8* a, const u8* b, usize n) {
  // Two overlapping loads of the widest size that fits cover all n bytes.
  if (n >= 8 && n <= 16) {
    u64 a0, a1, b0, b1;
    ::std::memcpy(&a0, a, 8);
    ::std::memcpy(&b0, b, 8);
    ::std::memcpy(&a1, a + n - 8, 8);
    ::std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    u32 a0, a1, b0, b1;
    ::std::memcpy(&a0, a, 4);
    ::std::memcpy(&b0, b, 4);
    ::std::memcpy(&a1, a + n - 4, 4);
    ::std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return ::std::memcmp(a, b, n) == 0;
}

}  // namespace

TwoWaySearcher TwoWaySearcher::make(Slice<const u8> needle_slice, usize haystack_len) {
  const u8* needle = needle_slice.as_ptr();
  const usize n = needle_slice.len();
  Suffix lt = maximal_suffix(needle, n, false);
  Suffix gt = maximal_suffix(needle, n, true);
  Suffix crit = lt.left > gt.left ? lt : gt;
  usize crit_pos = crit.left;
  usize period = crit.period;
  TwoWaySearcher t{};
  t.position = 0;
  t.end = haystack_len;
  if (::std::memcmp(needle, needle + period, crit_pos) == 0) {
    // Short period: `period` is the exact period of the whole needle.
    usize back_lt = reverse_maximal_suffix(needle, n, period, false);
    usize back_gt = reverse_maximal_suffix(needle, n, period, true);
    t.crit_pos = crit_pos;
    t.crit_pos_back = n - (back_lt > back_gt ? back_lt : back_gt);
    t.period = period;
    t.byteset = byteset_of(needle, period);
    t.memory = 0;
    t.memory_back = n;
  } else {
    // Long period: only a lower bound is known; shift by more than either half.
    t.crit_pos = crit_pos;
    t.crit_pos_back = crit_pos;
    t.period = (crit_pos > n - crit_pos ? crit_pos : n - crit_pos) + 1;
    t.byteset = byteset_of(needle, n);
    t.memory = static_cast<usize>(-1);
    t.memory_back = static_cast<usize>(-1);
  }
  return t;
}

template <bool early_reject>
SearchStep TwoWaySearcher::next(const u8* haystack, usize hlen, const u8* needle, usize n) {
  const usize old_pos = position;
  const bool long_p = long_period();
  const usize needle_last = n - 1;
  for (;;) {
    // The byte under the needle's last position, if the needle still fits.
    if (position + needle_last >= hlen) {
      position = hlen;
      return early_reject ? SearchStep::reject(old_pos, position) : SearchStep::done();
    }
    if (early_reject && old_pos != position) return SearchStep::reject(old_pos, position);
    if (!early_reject && n >= 2) {
      usize c = next_candidate(haystack, position, hlen - n, needle[0], needle[needle_last], n);
      if (c == NO_CANDIDATE) {
        position = hlen;
        return SearchStep::done();
      }
      if (c != position) {
        position = c;
        if (!long_p) memory = 0;
      }
    }
    u8 tail = haystack[position + needle_last];
    if (!byteset_contains(tail)) {
      position += n;
      if (!long_p) memory = 0;
      continue;
    }
    // The right part, from the critical position (or the remembered prefix).
    usize start = long_p ? crit_pos : (crit_pos > memory ? crit_pos : memory);
    bool mismatch = false;
    for (usize i = start; i < n; ++i) {
      if (needle[i] != haystack[position + i]) {
        position += i - crit_pos + 1;
        if (!long_p) memory = 0;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    // The left part, backwards down to the remembered prefix.
    usize stop = long_p ? 0 : memory;
    for (usize i = crit_pos; i > stop; --i) {
      if (needle[i - 1] != haystack[position + i - 1]) {
        position += period;
        if (!long_p) memory = n - period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize match_pos = position;
    position += n;
    if (!long_p) memory = 0;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

template <bool early_reject>
SearchStep TwoWaySearcher::next_back(const u8* haystack, const u8* needle, usize n) {
  const usize old_end = end;
  const bool long_p = long_period();
  for (;;) {
    // The needle must fit between the forward cursor and `end`; what is
    // left above the forward cursor is rejected, nothing below it.
    if (end < n || end - n < position) {
      end = position;
      return early_reject && old_end > position ? SearchStep::reject(position, old_end) : SearchStep::done();
    }
    if (early_reject && old_end != end) return SearchStep::reject(end, old_end);
    u8 front = haystack[end - n];
    if (!byteset_contains(front)) {
      end -= n;
      if (!long_p) memory_back = n;
      continue;
    }
    // The left part, from the backward critical position down.
    usize crit = long_p ? crit_pos_back : (crit_pos_back < memory_back ? crit_pos_back : memory_back);
    bool mismatch = false;
    for (usize i = crit; i > 0; --i) {
      if (needle[i - 1] != haystack[end - n + i - 1]) {
        end -= crit_pos_back - (i - 1);
        if (!long_p) memory_back = n;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    // The right part, up to the remembered suffix.
    usize needle_end = long_p ? n : memory_back;
    for (usize i = crit_pos_back; i < needle_end; ++i) {
      if (needle[i] != haystack[end - n + i]) {
        end -= period;
        if (!long_p) memory_back = period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize match_pos = end - n;
    end -= n;
    if (!long_p) memory_back = n;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

Option<usize> find_str(Str haystack, Str needle) {
  const usize n = needle.len(), hlen = haystack.len();
  if (n == 0) return usize{0};
  if (n > hlen) return None;
  const u8* h = haystack.as_ptr();
  const u8* nd = needle.as_ptr();
  if (n == 1) return slice::memchr::memchr(nd[0], Slice<const u8>(h, hlen));
  const usize last_start = hlen - n;
  // Bytes compared at false candidates; past the budget the two-way
  // searcher takes over from where this scan stands.
  usize wasted = 0;
  usize p = 0;
  for (;;) {
    const usize c = next_candidate(h, p, last_start, nd[0], nd[n - 1], n);
    if (c == NO_CANDIDATE) return None;
    if (bytes_equal(h + c, nd, n)) return c;
    p = c + 1;
    wasted += n;
    if (wasted > p + 256) break;
  }
  StrSearcher s(haystack, needle);
  s.searcher.two_way.position = p;
  Option<Match> m = s.next_match();
  return m.is_some() ? Option<usize>(m->start) : Option<usize>(None);
}

// ---------------------------------------------------------------- StrSearcher

StrSearcher::StrSearcher(Str haystack, Str needle) : haystack(haystack), needle(needle), searcher{} {
  if (needle.is_empty()) {
    searcher.tag = StrSearcherImpl::Tag::Empty;
    searcher.empty = EmptyNeedle{0, haystack.len(), true, true};
  } else {
    searcher.tag = StrSearcherImpl::Tag::TwoWay;
    searcher.two_way = TwoWaySearcher::make(Slice<const u8>(needle.as_ptr(), needle.len()), haystack.len());
  }
}

SearchStep StrSearcher::next() {
  if (searcher.tag == StrSearcherImpl::Tag::Empty) {
    EmptyNeedle& e = searcher.empty;
    if (e.position > e.end) return SearchStep::done();
    usize pos = e.position;
    // Where the cursors meet, the boundary is matched once: not again if
    // the backward side already took it.
    if (e.is_match_fw && !(pos == e.end && !e.is_match_bw)) {
      e.is_match_fw = false;
      return SearchStep::match(pos, pos);
    }
    if (pos == e.end) {
      // Past the last boundary: done from now on, at both ends.
      e.position = e.end + 1;
      return SearchStep::done();
    }
    e.is_match_fw = true;
    const u8* p = haystack.as_ptr() + pos;
    const u8* q = p;
    validations::next_code_point(&q);
    e.position += static_cast<usize>(q - p);
    return SearchStep::reject(pos, e.position);
  }
  TwoWaySearcher& t = searcher.two_way;
  if (t.position >= t.end) return SearchStep::done();
  SearchStep s = t.next<true>(haystack.as_ptr(), t.end, needle.as_ptr(), needle.len());
  if (s.tag == SearchStep::Tag::Reject) {
    // Rejected stretches end on character boundaries.
    usize b = s.end;
    while (!haystack.is_char_boundary(b)) ++b;
    if (b > t.position) t.position = b;
    s.end = b;
  }
  return s;
}

SearchStep StrSearcher::next_back() {
  if (searcher.tag == StrSearcherImpl::Tag::Empty) {
    EmptyNeedle& e = searcher.empty;
    if (e.position > e.end) return SearchStep::done();
    usize end = e.end;
    if (e.is_match_bw && !(end == e.position && !e.is_match_fw)) {
      e.is_match_bw = false;
      return SearchStep::match(end, end);
    }
    if (end == e.position) {
      e.position = e.end + 1;
      return SearchStep::done();
    }
    e.is_match_bw = true;
    const u8* q = haystack.as_ptr() + end;
    validations::next_code_point_reverse(&q);
    e.end = static_cast<usize>(q - haystack.as_ptr());
    return SearchStep::reject(e.end, end);
  }
  TwoWaySearcher& t = searcher.two_way;
  if (t.end <= t.position) return SearchStep::done();
  SearchStep s = t.next_back<true>(haystack.as_ptr(), needle.as_ptr(), needle.len());
  if (s.tag == SearchStep::Tag::Reject) {
    usize a = s.start;
    while (!haystack.is_char_boundary(a)) --a;
    if (a < t.end) t.end = a;
    s.start = a;
  }
  return s;
}

Option<Match> StrSearcher::next_match() {
  if (searcher.tag == StrSearcherImpl::Tag::Empty) {
    for (;;) {
      SearchStep s = next();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }
  // Forward matches stay below the backward cursor, so that searching from
  // both ends never reports overlapping matches.
  TwoWaySearcher& t = searcher.two_way;
  SearchStep s = t.next<false>(haystack.as_ptr(), t.end, needle.as_ptr(), needle.len());
  if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
  return None;
}

Option<Match> StrSearcher::next_match_back() {
  if (searcher.tag == StrSearcherImpl::Tag::Empty) {
    for (;;) {
      SearchStep s = next_back();
      if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
      if (s.tag == SearchStep::Tag::Done) return None;
    }
  }
  SearchStep s = searcher.two_way.next_back<false>(haystack.as_ptr(), needle.as_ptr(), needle.len());
  if (s.tag == SearchStep::Tag::Match) return Match{s.start, s.end};
  return None;
}

}  // namespace kelm::core::str::pattern
