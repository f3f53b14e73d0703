// The I/O error: its three forms, kinds and texts, and the errno tables.
#include "support/panic.hpp"
#include "std/src/io/error.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "alloc/src/fmt.hpp"
#include "core/src/num/mod.hpp"
#include "std/src/sys/unix/mod.hpp"
#include "std/src/sys/unix/os.hpp"

using kelm::Box;
using kelm::i16;
using kelm::i32;
using kelm::i64;
using kelm::i8;
using kelm::isize;
using kelm::Str;
using kelm::usize;
namespace io = kelm::std::io;
namespace error = kelm::std::error;
namespace unix = kelm::std::sys::unix;

namespace {

// Copies by pointer and length, so the result doesn't depend on the formatted string having a
// terminator, and gtest can compare and print it as a std::string.
std::string display(const io::Error& e) {
  auto s = KELM_FORMAT("{}", e);
  return std::string(s.data(), s.len());
}
std::string debug(const io::Error& e) {
  auto s = KELM_FORMAT("{:?}", e);
  return std::string(s.data(), s.len());
}
// Relies on the GNU strerror_r, which returns the text's address. That address may be a static
// string instead of `buf`, so the return value must be used, and it is copied before `buf` goes
// out of scope.
std::string strerror_text(int code) {
  char buf[128];
  return std::string(strerror_r(code, buf, sizeof buf));
}

TEST(ErrorKind, EveryKindHasItsTextAndName) {
  struct Case {
    io::ErrorKind kind;
    const char* text;
    const char* name;
  };
  // The table is written by hand, so a kind added to the enum is tested only once it gets a row
  // here.
  const Case cases[] = {
      {io::ErrorKind::NotFound, "entity not found", "NotFound"},
      {io::ErrorKind::PermissionDenied, "permission denied", "PermissionDenied"},
      {io::ErrorKind::ConnectionRefused, "connection refused", "ConnectionRefused"},
      {io::ErrorKind::ConnectionReset, "connection reset", "ConnectionReset"},
      {io::ErrorKind::ConnectionAborted, "connection aborted", "ConnectionAborted"},
      {io::ErrorKind::NotConnected, "not connected", "NotConnected"},
      {io::ErrorKind::AddrInUse, "address in use", "AddrInUse"},
      {io::ErrorKind::AddrNotAvailable, "address not available", "AddrNotAvailable"},
      {io::ErrorKind::BrokenPipe, "broken pipe", "BrokenPipe"},
      {io::ErrorKind::AlreadyExists, "entity already exists", "AlreadyExists"},
      {io::ErrorKind::WouldBlock, "operation would block", "WouldBlock"},
      {io::ErrorKind::InvalidInput, "invalid input parameter", "InvalidInput"},
      {io::ErrorKind::InvalidData, "invalid data", "InvalidData"},
      {io::ErrorKind::TimedOut, "timed out", "TimedOut"},
      {io::ErrorKind::WriteZero, "write zero", "WriteZero"},
      {io::ErrorKind::Interrupted, "operation interrupted", "Interrupted"},
      {io::ErrorKind::Other, "other os error", "Other"},
      {io::ErrorKind::UnexpectedEof, "unexpected end of file", "UnexpectedEof"},
  };
  for (const Case& c : cases) {
    io::Error e(c.kind);
    EXPECT_EQ(display(e), c.text);
    // The debug form wraps the variant name, as in Kind(NotFound), while display gives the bare
    // text.
    EXPECT_EQ(debug(e), std::string("Kind(") + c.name + ")");
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_TRUE(e.raw_os_error().is_none());
    EXPECT_EQ(e.get_ref(), nullptr);
    EXPECT_EQ(std::string(e.description().data(), e.description().len()), c.text);
  }
}

TEST(Error, OsFormShowsTextCodeAndKind) {
  io::Error e = io::Error::from_raw_os_error(ENOENT);
  EXPECT_EQ(display(e), strerror_text(ENOENT) + " (os error " + std::to_string(ENOENT) + ")");
  // Pins the literal text as well. The line above takes its expectation from strerror_r and so
  // would follow a change in the C library's wording.
  EXPECT_EQ(display(e), "No such file or directory (os error 2)");
  EXPECT_EQ(debug(e), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(e.kind(), io::ErrorKind::NotFound);
  EXPECT_EQ(e.raw_os_error(), kelm::Some(ENOENT));

  // A code that is no known errno still keeps its number and takes whatever text strerror_r makes
  // for it; only the kind falls back to Other.
  io::Error unknown = io::Error::from_raw_os_error(9999);
  EXPECT_EQ(display(unknown), strerror_text(9999) + " (os error 9999)");
  EXPECT_EQ(unknown.kind(), io::ErrorKind::Other);
}

TEST(Error, LastOsErrorReadsErrno) {
  // Must stay directly before last_os_error(), because a library call in between could overwrite
  // errno.
  errno = EACCES;
  io::Error e = io::Error::last_os_error();
  EXPECT_EQ(e.raw_os_error(), kelm::Some(EACCES));
  EXPECT_EQ(e.kind(), io::ErrorKind::PermissionDenied);
}

TEST(Error, CustomFormCarriesItsMessage) {
  io::Error e = io::Error::new_(io::ErrorKind::Other, "oh no");
  EXPECT_EQ(display(e), "oh no");
  EXPECT_EQ(debug(e), "Custom { kind: Other, error: \"oh no\" }");
  EXPECT_EQ(e.kind(), io::ErrorKind::Other);
  EXPECT_TRUE(e.raw_os_error().is_none());
  ASSERT_NE(e.get_ref(), nullptr);
  // A plain string message is stored as a StringError object, so it can be reached by type just
  // like an error object passed in by the caller.
  EXPECT_TRUE(e.get_ref()->is<error::StringError>());
  EXPECT_EQ(e.description(), Str("oh no"));

  auto inner = std::move(e).into_inner();
  ASSERT_TRUE(inner.is_some());
  // The first star opens the option and the second the box, so the error object itself is
  // formatted. It has outlived `e`, which handed over ownership.
  auto text = KELM_FORMAT("{}", **inner);
  EXPECT_EQ(text.as_str(), Str("oh no"));
  // The error that gave up its object is an ordinary kind now and frees nothing twice.
  EXPECT_TRUE(std::move(io::Error(io::ErrorKind::Other)).into_inner().is_none());
}

TEST(Error, CustomFormWithPaddedMessageAndTypedObject) {
  io::Error padded = io::Error::new_(io::ErrorKind::InvalidInput, kelm::String::from("bad"));
  // The width must reach the message through the wrapping error: "bad" has 3 characters, so right
  // alignment to 5 puts two spaces in front.
  auto s = KELM_FORMAT("[{:>5}]", padded);
  EXPECT_EQ(s.as_str(), Str("[  bad]"));

  // 300 is above 255, the largest u8, so parsing yields a real typed error to wrap.
  auto parse = kelm::core::num::from_str_radix<kelm::u8>("300", 10);
  ASSERT_TRUE(parse.is_err());
  io::Error typed = io::Error::new_(io::ErrorKind::InvalidData, parse.unwrap_err());
  EXPECT_EQ(display(typed), "number too large to fit in target type");
  // The object keeps its concrete type inside the io::Error, so a caller can recover the
  // ParseIntError and not just its text.
  const auto* found = typed.get_ref()->downcast_ref<kelm::core::num::ParseIntError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(typed.description(), Str("number too large to fit in target type"));
}

TEST(Error, MovesLeaveAnEmptyKindBehind) {
  io::Error a = io::Error::new_(io::ErrorKind::Other, "moved");
  io::Error b = std::move(a);
  EXPECT_EQ(display(b), "moved");
  // Assigns into an object that has already been moved from, which must accept a new value. The
  // message has now travelled from `a` to `b` and back.
  a = std::move(b);
  EXPECT_EQ(display(a), "moved");
  a = io::Error::from_raw_os_error(EPIPE);  // frees the custom record
  EXPECT_EQ(a.kind(), io::ErrorKind::BrokenPipe);
  // A form or field that makes the error larger than 16 bytes stops the build here.
  static_assert(sizeof(io::Error) == 16);
}

// A two-level error for the chain of sources.
class Outer final : public error::Error {
 public:
  // Borrows `inner` without owning it, so the pointed-to error must outlive this one. The test
  // below declares its errors innermost first, so they are destroyed in the safe order.
  explicit Outer(const error::Error* inner) : inner_(inner) {}
  kelm::core::fmt::Result display(kelm::core::fmt::Formatter& f) const override { return f.write_str("outer"); }
  kelm::core::fmt::Result debug(kelm::core::fmt::Formatter& f) const override { return f.write_str("Outer"); }
  kelm::TypeId type_id() const override { return kelm::TypeId::of<Outer>(); }
  const error::Error* source() const override { return inner_; }

 private:
  const error::Error* inner_;
};

TEST(ErrorTrait, ChainWalksSources) {
  error::StringError inner(kelm::String::from("inner"));
  Outer middle(&inner);
  Outer top(&middle);
  std::vector<std::string> seen;
  // The chain yields its starting error first and then follows source() until it returns null:
  // `top`, `middle`, `inner`.
  for (const error::Error& e : error::Chain(top)) {
    auto s = KELM_FORMAT("{}", e);
    seen.emplace_back(s.data(), s.len());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "outer", "inner"}));
  // Outer overrides only source(), so this checks that the inherited cause() gives the same
  // answer.
  EXPECT_EQ(top.cause(), &middle);

  // source() on the custom form looks through the wrapped object: it returns that object's own
  // source, `inner`, and not the Outer. A bare kind wraps nothing, so its source is null.
  io::Error wrapped = io::Error::new_(io::ErrorKind::Other, Outer(&inner));
  EXPECT_EQ(wrapped.source(), &inner);
  EXPECT_EQ(io::Error(io::ErrorKind::Other).source(), nullptr);
}

TEST(DecodeErrorKind, MapsSymbolicNames) {
  struct Case {
    int code;
    io::ErrorKind kind;
  };
  // EAGAIN and EWOULDBLOCK are the same number on Linux, so their two rows agree there. The last
  // four rows cover the fallback to Other, both for real errnos without a kind of their own and
  // for 0 and -1, which are no errnos.
  const Case cases[] = {
      {EPERM, io::ErrorKind::PermissionDenied},    {EACCES, io::ErrorKind::PermissionDenied},
      {ENOENT, io::ErrorKind::NotFound},           {EINTR, io::ErrorKind::Interrupted},
      {EEXIST, io::ErrorKind::AlreadyExists},      {EINVAL, io::ErrorKind::InvalidInput},
      {EPIPE, io::ErrorKind::BrokenPipe},          {EAGAIN, io::ErrorKind::WouldBlock},
      {EWOULDBLOCK, io::ErrorKind::WouldBlock},    {EADDRINUSE, io::ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, io::ErrorKind::AddrNotAvailable}, {ECONNABORTED, io::ErrorKind::ConnectionAborted},
      {ECONNRESET, io::ErrorKind::ConnectionReset}, {ENOTCONN, io::ErrorKind::NotConnected},
      {ETIMEDOUT, io::ErrorKind::TimedOut},        {ECONNREFUSED, io::ErrorKind::ConnectionRefused},
      {EIO, io::ErrorKind::Other},                 {ENOSPC, io::ErrorKind::Other},
      {0, io::ErrorKind::Other},                   {-1, io::ErrorKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(unix::decode_error_kind(c.code), c.kind) << c.code;
}

TEST(ErrorString, AgreesWithStrerrorForEveryErrno) {
  // Unassigned numbers within the range need no special case, since both sides are asked about the
  // same code. Each code gets its own message on failure.
  for (int code = 1; code <= 133; ++code) {
    auto s = unix::os::error_string(code);
    EXPECT_EQ(std::string(s.data(), s.len()), strerror_text(code)) << code;
  }
}

TEST(Cvt, MinusOneOfEveryWidthIsTheLastOsError) {
  // Set once for all five widths, so the checks also depend on cvt leaving errno as it found it.
  errno = EBADF;
  EXPECT_EQ(unix::cvt(i8(-1)).unwrap_err().raw_os_error(), kelm::Some(EBADF));
  EXPECT_EQ(unix::cvt(i16(-1)).unwrap_err().raw_os_error(), kelm::Some(EBADF));
  EXPECT_EQ(unix::cvt(i32(-1)).unwrap_err().raw_os_error(), kelm::Some(EBADF));
  EXPECT_EQ(unix::cvt(i64(-1)).unwrap_err().raw_os_error(), kelm::Some(EBADF));
  EXPECT_EQ(unix::cvt(isize(-1)).unwrap_err().raw_os_error(), kelm::Some(EBADF));
  // Only -1 signals failure; other negative values are passed through as results, even though
  // errno still holds EBADF.
  EXPECT_EQ(unix::cvt(i32(-2)).unwrap(), -2);
  EXPECT_EQ(unix::cvt(i64(7)).unwrap(), 7);
}

TEST(Cvt, RetryRepeatsOnlyInterruptedCalls) {
  int calls = 0;
  // The first two calls fail with EINTR and are repeated, and the third returns 42, hence three
  // calls. errno is still EINTR at that point, so success has to be judged by the return value and
  // not by errno.
  auto r = unix::cvt_r([&] {
    ++calls;
    if (calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return 42;
  });
  EXPECT_EQ(r.unwrap(), 42);
  EXPECT_EQ(calls, 3);

  // The lambdas capture the counter by reference, so it is reset before the second run.
  calls = 0;
  auto failed = unix::cvt_r([&] {
    ++calls;
    // Call 1 fails with EINTR and is retried; call 2 fails with EIO, which must end the loop and
    // be the error returned. This lambda never succeeds, so a loop that retried every error would
    // hang here.
    errno = calls == 1 ? EINTR : EIO;
    return -1;
  });
  EXPECT_EQ(failed.unwrap_err().raw_os_error(), kelm::Some(EIO));
  EXPECT_EQ(calls, 2);
}

}  // namespace
