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

template <usize N>
struct FixedString {
  char data[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (usize i = 0; i < N; ++i) data[i] = s[i];
  }
  static constexpr usize size = N - 1;
};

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

/// Everything derived from one format string.
template <FixedString S>
struct Description {
  static constexpr usize CAP = S.size + 1;
  static constexpr Parsed<CAP> P = parse<CAP>(S.data, S.size);
  static constexpr bool ok = P.error == ParseError::None;

  static constexpr bool default_spec(const Placeholder& ph) {
    return ph.fill == U' ' && ph.align == Alignment::Unknown && ph.flags == 0 &&
           ph.width.tag == Count::Tag::Implied && ph.precision.tag == Count::Tag::Implied;
  }
  // The spec slice is left out when every placeholder is default and takes
  // the arguments in order, each exactly once.
  static constexpr bool needs_specs = [] {
    if (P.nph != P.nargs) return true;
    for (usize i = 0; i < P.nph; ++i)
      if (!default_spec(P.ph[i]) || P.ph[i].arg != i) return true;
    return false;
  }();

  struct Table {
    Slot slots[CAP]{};
    usize nslots = 0;
    usize ncounts = 0;
    constexpr usize find_or_add(Slot s) {
      for (usize k = 0; k < nslots; ++k)
        if (slots[k] == s) return k;
      if (s.trait == Trait::Count) ++ncounts;
      slots[nslots] = s;
      return nslots++;
    }
  };
  struct Resolved {
    Table table;
    FormatSpec specs[CAP]{};
  };
  static constexpr Resolved R = [] {
    Resolved r{};
    for (usize i = 0; i < P.nph; ++i) {
      const Placeholder& ph = P.ph[i];
      FormatSpec spec{0, ph.fill, ph.align, ph.flags, ph.precision, ph.width};
      if (!needs_specs) {
        r.table.find_or_add(Slot{ph.arg, ph.trait});
        continue;
      }
      spec.position = r.table.find_or_add(Slot{ph.arg, ph.trait});
      if (ph.width.tag == Count::Tag::Param)
        spec.width = Count::Param(r.table.find_or_add(Slot{ph.width.value, Trait::Count}));
      if (ph.precision.tag == Count::Tag::Param)
        spec.precision = Count::Param(r.table.find_or_add(Slot{ph.precision.value, Trait::Count}));
      r.specs[i] = spec;
    }
    return r;
  }();
  static constexpr usize NSLOTS = R.table.nslots;
  static constexpr usize NCOUNTS = R.table.ncounts;

  static constexpr usize NPIECES = P.npieces;
  static constexpr usize NPH = P.nph;

  // Exact-size copies of what the program reads at run time, so that the
  // parser's working arrays stay in the compiler.
  static constexpr auto TEXT = [] {
    struct Text {
      char t[P.text_len + 1];
    } out{};
    for (usize k = 0; k < P.text_len; ++k) out.t[k] = P.text[k];
    return out;
  }();
  static constexpr auto PIECES = [] {
    struct Pieces {
      Str items[NPIECES + 1];
    } out{};
    for (usize k = 0; k < NPIECES; ++k)
      out.items[k] = Str::from_utf8_unchecked(TEXT.t + P.piece_start[k], P.piece_len[k]);
    return out;
  }();
  static constexpr auto SPECS = [] {
    struct Specs {
      FormatSpec items[NPH + 1];
    } out{};
    for (usize k = 0; k < NPH; ++k) out.items[k] = R.specs[k];
    return out;
  }();
  /// The number of count slots before slot `k`: its index among the counts.
  static constexpr usize count_index(usize k) {
    usize c = 0;
    for (usize j = 0; j < k; ++j)
      if (R.table.slots[j].trait == Trait::Count) ++c;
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
template <FixedString S, class... Ts>
class Bound {
  using D = Description<S>;
  static_assert(D::P.error != ParseError::UnmatchedOpen,
                "invalid format string: expected `}` but the string ended (write `{{` for a literal brace)");
  static_assert(D::P.error != ParseError::UnmatchedClose,
                "invalid format string: unmatched `}` found (write `}}` for a literal brace)");
  static_assert(D::P.error != ParseError::NamedArgument,
                "invalid format string: named arguments are not supported; use positions such as {0}");
  static_assert(D::P.error != ParseError::UnknownType,
                "invalid format string: unknown format trait (expected one of ? x? X? x X o b e E p)");
  static_assert(D::P.error != ParseError::BadSpec, "invalid format string: malformed format spec");
  static_assert(!D::ok || D::P.nargs <= sizeof...(Ts),
                "the format string refers to more arguments than were given");
  static_assert(!D::ok || D::P.nargs >= sizeof...(Ts), "an argument is never used by the format string");
  static constexpr bool all_used = [] {
    for (usize a = 0; a < D::P.nargs; ++a)
      if (!D::P.arg_used[a]) return false;
    return true;
  }();
  static_assert(!D::ok || all_used, "an argument is never used by the format string");
  static constexpr bool valid = D::ok && D::P.nargs == sizeof...(Ts) && all_used;

  static constexpr usize NSLOTS = valid ? D::NSLOTS : 0;
  static constexpr usize NCOUNTS = valid ? D::NCOUNTS : 0;

  template <usize K>
  void fill_slot(const void* const* ptrs) {
    constexpr Slot slot = D::R.table.slots[K];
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

  Arguments arguments() const {
    if constexpr (!valid) {
      return Arguments::new_v1({}, {});
    } else {
      Slice<const Str> pieces(D::PIECES.items, D::NPIECES);
      Slice<const ArgumentV1> args(args_, NSLOTS);
      if constexpr (D::needs_specs)
        return Arguments::new_v1_formatted(pieces, args, Slice<const FormatSpec>(D::SPECS.items, D::NPH));
      else
        return Arguments::new_v1(pieces, args);
    }
  }
  operator Arguments() const { return arguments(); }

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
Bound<S, Ts...> format_args(const Ts&... values) {
  return Bound<S, Ts...>(values...);
}

}  // namespace kelm::core::fmt::rt

/// `Arguments` for a format string literal and its arguments, valid until the
/// end of the full expression.
#define KELM_FORMAT_ARGS(fmtstr, ...) \
  (::kelm::core::fmt::rt::format_args<::kelm::core::fmt::rt::FixedString{fmtstr}>(__VA_ARGS__).arguments())
