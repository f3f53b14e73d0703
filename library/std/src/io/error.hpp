// `io::Error`: the error of every operation that touches the operating
// system, and `io::Result<T>`.
//
// An error is one of three forms, kept in two machine words: an OS error
// number (`from_raw_os_error`, `last_os_error`), a bare kind (converted from
// an `ErrorKind`), or a kind with a boxed error object (`new_`), which is the
// only form that allocates.  The text of an OS error is looked up only when
// the error is displayed.
//
//   io::Result<usize> n = fd.read(buf);
//   if (n.is_err() && n.error().kind() == io::ErrorKind::Interrupted) ...
//   return Err(io::Error::new_(io::ErrorKind::InvalidInput, "bad name"));
#pragma once

#include <utility>

#include "alloc/src/boxed.hpp"
#include "alloc/src/string.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "core/src/result.hpp"
#include "std/src/error.hpp"

namespace kelm::std::io {

/// What kind of failure an error is; `as_str` gives its text.
enum class ErrorKind : u8 {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Other,
  UnexpectedEof,
};

/// The text of a kind ("entity not found", ...), used by `Display`.
Str as_str(ErrorKind kind);
/// The variant's name ("NotFound", ...), used by `Debug`.
Str variant_name(ErrorKind kind);

class Error {
 public:
  /// The bare-kind form.
  Error(ErrorKind kind) : tag_(Tag::Simple) { p_.kind = kind; }  // NOLINT: implicit, as a conversion
  /// The OS-error form for `code` (an `errno` value).
  static Error from_raw_os_error(i32 code) { return Error(code); }
  /// The OS-error form for the calling thread's `errno`, read at once.
  static Error last_os_error();
  /// The boxed form: `kind` with an error object made from `error` (a text
  /// becomes the private string error; see `error::box_error`).
  template <class E>
  static Error new_(ErrorKind kind, E&& error) {
    return _new(kind, ::kelm::std::error::box_error(::std::forward<E>(error)));
  }
  /// As `new_` with an error object already boxed; allocates the record.
  static Error _new(ErrorKind kind, Box<::kelm::std::error::Error> error);

  Error(Error&& o) noexcept : tag_(o.tag_), p_(o.p_) { o.tag_ = Tag::Simple; }
  Error& operator=(Error&& o) noexcept {
    if (this != &o) {
      Error old(::std::move(*this));
      tag_ = o.tag_;
      p_ = o.p_;
      o.tag_ = Tag::Simple;
    }
    return *this;
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (tag_ == Tag::Custom) drop_custom();
  }

  /// The error's kind: decoded from the code, the bare kind, or the kind
  /// stored with the object.
  ErrorKind kind() const;
  /// The OS error code of the OS-error form; none for the other forms.
  Option<i32> raw_os_error() const {
    if (tag_ == Tag::Os) return Some(p_.code);
    return None;
  }
  /// The inner error object of the boxed form; none otherwise.
  const ::kelm::std::error::Error* get_ref() const;
  ::kelm::std::error::Error* get_mut();
  /// Frees the record and gives back the inner object of the boxed form;
  /// none (and nothing freed) otherwise.
  Option<Box<::kelm::std::error::Error>> into_inner() &&;

  /// The inner object's description for the boxed form, the kind's text otherwise.
  Str description() const;
  /// The inner object's own source for the boxed form; none otherwise.
  const ::kelm::std::error::Error* source() const;

  ::kelm::core::fmt::Result display(::kelm::core::fmt::Formatter& f) const;
  ::kelm::core::fmt::Result debug(::kelm::core::fmt::Formatter& f) const;

 private:
  enum class Tag : u8 { Os, Simple, Custom };
  struct Custom;

  explicit Error(i32 code) : tag_(Tag::Os) { p_.code = code; }
  void drop_custom();

  // The payload of the form named by `tag_`.  A moved-from error is a bare
  // kind, so its destructor frees nothing.
  union Payload {
    i32 code;
    ErrorKind kind;
    Custom* custom;
  };
  Tag tag_;
  Payload p_;
};

static_assert(sizeof(Error) == 2 * sizeof(void*));

template <class T>
using Result = ::kelm::core::result::Result<T, Error>;

}  // namespace kelm::std::io

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::io::ErrorKind> {
  static Result fmt(::kelm::std::io::ErrorKind k, Formatter& f);
};
template <>
struct Display<::kelm::std::io::Error> {
  static Result fmt(const ::kelm::std::io::Error& e, Formatter& f) { return e.display(f); }
};
template <>
struct Debug<::kelm::std::io::Error> {
  static Result fmt(const ::kelm::std::io::Error& e, Formatter& f) { return e.debug(f); }
};
}  // namespace kelm::core::fmt
