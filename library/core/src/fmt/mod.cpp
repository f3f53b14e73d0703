#include "core/src/fmt/mod.hpp"

#include <cstring>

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

/// Collects the pieces of one padded value (fill, sign, prefix, the text
/// itself, fill) so that the sink gets them in one `write_str` instead of
/// one call per fill character and per piece: every sink call is a virtual
/// call, and for a string sink a capacity check, which cost more than the
/// copy.  The bytes and their order are exactly those of writing each piece
/// in turn; a piece that does not fit sends what is collected first and
/// goes out on its own, so no piece and no character is ever split.  The
/// first sink error is returned and nothing is written after it.
class Staged {
 public:
  explicit Staged(Write& out) : out_(out) {}

  Result put(const char* p, usize n) {
    if (n > CAP - len_) {
      KELM_TRY(flush());
      if (n > CAP) return out_.write_str(Str::from_utf8_unchecked(p, n));
    }
    ::std::memcpy(buf_ + len_, p, n);
    len_ += n;
    return Ok();
  }
  Result put(Str s) { return put(s.data(), s.len()); }

  /// `count` copies of `fill`.
  Result put_fill(char32_t fill, usize count) {
    if (count == 0) return Ok();
    char enc[4];
    const usize w = char_::encode_utf8(fill, reinterpret_cast<u8*>(enc));
    while (count > 0) {
      if (CAP - len_ < w) KELM_TRY(flush());
      usize k = (CAP - len_) / w;
      if (k > count) k = count;
      if (w == 1) {
        ::std::memset(buf_ + len_, enc[0], k);
      } else {
        for (usize i = 0; i < k; ++i) ::std::memcpy(buf_ + len_ + i * w, enc, w);
      }
      len_ += k * w;
      count -= k;
    }
    return Ok();
  }

  Result flush() {
    if (len_ == 0) return Ok();
    const usize n = len_;
    len_ = 0;
    return out_.write_str(Str::from_utf8_unchecked(buf_, n));
  }

 private:
  // Room for a 128-digit binary value; wider values and long texts go out
  // in more than one write.
  static constexpr usize CAP = 160;
  Write& out_;
  char buf_[CAP];
  usize len_ = 0;
};

/// `count` fill characters before or after a value, in runs of one write.
Result write_fill(Write& out, char32_t fill, usize count) {
  if (count == 0) return Ok();
  Staged st(out);
  KELM_TRY(st.put_fill(fill, count));
  return st.flush();
}

/// The fill owed before and after a value of `padding` missing characters.
struct Split {
  usize pre, post;
};
Split split_padding(rt::Alignment align, rt::Alignment default_align, usize padding) {
  switch (align == rt::Alignment::Unknown ? default_align : align) {
    case rt::Alignment::Left:
      return {0, padding};
    case rt::Alignment::Center:
      return {padding / 2, (padding + 1) / 2};
    default:
      return {padding, 0};
  }
}

/// The driver behind `write`.
[[gnu::always_inline]] inline Result write_impl(Write& out, const Arguments& args);

}  // namespace

Str Error::description() { return "an error occurred when formatting an argument"; }

Result Write::write_char(char32_t c) {
  char buf[4];
  usize n = char_::encode_utf8(c, reinterpret_cast<u8*>(buf));
  return write_str(Str::from_utf8_unchecked(buf, n));
}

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

namespace {

inline Result write_impl(Write& out, const Arguments& args) {
  Formatter f(out);
  usize idx = 0;
  const Str* pieces = args.pieces.as_ptr();
  usize npieces = args.pieces.len();
  if (args.fmt.is_none()) {
    usize n = npieces < args.args.len() ? npieces : args.args.len();
    const ArgumentV1* a = args.args.as_ptr();
    for (; idx < n; ++idx) {
      // An empty piece (the one before a leading or doubled placeholder)
      // writes no text, so it costs no call into the sink.
      if (!pieces[idx].is_empty() && out.write_str(pieces[idx]).is_err()) return Err(Error{});
      if (a[idx].formatter(a[idx].value, f).is_err()) return Err(Error{});
    }
  } else {
    Slice<const FormatSpec> specs = *args.fmt;
    usize n = npieces < specs.len() ? npieces : specs.len();
    for (; idx < n; ++idx) {
      if (!pieces[idx].is_empty() && out.write_str(pieces[idx]).is_err()) return Err(Error{});
      if (run(f, specs.as_ptr()[idx], args.args).is_err()) return Err(Error{});
    }
  }
  if (idx < npieces && !pieces[idx].is_empty()) {
    if (out.write_str(pieces[idx]).is_err()) return Err(Error{});
  }
  return Ok();
}

}  // namespace

Result write(Write& out, const Arguments& args) { return write_impl(out, args); }


Result PostPadding::write(Formatter& f) const { return write_fill(*f.buf_, fill, padding); }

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
  Split sp = split_padding(align_, default_align, padding);
  KELM_TRY(write_fill(*buf_, fill_, sp.pre));
  return Ok(PostPadding{fill_, sp.post});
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
  Split sp = split_padding(align_, rt::Alignment::Left, width - chars);
  Staged st(*buf_);
  KELM_TRY(st.put_fill(fill_, sp.pre));
  KELM_TRY(st.put(s));
  KELM_TRY(st.put_fill(fill_, sp.post));
  return st.flush();
}

Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  usize width = digits.len();
  char sign = 0;
  if (!is_nonnegative) {
    sign = '-';
    ++width;
  } else if (sign_plus()) {
    sign = '+';
    ++width;
  }
  Str used_prefix;
  if (alternate()) {
    width += prefix.char_count();
    used_prefix = prefix;
  }
  // Sign, prefix, digits and any fill are staged into one sink write.  The
  // zero flag pads with '0' between the prefix and the digits, all before
  // (whatever the alignment); otherwise the fill goes around the whole.
  // Neither case changes the formatter's fill or alignment, so there is
  // nothing to restore.
  Split sp{0, 0};
  bool zero_pad = false;
  if (width_.is_some() && width < *width_) {
    zero_pad = sign_aware_zero_pad();
    sp = zero_pad ? Split{*width_ - width, 0} : split_padding(align_, rt::Alignment::Right, *width_ - width);
  } else if (sign == 0 && used_prefix.is_empty()) {
    return buf_->write_str(digits);
  }
  Staged st(*buf_);
  if (!zero_pad) KELM_TRY(st.put_fill(fill_, sp.pre));
  if (sign != 0) KELM_TRY(st.put(&sign, 1));
  KELM_TRY(st.put(used_prefix));
  if (zero_pad) KELM_TRY(st.put_fill(U'0', sp.pre));
  KELM_TRY(st.put(digits));
  KELM_TRY(st.put_fill(fill_, sp.post));
  return st.flush();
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
