#include "alloc/src/fmt.hpp"

#include <cstring>

namespace kelm::alloc::fmt {

namespace {

/// The sink of an output not pre-sized (an estimated capacity of 0): the
/// text is gathered on the stack and moved into the string in one piece
/// (or in pieces of the buffer's size when it is longer), so that a short
/// message costs one allocation instead of one per doubling of the string.
/// The string receives the same text; only its growth steps are fewer.
class Gathered final : public core::fmt::Write {
 public:
  explicit Gathered(String& out) : out_(out) {}
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  core::fmt::Result write_str(Str s) override {
    if (s.len() > sizeof(buf_) - len_) [[unlikely]] {
      flush();
      if (s.len() > sizeof(buf_)) {
        out_.push_str(s);
        return Ok();
      }
    }
    ::std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return Ok();
  }
  core::fmt::Result write_char(char32_t c) override {
    if (c < 0x80 && len_ < sizeof(buf_)) {
      buf_[len_++] = static_cast<char>(c);
      return Ok();
    }
    return core::fmt::Write::write_char(c);
  }
  /// Moves what is gathered into the string.
  void flush() {
    if (len_ == 0) return;
    out_.push_str(Str::from_utf8_unchecked(buf_, len_));
    len_ = 0;
  }

 private:
  String& out_;
  char buf_[256];
  usize len_ = 0;
};

/// Renders `args` into `out` through a `Gathered` sink; out of line so that
/// the pre-sized path of `format` keeps a small frame.
[[gnu::noinline]] core::fmt::Result write_gathered(String& out, const core::fmt::Arguments& args) {
  Gathered w(out);
  core::fmt::Result r = core::fmt::write(w, args);
  w.flush();
  return r;
}

constexpr Str FAILED = "a formatting trait implementation returned an error";
constexpr Location AT = Location::internal_constructor("library/alloc/src/fmt", 577, 32);

}  // namespace

String format(const core::fmt::Arguments& args) {
  const usize capacity = args.estimated_capacity();
  String out = String::with_capacity(capacity);
  if (capacity == 0) {
    write_gathered(out, args).expect(FAILED, AT);
  } else {
    string::StringWriter w(out);
    core::fmt::write(w, args).expect(FAILED, AT);
  }
  return out;
}

}  // namespace kelm::alloc::fmt
