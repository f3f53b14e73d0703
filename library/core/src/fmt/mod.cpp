#include "core/src/fmt/mod.hpp"

#include "core/src/char/mod.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/panicking.hpp"

namespace kelm::core::fmt {

namespace {


/// A site in this module, named the way the library names its own sites
/// (the module path, not the build's path of the source file).
constexpr Location here(Location at = Location::caller()) {
  return Location::internal_constructor("library/core/src/fmt/mod", at.line(), at.column());
}

/// The argument at `i`; panics with the bounds message, which only
/// hand-built `Arguments` can reach.
[[gnu::always_inline]] inline const ArgumentV1& arg_at(Slice<const ArgumentV1> args, usize i, Location loc) {
  if (i >= args.len()) [[unlikely]]
    panicking::panic_bounds_check(i, args.len(), loc);
  return args.as_ptr()[i];
}

/// Reads a count of a spec: a literal, an argument built by `from_usize`, or absent.
[[gnu::always_inline]] inline Option<usize> get_count(const Count& cnt, Slice<const ArgumentV1> args) {
  switch (cnt.tag) {
    case Count::Tag::Is:
      return cnt.value;
    case Count::Tag::Param:
      return arg_at(args, cnt.value, here()).as_usize();
    case Count::Tag::Implied:
      break;
  }
  return None;
}

[[gnu::always_inline]] inline Result run(Formatter& f, const FormatSpec& spec, Slice<const ArgumentV1> args) {
  f.fill_ = spec.fill;
  f.align_ = spec.align;
  f.flags_ = spec.flags;
  f.width_ = get_count(spec.width, args);
  f.precision_ = get_count(spec.precision, args);
  const ArgumentV1& arg = arg_at(args, spec.position, here());
  return arg.formatter(arg.value, f);
}

}  // namespace

Str Error::description() { return "an error occurred when formatting an argument"; }

Result Write::write_char(char32_t c) {
  char buf[4];
  usize n = char_::encode_utf8(c, reinterpret_cast<u8*>(buf));
  return write_str(Str::from_utf8_unchecked(buf, n));
}

Result Write::write_fmt(const Arguments& args) { return write(*this, args); }

Result USIZE_MARKER(const void*, Formatter&) { return Ok(); }

usize Arguments::estimated_capacity(Location loc) const {
  usize pieces_length = 0;
  for (const Str& p : pieces) pieces_length += p.len();
  if (args.is_empty()) return pieces_length;
  if (pieces.is_empty()) panicking::panic_bounds_check(0, 0, loc);
  if (pieces.as_ptr()[0].is_empty() && pieces_length < 16) return 0;
  usize doubled;
  if (__builtin_mul_overflow(pieces_length, usize(2), &doubled)) return 0;
  return doubled;
}

Option<Str> Arguments::as_str() const {
  if (!args.is_empty()) return None;
  if (pieces.is_empty()) return Str();
  if (pieces.len() == 1) return pieces.as_ptr()[0];
  return None;
}

Result write(Write& out, const Arguments& args) {
  Formatter f(out);
  usize idx = 0;
  const Str* pieces = args.pieces.as_ptr();
  usize npieces = args.pieces.len();
  if (args.fmt.is_none()) {
    usize n = npieces < args.args.len() ? npieces : args.args.len();
    const ArgumentV1* a = args.args.as_ptr();
    for (; idx < n; ++idx) {
      if (out.write_str(pieces[idx]).is_err()) return Err(Error{});
      if (a[idx].formatter(a[idx].value, f).is_err()) return Err(Error{});
    }
  } else {
    Slice<const FormatSpec> specs = *args.fmt;
    usize n = npieces < specs.len() ? npieces : specs.len();
    for (; idx < n; ++idx) {
      if (out.write_str(pieces[idx]).is_err()) return Err(Error{});
      if (run(f, specs.as_ptr()[idx], args.args).is_err()) return Err(Error{});
    }
  }
  if (idx < npieces) {
    if (out.write_str(pieces[idx]).is_err()) return Err(Error{});
  }
  return Ok();
}

Result PostPadding::write(Formatter& f) const {
  for (usize i = 0; i < padding; ++i)
    if (f.buf_->write_char(fill).is_err()) return Err(Error{});
  return Ok();
}

Option<Alignment> Formatter::align() const {
  switch (align_) {
    case rt::Alignment::Left:
      return Alignment::Left;
    case rt::Alignment::Right:
      return Alignment::Right;
    case rt::Alignment::Center:
      return Alignment::Center;
    case rt::Alignment::Unknown:
      break;
  }
  return None;
}

result::Result<PostPadding, Error> Formatter::padding(usize padding, rt::Alignment default_align) {
  rt::Alignment align = align_ == rt::Alignment::Unknown ? default_align : align_;
  usize pre, post;
  switch (align) {
    case rt::Alignment::Left:
      pre = 0;
      post = padding;
      break;
    case rt::Alignment::Center:
      pre = padding / 2;
      post = (padding + 1) / 2;
      break;
    default:
      pre = padding;
      post = 0;
      break;
  }
  for (usize i = 0; i < pre; ++i)
    if (buf_->write_char(fill_).is_err()) return Err(Error{});
  return Ok(PostPadding{fill_, post});
}

Result Formatter::pad(Str s) {
  if (width_.is_none() && precision_.is_none()) return buf_->write_str(s);
  if (precision_.is_some()) {
    // Cut at the byte offset of character `precision`, if there are more.
    usize max = *precision_;
    usize chars = 0, i = 0;
    const char* p = s.data();
    for (; i < s.len(); ++i) {
      if (static_cast<signed char>(p[i]) >= -0x40) {
        if (chars == max) break;
        ++chars;
      }
    }
    s = s.slice_unchecked(0, i);
  }
  if (width_.is_none()) return buf_->write_str(s);
  usize width = *width_;
  usize chars = s.char_count();
  if (chars >= width) return buf_->write_str(s);
  auto post = KELM_TRY(padding(width - chars, rt::Alignment::Left));
  KELM_TRY(buf_->write_str(s));
  return post.write(*this);
}

namespace {
Result write_prefix(Formatter& f, Option<char32_t> sign, Option<Str> prefix) {
  if (sign.is_some()) KELM_TRY(f.buf_->write_char(*sign));
  if (prefix.is_some()) return f.buf_->write_str(*prefix);
  return Ok();
}
}  // namespace

Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  usize width = digits.len();
  Option<char32_t> sign = None;
  if (!is_nonnegative) {
    sign = U'-';
    ++width;
  } else if (sign_plus()) {
    sign = U'+';
    ++width;
  }
  Option<Str> used_prefix = None;
  if (alternate()) {
    width += prefix.char_count();
    used_prefix = prefix;
  }
  if (width_.is_none() || width >= *width_) {
    KELM_TRY(write_prefix(*this, sign, used_prefix));
    return buf_->write_str(digits);
  }
  usize min = *width_;
  if (sign_aware_zero_pad()) {
    char32_t old_fill = fill_;
    rt::Alignment old_align = align_;
    fill_ = U'0';
    align_ = rt::Alignment::Right;
    KELM_TRY(write_prefix(*this, sign, used_prefix));
    auto post = KELM_TRY(padding(min - width, rt::Alignment::Right));
    KELM_TRY(buf_->write_str(digits));
    KELM_TRY(post.write(*this));
    fill_ = old_fill;
    align_ = old_align;
    return Ok();
  }
  auto post = KELM_TRY(padding(min - width, rt::Alignment::Right));
  KELM_TRY(write_prefix(*this, sign, used_prefix));
  KELM_TRY(buf_->write_str(digits));
  return post.write(*this);
}

Result Formatter::write_formatted_parts(const ::kelm::core::num::fmt::Formatted& formatted) {
  static const char ZEROES[] = "0000000000000000000000000000000000000000000000000000000000000000";
  if (!formatted.sign.is_empty()) KELM_TRY(buf_->write_str(formatted.sign));
  for (const ::kelm::core::num::fmt::Part& part : formatted.parts) {
    switch (part.kind) {
      case ::kelm::core::num::fmt::Part::Kind::Zero: {
        usize n = part.zeros;
        while (n > 64) {
          KELM_TRY(buf_->write_str(Str::from_utf8_unchecked(ZEROES, 64)));
          n -= 64;
        }
        if (n > 0) KELM_TRY(buf_->write_str(Str::from_utf8_unchecked(ZEROES, n)));
        break;
      }
      case ::kelm::core::num::fmt::Part::Kind::Num: {
        char s[5];
        usize len = part.len();
        u16 v = part.num;
        for (usize i = len; i > 0; --i) {
          s[i - 1] = static_cast<char>('0' + v % 10);
          v /= 10;
        }
        KELM_TRY(buf_->write_str(Str::from_utf8_unchecked(s, len)));
        break;
      }
      case ::kelm::core::num::fmt::Part::Kind::Copy:
        KELM_TRY(buf_->write_str(Str::from_utf8_unchecked(part.bytes.as_ptr(), part.bytes.len())));
        break;
    }
  }
  return Ok();
}

Result Formatter::pad_formatted_parts(const ::kelm::core::num::fmt::Formatted& formatted) {
  if (width_.is_none()) return write_formatted_parts(formatted);
  usize width = *width_;
  ::kelm::core::num::fmt::Formatted value = formatted;
  char32_t old_fill = fill_;
  rt::Alignment old_align = align_;
  if (sign_aware_zero_pad()) {
    KELM_TRY(buf_->write_str(value.sign));
    width = width > value.sign.len() ? width - value.sign.len() : 0;
    value.sign = Str();
    fill_ = U'0';
    align_ = rt::Alignment::Right;
  }
  usize len = value.len();
  Result ret = Ok();
  if (width <= len) {
    ret = write_formatted_parts(value);
  } else {
    auto post = KELM_TRY(padding(width - len, align_));
    KELM_TRY(write_formatted_parts(value));
    ret = post.write(*this);
  }
  fill_ = old_fill;
  align_ = old_align;
  return ret;
}

Result pointer_fmt_inner(usize addr, Formatter& f) {
  Option<usize> old_width = f.width_;
  u32 old_flags = f.flags_;
  if (f.alternate()) {
    f.flags_ |= flag_bit(FlagV1::SignAwareZeroPad);
    if (f.width_.is_none()) f.width_ = usize(2 + 2 * sizeof(usize));
  }
  f.flags_ |= flag_bit(FlagV1::Alternate);
  char buf[16];
  usize i = sizeof(buf);
  do {
    u8 d = addr & 0xF;
    buf[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    addr >>= 4;
  } while (addr != 0);
  Result ret = f.pad_integral(true, "0x", Str::from_utf8_unchecked(buf + i, sizeof(buf) - i));
  f.width_ = old_width;
  f.flags_ = old_flags;
  return ret;
}

Result Display<char32_t>::fmt(const char32_t& c, Formatter& f) {
  if (f.width_.is_none() && f.precision_.is_none()) return f.buf_->write_char(c);
  char buf[4];
  usize n = char_::encode_utf8(c, reinterpret_cast<u8*>(buf));
  return f.pad(Str::from_utf8_unchecked(buf, n));
}

Result Debug<Alignment>::fmt(const Alignment& a, Formatter& f) {
  switch (a) {
    case Alignment::Left:
      return f.write_str("Left");
    case Alignment::Right:
      return f.write_str("Right");
    case Alignment::Center:
      return f.write_str("Center");
  }
  return Ok();
}

builders::DebugStruct Formatter::debug_struct(Str name) { return builders::DebugStruct(*this, name); }
builders::DebugTuple Formatter::debug_tuple(Str name) { return builders::DebugTuple(*this, name); }
builders::DebugList Formatter::debug_list() { return builders::DebugList(*this); }
builders::DebugSet Formatter::debug_set() { return builders::DebugSet(*this); }
builders::DebugMap Formatter::debug_map() { return builders::DebugMap(*this); }

}  // namespace kelm::core::fmt
