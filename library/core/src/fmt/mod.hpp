// The formatting engine: `Arguments` (a pre-parsed format description),
// `core::fmt::write` (the driver that walks it), `Formatter` (the state of
// one placeholder: fill, alignment, width, precision, flags) and the sink
// interface `Write`.
//
// Formatting traits are class templates specialised per type, each with a
// static `fmt(const T&, Formatter&)`:
//
//   template <> struct Display<Point> {
//     static fmt::Result fmt(const Point& p, Formatter& f) { ... }
//   };
//
// A type without a specialisation does not implement the trait, and a format
// string that asks for it does not compile (core/src/fmt/rt.hpp).
#pragma once
#include "core/src/cycle/enter.hpp"

#include <type_traits>

#include "core/src/num/fmt.hpp"
#include "core/src/option.hpp"
#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"

namespace kelm::core::fmt {

/// The only error of the engine; it carries nothing.  The sink that failed
/// knows what went wrong.
struct Error {
  constexpr bool operator==(const Error&) const = default;
  /// "an error occurred when formatting an argument"
  static Str description();
};

using Result = result::Result<Unit, Error>;

class Formatter;
struct Arguments;

/// A character sink.  `write_str` is required; the others have defaults.
class Write {
 public:
  virtual ~Write() = default;
  /// Appends UTF-8 text.
  virtual Result write_str(Str s) = 0;
  /// Appends one character, by default encoded and passed to `write_str`.
  virtual Result write_char(char32_t c);
  /// Renders `args` into this sink, by default through `core::fmt::write`
  /// (inline below, so that a call on a sink of known type can be resolved
  /// at compile time).
  virtual Result write_fmt(const Arguments& args);
};

/// The public alignment of a placeholder.
enum class Alignment : u8 { Left, Right, Center };

namespace rt {
/// The alignment as stored in a `FormatSpec` and a `Formatter`.
enum class Alignment : u8 { Left = 0, Right = 1, Center = 2, Unknown = 3 };
}  // namespace rt

/// A width or precision: a literal, an argument index, or not given.
struct Count {
  enum class Tag : u8 { Is = 0, Param = 1, Implied = 2 };
  Tag tag;
  usize value;

  static constexpr Count Is(usize n) { return {Tag::Is, n}; }
  static constexpr Count Param(usize i) { return {Tag::Param, i}; }
  static constexpr Count Implied() { return {Tag::Implied, 0}; }
  constexpr bool operator==(const Count&) const = default;
};

/// Bit numbers of the flag word of a `FormatSpec` and a `Formatter`.
enum class FlagV1 : u32 {
  SignPlus = 0,
  SignMinus = 1,
  Alternate = 2,
  SignAwareZeroPad = 3,
  DebugLowerHex = 4,
  DebugUpperHex = 5,
};
constexpr u32 flag_bit(FlagV1 f) { return 1u << static_cast<u32>(f); }

/// The static description of one placeholder.
struct FormatSpec {
  usize position;
  char32_t fill;
  rt::Alignment align;
  u32 flags;
  Count precision;
  Count width;
};

using FmtFn = Result (*)(const void* value, Formatter& f);

/// The special formatting function that marks an argument built by
/// `ArgumentV1::from_usize`; it is never meant to be called for output.
Result USIZE_MARKER(const void* value, Formatter& f);

/// One argument: an untyped pointer and the function that formats it.
struct ArgumentV1 {
  const void* value;
  FmtFn formatter;

  /// An argument usable as a width or precision.
  static ArgumentV1 from_usize(const usize& x) { return {&x, &USIZE_MARKER}; }
  /// The value as a count, when this argument was built by `from_usize`.
  Option<usize> as_usize() const {
    if (formatter == &USIZE_MARKER) return *static_cast<const usize*>(value);
    return None;
  }
};

/// A pre-parsed format description: literal pieces, optional placeholder
/// specs, and the arguments.  It borrows everything and owns nothing.
struct KELM_VIEW Arguments {
  Slice<const Str> pieces;
  Option<Slice<const FormatSpec>> fmt;
  Slice<const ArgumentV1> args;

  /// Default formatting of every argument, in order.
  static constexpr Arguments new_v1(Slice<const Str> pieces, Slice<const ArgumentV1> args) {
    return Arguments{pieces, None, args};
  }
  /// With a spec per placeholder.
  static constexpr Arguments new_v1_formatted(Slice<const Str> pieces, Slice<const ArgumentV1> args,
                                              Slice<const FormatSpec> fmt) {
    return Arguments{pieces, Option<Slice<const FormatSpec>>(fmt), args};
  }
  /// A guess of the output size, for pre-sizing an owned string.  Panics
  /// with the bounds message when there are arguments but no pieces.
  usize estimated_capacity(Location loc = Location::caller()) const;
  /// The text, when the arguments are one literal piece (or nothing).
  Option<Str> as_str() const;
  /// The argument, when the format string is one placeholder with default
  /// settings and no text around it ("{}"); else null.
  constexpr const ArgumentV1* lone_argument() const {
    if (fmt.is_none() && args.len() == 1 && pieces.len() == 1 && pieces.as_ptr()[0].is_empty()) return args.as_ptr();
    return nullptr;
  }
};

/// Renders `args` into `out`.  The first error stops the walk and is
/// returned; what was written before it stays in the sink.
Result write(Write& out, const Arguments& args);

/// The fill written after a padded value.
struct PostPadding {
  char32_t fill;
  usize padding;
  Result write(Formatter& f) const;
};

namespace builders {
class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;
}  // namespace builders

class Formatter : public Write {
 public:
  /// A formatter with default settings writing to `buf`.
  explicit Formatter(Write& buf)
      : flags_(0), fill_(U' '), align_(rt::Alignment::Unknown), width_(None), precision_(None), buf_(&buf) {}
  /// A formatter with the settings of `parent` writing to `buf` (pretty
  /// debug output routes nested values through an indenting sink this way).
  Formatter(const Formatter& parent, Write& buf)
      : flags_(parent.flags_),
        fill_(parent.fill_),
        align_(parent.align_),
        width_(parent.width_),
        precision_(parent.precision_),
        buf_(&buf) {}

  /// The whole flag word (bits as in `FlagV1`).
  u32 flags() const { return flags_; }
  /// The fill character; a space unless the placeholder gave one.
  char32_t fill() const { return fill_; }
  /// The requested alignment, or None when the placeholder gave none.
  Option<Alignment> align() const;
  /// The minimum width in characters, when given.
  Option<usize> width() const { return width_; }
  /// The precision (maximum characters of text, digits of numbers), when given.
  Option<usize> precision() const { return precision_; }
  /// `+`: show a plus sign on non-negative numbers.
  bool sign_plus() const { return flags_ & flag_bit(FlagV1::SignPlus); }
  /// `-`: recorded only; no formatter of the library changes its output for it.
  bool sign_minus() const { return flags_ & flag_bit(FlagV1::SignMinus); }
  /// `#`: the alternate form (radix prefixes, pretty `Debug`).
  bool alternate() const { return flags_ & flag_bit(FlagV1::Alternate); }
  /// `0`: pad numbers with zeros after the sign and prefix.
  bool sign_aware_zero_pad() const { return flags_ & flag_bit(FlagV1::SignAwareZeroPad); }
  /// `x?`: integer `Debug` in lower-case hexadecimal.
  bool debug_lower_hex() const { return flags_ & flag_bit(FlagV1::DebugLowerHex); }
  /// `X?`: integer `Debug` in upper-case hexadecimal.
  bool debug_upper_hex() const { return flags_ & flag_bit(FlagV1::DebugUpperHex); }

  /// Writes `s` honouring precision (maximum characters), width, fill and
  /// alignment (default Left).
  Result pad(Str s);
  /// Writes rendered ASCII `digits` with a sign, the `prefix` (only with the
  /// alternate flag) and padding (default Right; the zero flag pads with
  /// zeros between sign/prefix and digits).
  Result pad_integral(bool is_nonnegative, Str prefix, Str digits);
  /// Writes a pre-rendered number with padding; Unknown alignment pads on the left.
  Result pad_formatted_parts(const ::kelm::core::num::fmt::Formatted& formatted);
  /// Writes a pre-rendered number as is.
  Result write_formatted_parts(const ::kelm::core::num::fmt::Formatted& formatted);
  /// Writes the fill before a value of `padding` missing characters and
  /// returns what is owed after it.
  result::Result<PostPadding, Error> padding(usize padding, rt::Alignment default_align);

  Result write_str(Str s) override { return buf_->write_str(s); }
  Result write_char(char32_t c) override { return buf_->write_char(c); }
  /// Renders `args` with a fresh inner `write`; this formatter's settings do not apply.
  Result write_fmt(const Arguments& args) override { return write(*buf_, args); }

  builders::DebugStruct debug_struct(Str name);
  builders::DebugTuple debug_tuple(Str name);
  builders::DebugList debug_list();
  builders::DebugSet debug_set();
  builders::DebugMap debug_map();

  // The driver and the padding routines set these directly.
  u32 flags_;
  char32_t fill_;
  rt::Alignment align_;
  Option<usize> width_;
  Option<usize> precision_;
  Write* buf_;
};

/// "{}" alone, the commonest format string, is the argument's own
/// formatting call and nothing else.  Inline, a formatting call on a sink
/// whose type the compiler knows becomes a direct (and inlinable) call of
/// the argument's formatting function, with the sink's `write_str` resolved
/// too; any other string goes to the driver.
inline Result Write::write_fmt(const Arguments& args) {
  if (const ArgumentV1* a = args.lone_argument()) {
    Formatter f(*this);
    return a->formatter(a->value, f);
  }
  return write(*this, args);
}

// ---------------------------------------------------------------- traits

template <class T>
struct Display {};
template <class T>
struct Debug {};
template <class T>
struct LowerHex {};
template <class T>
struct UpperHex {};
template <class T>
struct Octal {};
template <class T>
struct Binary {};
template <class T>
struct LowerExp {};
template <class T>
struct UpperExp {};
template <class T>
struct Pointer {};

/// Whether `T` implements the formatting trait `Trait`.
template <class T, template <class> class Trait>
concept Implements = requires(const ::std::remove_cvref_t<T>& v, Formatter& f) {
  { Trait<::std::remove_cvref_t<T>>::fmt(v, f) } -> ::std::same_as<Result>;
};

/// The type-erased formatting function of trait `Trait` for `T`.
template <template <class> class Trait, class T>
Result format_erased(const void* value, Formatter& f) {
  return Trait<T>::fmt(*static_cast<const T*>(value), f);
}

/// An argument formatted with `Trait`.
template <template <class> class Trait, class T>
ArgumentV1 argument(const T& value) {
  using V = ::std::remove_cvref_t<T>;
  static_assert(Implements<V, Trait>, "the type does not implement the requested formatting trait");
  return {static_cast<const void*>(&value), &format_erased<Trait, V>};
}

// ------------------------------------------------------- basic values

template <>
struct Display<Str> {
  static Result fmt(const Str& s, Formatter& f) { return f.pad(s); }
};
/// String `Debug`: quoted and escaped.
template <>
struct Debug<Str> {
  static Result fmt(const Str& s, Formatter& f);
};
template <usize N>
struct Display<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return f.pad(Str(s)); }
};
template <usize N>
struct Debug<char[N]> {
  static Result fmt(const char (&s)[N], Formatter& f) { return Debug<Str>::fmt(Str(s), f); }
};

template <>
struct Display<char32_t> {
  static Result fmt(const char32_t& c, Formatter& f);
};
/// Character `Debug`: single-quoted and escaped.
template <>
struct Debug<char32_t> {
  static Result fmt(const char32_t& c, Formatter& f);
};

template <>
struct Display<bool> {
  static Result fmt(const bool& b, Formatter& f) { return f.pad(b ? Str("true") : Str("false")); }
};
template <>
struct Debug<bool> : Display<bool> {};

template <>
struct Display<Arguments> {
  static Result fmt(const Arguments& a, Formatter& f) { return write(*f.buf_, a); }
};
template <>
struct Debug<Arguments> : Display<Arguments> {};

template <>
struct Display<Error> {
  static Result fmt(const Error&, Formatter& f) { return f.pad(Error::description()); }
};
template <>
struct Debug<Error> {
  static Result fmt(const Error&, Formatter& f) { return f.write_str("Error"); }
};
template <>
struct Debug<Alignment> {
  static Result fmt(const Alignment& a, Formatter& f);
};
template <>
struct Debug<Unit> {
  static Result fmt(const Unit&, Formatter& f) { return f.pad("()"); }
};

/// Pointer formatting: "0x" and lower-case hexadecimal; with the alternate
/// flag zero-padded to 18 characters.
Result pointer_fmt_inner(usize addr, Formatter& f);

template <class T>
struct Pointer<T*> {
  static Result fmt(T* const& p, Formatter& f) {
    return pointer_fmt_inner(reinterpret_cast<usize>(p), f);
  }
};
template <class T>
struct Debug<T*> : Pointer<T*> {};
template <>
struct Debug<decltype(nullptr)> {
  static Result fmt(const decltype(nullptr)&, Formatter& f) { return pointer_fmt_inner(0, f); }
};

}  // namespace kelm::core::fmt

namespace kelm::core::result {
template <class E>
Result<Unit, fmt::Error> erased_debug(const void* value, fmt::Formatter& f) {
  if constexpr (fmt::Implements<E, fmt::Debug>) {
    return fmt::Debug<E>::fmt(*static_cast<const E*>(value), f);
  } else {
    return f.write_str("<no Debug>");
  }
}
}  // namespace kelm::core::result

// Integers are formatted wherever the engine is visible.
#include "core/src/fmt/num.hpp"
#include "core/src/fmt/float.hpp"

#include "core/src/cycle/leave.hpp"
