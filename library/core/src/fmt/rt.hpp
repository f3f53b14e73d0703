// Building `Arguments` from a format string, checked at compile time.
//
//   KELM_FORMAT_ARGS("{} items, {:>8.3} left, {:#x?}", n, ratio, bytes)
//
// The format string is a template argument; it is parsed by a constant
// expression into the static pieces and specs of the `Arguments`, and each
// argument's type is checked against the trait its placeholder names.  A
// malformed string, a wrong argument count or a missing trait is a compile
// error with a readable message.  The syntax:
//
//   {{ and }}                     literal braces
//   { [position] [: spec] }       a placeholder; position is a number, or the
//                                 next argument when omitted
//   spec := [[fill] align] [+|-] [#] [0] [width] [. precision] [type]
//   align := < | ^ | >            fill is any one character
//   width := count                count := N | N$ (argument N)
//   precision := count | *        * takes the next argument as the precision
//   type := (none) | ? | x? | X? | x | X | o | b | e | E | p
//
// The value is a temporary that owns the argument table; the `Arguments` it
// converts to is valid until the end of the full expression, as compiled
// format arguments are.
#pragma once

#include <type_traits>
#include <utility>

#include "core/src/fmt/mod.hpp"
#include "core/src/fmt/num.hpp"

namespace kelm::core::fmt::rt {

/// A format string literal: its text and length.
struct Literal {
  const char* text;
  usize len;
  template <usize N>
  consteval Literal(const char (&s)[N]) : text(s), len(N - 1) {}
  constexpr Literal(const char* t, usize n) : text(t), len(n) {}
};

/// A format string as a template argument (for code that names it as a
/// type; the macros key each call on a lambda instead, whose type has a
/// short name where this one spells out every character).
template <usize N>
struct FixedString {
  char data[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (usize i = 0; i < N; ++i) data[i] = s[i];
  }
  static constexpr usize size = N - 1;
};

/// The key of a `FixedString` format string.
template <FixedString S>
struct FixedKey {
  static constexpr Literal get() { return Literal(S.data, S.size); }
};

/// The format string a key stands for: a `FixedKey`, or a captureless
/// lambda returning the `Literal`.
template <class K>
constexpr Literal literal_of() {
  if constexpr (requires { K::get(); })
    return K::get();
  else
    return K{}();
}

enum class Trait : u8 { Display, Debug, LowerHex, UpperHex, Octal, Binary, LowerExp, UpperExp, Pointer, Count };

enum class ParseError : u8 {
  None,
  UnmatchedOpen,
  UnmatchedClose,
  NamedArgument,
  UnknownType,
  BadSpec,
};

inline constexpr usize NO_ARG = static_cast<usize>(-1);

struct Placeholder {
  usize arg;  // value argument
  Trait trait;
  char32_t fill;
  Alignment align;
  u32 flags;
  Count width;      // Param holds an argument index until resolved
  Count precision;  // likewise
};

template <usize N>
struct Parsed {
  char text[N]{};
  usize text_len = 0;
  usize piece_start[N]{};
  usize piece_len[N]{};
  usize npieces = 0;
  Placeholder ph[N]{};
  usize nph = 0;
  ParseError error = ParseError::None;
  usize error_pos = 0;
  bool arg_used[N]{};
  usize nargs = 0;  // highest referenced argument + 1
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

template <usize N>
constexpr Parsed<N> parse(const char* s, usize len) {
  Parsed<N> p{};
  usize i = 0;
  usize piece_begin = 0;
  usize next_implicit = 0;
  auto fail = [&](ParseError e, usize at) {
    if (p.error == ParseError::None) {
      p.error = e;
      p.error_pos = at;
    }
  };
  auto use_arg = [&](usize a) {
    if (a < N) p.arg_used[a] = true;
    if (a + 1 > p.nargs) p.nargs = a + 1;
  };
  auto parse_int = [&](usize& at) {
    usize v = 0;
    while (at < len && is_digit(s[at])) v = v * 10 + static_cast<usize>(s[at++] - '0');
    return v;
  };
  // A count: N, N$ or (when allowed) a bare identifier, which is an error.
  auto parse_count = [&](usize& at, Count& out) {
    if (at < len && is_digit(s[at])) {
      usize v = parse_int(at);
      if (at < len && s[at] == '$') {
        ++at;
        out = Count::Param(v);
        use_arg(v);
      } else {
        out = Count::Is(v);
      }
      return true;
    }
    if (at < len && is_ident_start(s[at])) {
      usize j = at;
      while (j < len && (is_ident_start(s[j]) || is_digit(s[j]))) ++j;
      if (j < len && s[j] == '$') {
        fail(ParseError::NamedArgument, at);
        at = j + 1;
        return true;
      }
    }
    return false;
  };

  while (i < len && p.error == ParseError::None) {
    char c = s[i];
    if (c == '{') {
      if (i + 1 < len && s[i + 1] == '{') {
        p.text[p.text_len++] = '{';
        i += 2;
        continue;
      }
      // Close the piece before the placeholder (it may be empty).
      p.piece_start[p.npieces] = piece_begin;
      p.piece_len[p.npieces] = p.text_len - piece_begin;
      ++p.npieces;
      usize open = i;
      ++i;
      Placeholder ph{NO_ARG, Trait::Display, U' ', Alignment::Unknown, 0, Count::Implied(), Count::Implied()};
      bool explicit_arg = false;
      if (i < len && is_digit(s[i])) {
        ph.arg = parse_int(i);
        explicit_arg = true;
      } else if (i < len && is_ident_start(s[i])) {
        fail(ParseError::NamedArgument, i);
        break;
      }
      bool star = false;
      if (i < len && s[i] == ':') {
        ++i;
        // [[fill] align]
        auto align_of = [](char a) {
          return a == '<' ? Alignment::Left : a == '>' ? Alignment::Right : a == '^' ? Alignment::Center
                                                                                       : Alignment::Unknown;
        };
        if (i < len) {
          u8 b0 = static_cast<u8>(s[i]);
          usize clen = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
          if (i + clen < len && align_of(s[i + clen]) != Alignment::Unknown) {
            char32_t fill = clen == 1   ? b0
                            : clen == 2 ? (b0 & 0x1F)
                            : clen == 3 ? (b0 & 0x0F)
                                        : (b0 & 0x07);
            for (usize k = 1; k < clen; ++k) fill = (fill << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
            ph.fill = fill;
            ph.align = align_of(s[i + clen]);
            i += clen + 1;
          } else if (align_of(s[i]) != Alignment::Unknown) {
            ph.align = align_of(s[i]);
            ++i;
          }
        }
        if (i < len && s[i] == '+') {
          ph.flags |= flag_bit(FlagV1::SignPlus);
          ++i;
        } else if (i < len && s[i] == '-') {
          ph.flags |= flag_bit(FlagV1::SignMinus);
          ++i;
        }
        if (i < len && s[i] == '#') {
          ph.flags |= flag_bit(FlagV1::Alternate);
          ++i;
        }
        if (i < len && s[i] == '0' && !(i + 1 < len && s[i + 1] == '$')) {
          ph.flags |= flag_bit(FlagV1::SignAwareZeroPad);
          ++i;
        }
        parse_count(i, ph.width);
        if (i < len && s[i] == '.') {
          ++i;
          if (i < len && s[i] == '*') {
            star = true;
            ++i;
          } else if (!parse_count(i, ph.precision)) {
            fail(ParseError::BadSpec, i);
            break;
          }
        }
        // type
        if (i < len && s[i] == '?') {
          ph.trait = Trait::Debug;
          ++i;
        } else if (i + 1 < len && (s[i] == 'x' || s[i] == 'X') && s[i + 1] == '?') {
          ph.trait = Trait::Debug;
          ph.flags |= flag_bit(s[i] == 'x' ? FlagV1::DebugLowerHex : FlagV1::DebugUpperHex);
          i += 2;
        } else if (i < len && s[i] != '}') {
          switch (s[i]) {
            case 'x': ph.trait = Trait::LowerHex; break;
            case 'X': ph.trait = Trait::UpperHex; break;
            case 'o': ph.trait = Trait::Octal; break;
            case 'b': ph.trait = Trait::Binary; break;
            case 'e': ph.trait = Trait::LowerExp; break;
            case 'E': ph.trait = Trait::UpperExp; break;
            case 'p': ph.trait = Trait::Pointer; break;
            default: fail(ParseError::UnknownType, i); break;
          }
          ++i;
        }
      }
      if (p.error != ParseError::None) break;
      if (i >= len) {
        fail(ParseError::UnmatchedOpen, open);
        break;
      }
      if (s[i] != '}') {
        fail(ParseError::BadSpec, i);
        break;
      }
      ++i;
      // `.*` takes the next implicit argument as the precision, before the value.
      if (star) {
        ph.precision = Count::Param(next_implicit);
        use_arg(next_implicit++);
      }
      if (!explicit_arg) ph.arg = next_implicit++;
      use_arg(ph.arg);
      p.ph[p.nph++] = ph;
      piece_begin = p.text_len;
      continue;
    }
    if (c == '}') {
      if (i + 1 < len && s[i + 1] == '}') {
        p.text[p.text_len++] = '}';
        i += 2;
        continue;
      }
      fail(ParseError::UnmatchedClose, i);
      break;
    }
    p.text[p.text_len++] = c;
    ++i;
  }
  if (p.error == ParseError::None && p.text_len > piece_begin) {
    p.piece_start[p.npieces] = piece_begin;
    p.piece_len[p.npieces] = p.text_len - piece_begin;
    ++p.npieces;
  }
  return p;
}

/// One entry of the argument table: which argument, formatted how.
struct Slot {
  usize arg;
  Trait trait;
  constexpr bool operator==(const Slot&) const = default;
};

constexpr bool default_spec(const Placeholder& ph) {
  return ph.fill == U' ' && ph.align == Alignment::Unknown && ph.flags == 0 && ph.width.tag == Count::Tag::Implied &&
         ph.precision.tag == Count::Tag::Implied;
}

/// The argument table and the specs of a parsed string.
template <usize N>
struct Resolved {
  Slot slots[N]{};
  usize nslots = 0;
  usize ncounts = 0;
  FormatSpec specs[N]{};
  // The spec slice is left out when every placeholder is default and takes
  // the arguments in order, each exactly once.
  bool needs_specs = false;
  bool all_used = true;

  constexpr usize find_or_add(Slot s) {
    for (usize k = 0; k < nslots; ++k)
      if (slots[k] == s) return k;
    if (s.trait == Trait::Count) ++ncounts;
    slots[nslots] = s;
    return nslots++;
  }
};

template <usize N>
constexpr Resolved<N> resolve(const Parsed<N>& p) {
  Resolved<N> r{};
  r.needs_specs = p.nph != p.nargs;
  for (usize i = 0; i < p.nph; ++i)
    if (!default_spec(p.ph[i]) || p.ph[i].arg != i) r.needs_specs = true;
  for (usize a = 0; a < p.nargs; ++a)
    if (a >= N || !p.arg_used[a]) r.all_used = false;
  for (usize i = 0; i < p.nph; ++i) {
    const Placeholder& ph = p.ph[i];
    FormatSpec spec{0, ph.fill, ph.align, ph.flags, ph.precision, ph.width};
    if (!r.needs_specs) {
      r.find_or_add(Slot{ph.arg, ph.trait});
      continue;
    }
    spec.position = r.find_or_add(Slot{ph.arg, ph.trait});
    if (ph.width.tag == Count::Tag::Param)
      spec.width = Count::Param(r.find_or_add(Slot{ph.width.value, Trait::Count}));
    if (ph.precision.tag == Count::Tag::Param)
      spec.precision = Count::Param(r.find_or_add(Slot{ph.precision.value, Trait::Count}));
    r.specs[i] = spec;
  }
  return r;
}

/// The sizes and verdicts of a format string.
struct Summary {
  ParseError error;
  usize text_len, npieces, nph, nslots, ncounts, nargs;
  bool needs_specs, all_used;
};

/// Everything derived from one format string, keyed by `K`.  The parser's
/// working arrays (as long as the string) live only inside the constant
/// evaluation; what is kept has exact sizes, so that an unoptimised build,
/// which emits every such variable, stays small.
template <class K>
struct Description {
  static constexpr Literal L = literal_of<K>();
  static constexpr usize CAP = L.len + 1;
  static constexpr Summary S = [] {
    const Parsed<CAP> p = parse<CAP>(L.text, L.len);
    const Resolved<CAP> r = resolve(p);
    return Summary{p.error, p.text_len, p.npieces, p.nph, r.nslots, r.ncounts, p.nargs, r.needs_specs, r.all_used};
  }();
  static constexpr bool ok = S.error == ParseError::None;
  static constexpr bool needs_specs = S.needs_specs;
  static constexpr usize NSLOTS = S.nslots;
  static constexpr usize NCOUNTS = S.ncounts;
  static constexpr usize NPIECES = S.npieces;
  static constexpr usize NPH = S.nph;

  struct Flat {
    char text[S.text_len + 1];
    usize piece_start[S.npieces + 1];
    usize piece_len[S.npieces + 1];
    FormatSpec specs[S.nph + 1];
    Slot slots[S.nslots + 1];
  };
  static constexpr Flat F = [] {
    const Parsed<CAP> p = parse<CAP>(L.text, L.len);
    const Resolved<CAP> r = resolve(p);
    Flat f{};
    for (usize k = 0; k < S.text_len; ++k) f.text[k] = p.text[k];
    for (usize k = 0; k < S.npieces; ++k) {
      f.piece_start[k] = p.piece_start[k];
      f.piece_len[k] = p.piece_len[k];
    }
    for (usize k = 0; k < S.nph; ++k) f.specs[k] = r.specs[k];
    for (usize k = 0; k < S.nslots; ++k) f.slots[k] = r.slots[k];
    return f;
  }();
  static constexpr auto PIECES = [] {
    struct Pieces {
      Str items[NPIECES + 1];
    } out{};
    for (usize k = 0; k < NPIECES; ++k) out.items[k] = Str::from_utf8_unchecked(F.text + F.piece_start[k], F.piece_len[k]);
    return out;
  }();
  /// The number of count slots before slot `k`: its index among the counts.
  static constexpr usize count_index(usize k) {
    usize c = 0;
    for (usize j = 0; j < k; ++j)
      if (F.slots[j].trait == Trait::Count) ++c;
    return c;
  }
};

template <usize I, class T, class... Ts>
struct TypeAt {
  using type = typename TypeAt<I - 1, Ts...>::type;
};
template <class T, class... Ts>
struct TypeAt<0, T, Ts...> {
  using type = T;
};

template <Trait t, class T>
consteval FmtFn formatter_for() {
  if constexpr (t == Trait::Display) {
    static_assert(Implements<T, Display>, "format argument does not implement Display (placeholder `{}`)");
    if constexpr (Implements<T, Display>) return &format_erased<Display, T>;
  } else if constexpr (t == Trait::Debug) {
    static_assert(Implements<T, Debug>, "format argument does not implement Debug (placeholder `{:?}`)");
    if constexpr (Implements<T, Debug>) return &format_erased<Debug, T>;
  } else if constexpr (t == Trait::LowerHex) {
    static_assert(Implements<T, LowerHex>, "format argument does not implement LowerHex (placeholder `{:x}`)");
    if constexpr (Implements<T, LowerHex>) return &format_erased<LowerHex, T>;
  } else if constexpr (t == Trait::UpperHex) {
    static_assert(Implements<T, UpperHex>, "format argument does not implement UpperHex (placeholder `{:X}`)");
    if constexpr (Implements<T, UpperHex>) return &format_erased<UpperHex, T>;
  } else if constexpr (t == Trait::Octal) {
    static_assert(Implements<T, Octal>, "format argument does not implement Octal (placeholder `{:o}`)");
    if constexpr (Implements<T, Octal>) return &format_erased<Octal, T>;
  } else if constexpr (t == Trait::Binary) {
    static_assert(Implements<T, Binary>, "format argument does not implement Binary (placeholder `{:b}`)");
    if constexpr (Implements<T, Binary>) return &format_erased<Binary, T>;
  } else if constexpr (t == Trait::LowerExp) {
    static_assert(Implements<T, LowerExp>, "format argument does not implement LowerExp (placeholder `{:e}`)");
    if constexpr (Implements<T, LowerExp>) return &format_erased<LowerExp, T>;
  } else if constexpr (t == Trait::UpperExp) {
    static_assert(Implements<T, UpperExp>, "format argument does not implement UpperExp (placeholder `{:E}`)");
    if constexpr (Implements<T, UpperExp>) return &format_erased<UpperExp, T>;
  } else if constexpr (t == Trait::Pointer) {
    static_assert(Implements<T, Pointer>, "format argument does not implement Pointer (placeholder `{:p}`)");
    if constexpr (Implements<T, Pointer>) return &format_erased<Pointer, T>;
  } else {
    static_assert(Integer<T>, "a width or precision argument (`N$` or `.*`) must be an integer");
    return &USIZE_MARKER;
  }
  return nullptr;
}

/// The argument table of one formatting call and the `Arguments` over it.
template <class Key, class... Ts>
class Bound {
  using D = Description<Key>;
  static_assert(D::S.error != ParseError::UnmatchedOpen,
                "invalid format string: expected `}` but the string ended (write `{{` for a literal brace)");
  static_assert(D::S.error != ParseError::UnmatchedClose,
                "invalid format string: unmatched `}` found (write `}}` for a literal brace)");
  static_assert(D::S.error != ParseError::NamedArgument,
                "invalid format string: named arguments are not supported; use positions such as {0}");
  static_assert(D::S.error != ParseError::UnknownType,
                "invalid format string: unknown format trait (expected one of ? x? X? x X o b e E p)");
  static_assert(D::S.error != ParseError::BadSpec, "invalid format string: malformed format spec");
  static_assert(!D::ok || D::S.nargs <= sizeof...(Ts),
                "the format string refers to more arguments than were given");
  static_assert(!D::ok || D::S.nargs >= sizeof...(Ts), "an argument is never used by the format string");
  static_assert(!D::ok || D::S.all_used, "an argument is never used by the format string");
  static constexpr bool valid = D::ok && D::S.nargs == sizeof...(Ts) && D::S.all_used;

  static constexpr usize NSLOTS = valid ? D::NSLOTS : 0;
  static constexpr usize NCOUNTS = valid ? D::NCOUNTS : 0;

  template <usize K>
  void fill_slot(const void* const* ptrs) {
    constexpr Slot slot = D::F.slots[K];
    using T = ::std::remove_cvref_t<typename TypeAt<slot.arg, Ts...>::type>;
    if constexpr (slot.trait == Trait::Count) {
      static_assert(Integer<T>, "a width or precision argument (`N$` or `.*`) must be an integer");
      constexpr usize c = D::count_index(K);
      counts_[c] = as_count(*static_cast<const T*>(ptrs[slot.arg]));
      args_[K] = ArgumentV1::from_usize(counts_[c]);
    } else {
      constexpr FmtFn fn = formatter_for<slot.trait, T>();
      args_[K] = ArgumentV1{ptrs[slot.arg], fn};
    }
  }
  template <usize... K>
  void fill(const void* const* ptrs, ::std::index_sequence<K...>) {
    (fill_slot<K>(ptrs), ...);
  }

 public:
  explicit Bound(const Ts&... values) {
    if constexpr (valid && NSLOTS > 0) {
      const void* ptrs[] = {static_cast<const void*>(&values)...};
      fill(ptrs, ::std::make_index_sequence<NSLOTS>{});
    }
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  Arguments arguments() const KELM_LIFETIMEBOUND {
    if constexpr (!valid) {
      return Arguments::new_v1({}, {});
    } else {
      Slice<const Str> pieces(D::PIECES.items, D::NPIECES);
      Slice<const ArgumentV1> args(args_, NSLOTS);
      if constexpr (D::needs_specs)
        return Arguments::new_v1_formatted(pieces, args, Slice<const FormatSpec>(D::F.specs, D::NPH));
      else
        return Arguments::new_v1(pieces, args);
    }
  }
  operator Arguments() const KELM_LIFETIMEBOUND { return arguments(); }

 private:
  template <class V>
  static usize as_count(const V& v) {
    if constexpr (Integer<::std::remove_cvref_t<V>>)
      return static_cast<usize>(v);
    else
      return 0;
  }
  usize counts_[NCOUNTS + 1];
  ArgumentV1 args_[NSLOTS + 1];
};

template <FixedString S, class... Ts>
Bound<FixedKey<S>, Ts...> format_args(const Ts&... values) {
  return Bound<FixedKey<S>, Ts...>(values...);
}
/// The form the macros use: `key` is a lambda returning the format string.
template <class K, class... Ts>
Bound<K, Ts...> format_args(K, const Ts&... values) {
  return Bound<K, Ts...>(values...);
}

}  // namespace kelm::core::fmt::rt

/// `Arguments` for a format string literal and its arguments, valid until the
/// end of the full expression.  Each use is keyed by a lambda of its own.
#define KELM_FORMAT_ARGS(fmtstr, ...)                                                                         \
  (::kelm::core::fmt::rt::format_args([] { return ::kelm::core::fmt::rt::Literal(fmtstr); } __VA_OPT__(, ) \
                                          __VA_ARGS__)                                                        \
       .arguments())
