/*
 * Implements the three forms of an I/O error behind one tag that says which member of the payload
 * union is valid. The OS form keeps just the number and decodes kind and text when asked. The bare
 * form reads its text from a table. The boxed form owns a heap record and forwards description,
 * source and display to the object inside. Creating that record, moving the object out and freeing
 * it must keep tag and pointer in step.
 */
#include "std/src/io/error.hpp"

#include "core/src/fmt/builders.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"

namespace kelm::std::io {

// Heap record of the boxed form, owned by the one `Error` whose tag is `Custom`.
struct Error::Custom {
  ErrorKind kind;
  Box<::kelm::std::error::Error> error;
};

namespace {

struct KindText {
  Str text;
  Str name;
};

// Indexed by the numeric value of `ErrorKind`, so the rows must keep the enum's order.
constexpr KindText KINDS[] = {
    {"entity not found", "NotFound"},
    {"permission denied", "PermissionDenied"},
    {"connection refused", "ConnectionRefused"},
    {"connection reset", "ConnectionReset"},
    {"connection aborted", "ConnectionAborted"},
    {"not connected", "NotConnected"},
    {"address in use", "AddrInUse"},
    {"address not available", "AddrNotAvailable"},
    {"broken pipe", "BrokenPipe"},
    {"entity already exists", "AlreadyExists"},
    {"operation would block", "WouldBlock"},
    {"invalid input parameter", "InvalidInput"},
    {"invalid data", "InvalidData"},
    {"timed out", "TimedOut"},
    {"write zero", "WriteZero"},
    {"operation interrupted", "Interrupted"},
    {"other os error", "Other"},
    {"unexpected end of file", "UnexpectedEof"},
};
// Catches a missing or extra row (`UnexpectedEof` is 17, so 18 are required), but not two rows
// swapped.
static_assert(sizeof KINDS / sizeof KINDS[0] == static_cast<usize>(ErrorKind::UnexpectedEof) + 1);

}  // namespace

Str as_str(ErrorKind kind) { return KINDS[static_cast<u8>(kind)].text; }
Str variant_name(ErrorKind kind) { return KINDS[static_cast<u8>(kind)].name; }

Error Error::last_os_error() { return Error(::kelm::std::sys::unix::os::errno_()); }

Error Error::_new(ErrorKind kind, Box<::kelm::std::error::Error> error) {
  Error e(kind);
  e.p_.custom = Box<Custom>::make(Custom{kind, ::std::move(error)}).into_raw();
  // Set only once the pointer is stored, as the destructor frees `p_.custom` whenever it sees this
  // tag.
  e.tag_ = Tag::Custom;
  return e;
}

void Error::drop_custom() {
  Custom* c = p_.custom;
  // From here on the destructor finds a bare kind and does not free the record a second time.
  tag_ = Tag::Simple;
  c->~Custom();
  __kelm_dealloc(c, sizeof(Custom), alignof(Custom));
}

ErrorKind Error::kind() const {
  switch (tag_) {
    case Tag::Os:
      return ::kelm::std::sys::unix::decode_error_kind(p_.code);
    case Tag::Simple:
      return p_.kind;
    case Tag::Custom:
      break;
  }
  return p_.custom->kind;
}

const ::kelm::std::error::Error* Error::get_ref() const {
  return tag_ == Tag::Custom ? p_.custom->error.get() : nullptr;
}
::kelm::std::error::Error* Error::get_mut() { return tag_ == Tag::Custom ? p_.custom->error.get() : nullptr; }

Option<Box<::kelm::std::error::Error>> Error::into_inner() && {
  if (tag_ != Tag::Custom) return None;
  // Taken out first, because `drop_custom` destroys the record together with the box still in it.
  Box<::kelm::std::error::Error> inner = ::std::move(p_.custom->error);
  drop_custom();
  return Some(::std::move(inner));
}

Str Error::description() const {
  if (tag_ == Tag::Custom) return p_.custom->error->description();
  // An OS error gives its decoded kind's text here, not the system message that `display` looks
  // up.
  return as_str(kind());
}

const ::kelm::std::error::Error* Error::source() const {
  return tag_ == Tag::Custom ? p_.custom->error->source() : nullptr;
}

::kelm::core::fmt::Result Error::display(::kelm::core::fmt::Formatter& f) const {
  switch (tag_) {
    case Tag::Os: {
      ::kelm::alloc::string::String detail = ::kelm::std::sys::unix::os::error_string(p_.code);
      KELM_TRY(f.write_str(detail.as_str()));
      KELM_TRY(f.write_str(" (os error "));
      KELM_TRY(::kelm::core::fmt::Display<i32>::fmt(p_.code, f));
      return f.write_str(")");
    }
    case Tag::Simple:
      return f.write_str(as_str(p_.kind));
    case Tag::Custom:
      break;
  }
  // The stored kind is left out here; `debug` prints it.
  return p_.custom->error->display(f);
}

namespace {
/// A kind printed as its bare variant name, for the struct forms.
struct KindName {
  ErrorKind kind;
};
}  // namespace

}  // namespace kelm::std::io

namespace kelm::core::fmt {
// Must precede `Error::debug`, which prints its `KindName` fields through it.
template <>
struct Debug<::kelm::std::io::KindName> {
  static Result fmt(const ::kelm::std::io::KindName& k, Formatter& f) {
    return Debug<::kelm::std::io::ErrorKind>::fmt(k.kind, f);
  }
};

Result Debug<::kelm::std::io::ErrorKind>::fmt(::kelm::std::io::ErrorKind k, Formatter& f) {
  return f.write_str(::kelm::std::io::variant_name(k));
}
}  // namespace kelm::core::fmt

namespace kelm::std::io {

::kelm::core::fmt::Result Error::debug(::kelm::core::fmt::Formatter& f) const {
  switch (tag_) {
    case Tag::Os: {
      ::kelm::alloc::string::String message = ::kelm::std::sys::unix::os::error_string(p_.code);
      return f.debug_struct("Os")
          .field("code", p_.code)
          .field("kind", KindName{kind()})
          .field("message", message.as_str())
          .finish();
    }
    case Tag::Simple:
      return f.debug_tuple("Kind").field(KindName{p_.kind}).finish();
    case Tag::Custom:
      break;
  }
  return f.debug_struct("Custom")
      .field("kind", KindName{p_.custom->kind})
      .field("error", *p_.custom->error)
      .finish();
}

}  // namespace kelm::std::io
