/*
 * Tests owned and borrowed C strings, whose rule is exactly one NUL, at the end. Constructors are
 * given bytes that keep or break that rule, and the errors must name the first bad position and,
 * where they took over a buffer, give it back. Other tests follow a buffer through raw pointers,
 * boxes and vectors, comparing addresses to show that it was not copied and capacities to show
 * that it has no spare room. The last one covers the conversion of OS strings, where a NUL becomes
 * an I/O error.
 */
#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/ffi/c_str.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kelm::Slice;
using kelm::String;
using kelm::u8;
using kelm::usize;
using kelm::Vec;
using kelm::std::ffi::CStr;
using kelm::std::ffi::CString;
using kelm::std::ffi::FromBytesWithNulErrorKind;
namespace test = kelm::test;

namespace {

std::string s(const String& x) { return std::string(x.data(), x.len()); }
// The view borrows the vector. A braced list passed here makes a temporary that lives until the
// end of the full expression, so such a view may be used within that expression but not stored.
Slice<const u8> b(const std::vector<u8>& v) { return Slice<const u8>(v.data(), v.size()); }
std::vector<u8> vec_of(Slice<const u8> s) { return std::vector<u8>(s.begin(), s.end()); }

TEST(CString, NewAppendsNulOrReportsTheFirstNul) {
  auto empty = CString::new_("");
  ASSERT_TRUE(empty.is_ok());
  EXPECT_EQ(vec_of(empty.value().as_bytes_with_nul()), std::vector<u8>{0});

  auto ab = CString::new_("ab");
  ASSERT_TRUE(ab.is_ok());
  EXPECT_STREQ(ab.value().as_ptr(), "ab");
  // Two bytes plus the NUL: the buffer has no spare room.
  EXPECT_EQ(std::move(ab).value().into_bytes_with_nul().capacity(), 3u);

  auto err = CString::new_(b({'a', 0, 'b', 0}));
  ASSERT_TRUE(err.is_err());
  // The input has NULs at 1 and 3, and the first one is reported.
  EXPECT_EQ(err.error().nul_position(), 1u);
  EXPECT_EQ(s(KELM_FORMAT("{}", err.error())), "nul byte found in provided data at position: 1");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", err.error())), "NulError(1, [97, 0, 98, 0])");
  EXPECT_EQ(kelm::std::ffi::NulError::description(), kelm::Str("nul byte found in data"));
  // The error owns the rejected bytes, so the caller gets the input back whole, including what
  // follows the first NUL.
  EXPECT_EQ(vec_of(std::move(err).error().into_vec().as_slice()), (std::vector<u8>{'a', 0, 'b', 0}));

  // An owned buffer with room for exactly the NUL is taken over in place.
  Vec<u8> v = Vec<u8>::with_capacity(3);
  v.extend_from_slice(b({'x', 'y'}));
  // Noted before the move, so that the check below can tell reuse of the block from a copy.
  // Capacity 3 holds "xy" and the NUL without growing.
  const u8* p = v.as_ptr();
  auto owned = CString::new_(std::move(v));
  ASSERT_TRUE(owned.is_ok());
  EXPECT_EQ(owned.value().as_bytes_with_nul().as_ptr(), p);
  EXPECT_STREQ(owned.value().as_ptr(), "xy");
  // Even a default string holds its terminator, so its length with the NUL is 1 and not 0.
  CString d;
  EXPECT_EQ(d.as_bytes_with_nul().len(), 1u);
}

// The first NUL must be the last byte. In a, b, NUL, NUL it stands at index 2 while the last index
// is 3, so it counts as interior although the input does end in a NUL. Empty input has no
// terminator at all and fails, while a single NUL is a valid empty string.
TEST(CStr, FromBytesWithNulChecksTheInvariant) {
  struct Case {
    std::vector<u8> in;
    bool ok;
    std::string display;
    std::string debug;
  };
  std::vector<Case> cases = {
      {{}, false, "data provided is not nul terminated", "FromBytesWithNulError { kind: NotNulTerminated }"},
      {{'a', 'b'}, false, "data provided is not nul terminated", "FromBytesWithNulError { kind: NotNulTerminated }"},
      {{'a', 'b', 0, 0}, false, "data provided contains an interior nul byte at byte pos 2",
       "FromBytesWithNulError { kind: InteriorNul(2) }"},
      {{'a', 'b', 0}, true, "", ""},
      {{0}, true, "", ""},
  };
  for (const Case& c : cases) {
    auto r = CStr::from_bytes_with_nul(b(c.in));
    ASSERT_EQ(r.is_ok(), c.ok) << c.display;
    if (c.ok) {
      EXPECT_EQ(r.value().to_bytes_with_nul().len(), c.in.size());
      continue;
    }
    EXPECT_EQ(s(KELM_FORMAT("{}", r.error())), c.display);
    EXPECT_EQ(s(KELM_FORMAT("{:?}", r.error())), c.debug);
  }
  // The description is a fixed text without the position, unlike the display form.
  EXPECT_EQ(CStr::from_bytes_with_nul(b({'a', 0, 'b', 0})).error().description(),
            kelm::Str("data provided contains an interior nul byte"));
}

TEST(CString, FromVecWithNulGivesTheBufferBack) {
  auto ok = CString::from_vec_with_nul(Vec<u8>::from({'h', 'i', 0}));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_STREQ(ok.value().as_ptr(), "hi");

  // Both faults return the vector: this one is inspected through the error, the unterminated one
  // below is moved out of it.
  auto interior = CString::from_vec_with_nul(Vec<u8>::from({'a', 0, 'b', 0}));
  ASSERT_TRUE(interior.is_err());
  EXPECT_EQ(s(KELM_FORMAT("{}", interior.error())), "data provided contains an interior nul byte at pos 1");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", interior.error())),
            "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }");
  EXPECT_EQ(interior.error().as_bytes().len(), 4u);

  auto unterminated = CString::from_vec_with_nul(Vec<u8>::from({'a'}));
  ASSERT_TRUE(unterminated.is_err());
  EXPECT_EQ(s(KELM_FORMAT("{}", unterminated.error())), "data provided is not nul terminated");
  EXPECT_EQ(vec_of(std::move(unterminated).error().into_bytes().as_slice()), std::vector<u8>{'a'});
}

TEST(CString, IntoStringGivesTheStringBackOnInvalidUtf8) {
  auto good = CString::new_("ok").value().clone();
  auto text = std::move(good).into_string();
  ASSERT_TRUE(text.is_ok());
  EXPECT_EQ(text.value(), "ok");

  // 0xFF can occur nowhere in UTF-8, so the valid prefix has length 0 and the faulty sequence
  // length 1.
  auto bad = CString::new_(b({0xFF})).unwrap();
  auto r = std::move(bad).into_string();
  ASSERT_TRUE(r.is_err());
  // The message has 33 characters, so width 36 adds three spaces on the left.
  EXPECT_EQ(s(KELM_FORMAT("[{:>36}]", r.error())), "[   C string contained non-utf8 bytes]");
  EXPECT_EQ(r.error().utf8_error().valid_up_to(), 0u);
  EXPECT_EQ(s(KELM_FORMAT("{:?}", r.error())),
            "IntoStringError { inner: \"\\xff\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }");
  // As an error object its source is the UTF-8 error.
  auto boxed = kelm::std::error::box_error(std::move(r).error());
  EXPECT_EQ(boxed->description(), kelm::Str("C string contained non-utf8 bytes"));
  ASSERT_NE(boxed->source(), nullptr);
  EXPECT_TRUE(boxed->source()->is<kelm::core::str::Utf8Error>());
  EXPECT_EQ(s(KELM_FORMAT("{}", *boxed->source())), "invalid utf-8 sequence of 1 bytes from index 0");
  // The concrete error is recovered from the box by a downcast, then gives up its string. The
  // bytes come back with their terminator, so the failed conversion has lost nothing.
  CString back = std::move(*boxed->downcast_mut<kelm::std::ffi::IntoStringError>()).into_cstring();
  EXPECT_EQ(vec_of(back.as_bytes_with_nul()), (std::vector<u8>{0xFF, 0}));
}

TEST(CString, RawRoundTripAndByteViews) {
  CString c = CString::new_("round trip").unwrap();
  // Ownership leaves with the pointer. It has to return through from_raw, as it does below, or the
  // block would never be released.
  char* raw = std::move(c).into_raw();
  EXPECT_STREQ(raw, "round trip");
  raw[0] = 'R';  // the caller may change bytes (not the length)
  CString back = CString::from_raw(raw);
  EXPECT_STREQ(back.as_ptr(), "Round trip");
  EXPECT_EQ(back.as_bytes().len(), 10u);
  Vec<u8> bytes = std::move(back).into_bytes();
  EXPECT_EQ(bytes.len(), 10u);
  // Dropping the terminator shortens the length to 10 but does not reallocate, so the capacity
  // still has the byte it used.
  EXPECT_EQ(bytes.capacity(), 11u);
}

TEST(CStr, ViewsCompareAndIndex) {
  CStr ab = CStr::from_ptr("ab");
  EXPECT_EQ(ab.to_bytes_with_nul().len(), 3u);
  EXPECT_EQ(CStr().to_bytes_with_nul().len(), 1u);
  // A prefix sorts before the longer string, and otherwise the first differing byte decides: "a",
  // "ab", "b".
  EXPECT_TRUE(CStr::from_ptr("a") < ab);
  EXPECT_TRUE(ab < CStr::from_ptr("b"));
  EXPECT_FALSE(CStr::from_ptr("a") == ab);
  EXPECT_TRUE(CStr::from_ptr("ab") == ab);
  EXPECT_EQ(ab.to_str().value(), kelm::Str("ab"));

  // Indexes count against the length with the NUL, here 3. Index 2 therefore leaves just the
  // terminator, a valid empty string, while index 3 would leave no terminator and panics.
  EXPECT_TRUE(ab.slice_from(2).is_empty());
  EXPECT_EQ(ab.slice_from(1).to_bytes_with_nul().len(), 2u);
  EXPECT_EQ(test::panic_message([&] { (void)ab.slice_from(3); }), "index out of bounds: the len is 3 but the index is 3");

  // Quote, backslash and newline get short escapes; 0x7f and the non-ASCII byte are printed as
  // lower-case hex.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", CStr::from_ptr("a\"\\\n\x7f\xc3"))), "\"a\\\"\\\\\\n\\x7f\\xc3\"");
  auto lossy = CStr::from_ptr("x\xff").to_string_lossy();
  // The invalid byte is replaced by U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(std::string(lossy.get().data(), lossy.len()), "x\xEF\xBF\xBD");

  CString target = CString::new_("a much longer string").unwrap();
  ab.clone_into(target);
  EXPECT_STREQ(target.as_ptr(), "ab");
  // The target held a longer text before, yet ends with room for only "ab" and its NUL.
  EXPECT_EQ(std::move(target).into_bytes_with_nul().capacity(), 3u);
}

// Moves one block from string to box and back, and compares its address at each step. A moved-from
// box must still be readable as an empty C string.
TEST(BoxedCStr, DefaultHoldsOneNulAndConversionsKeepTheBlock) {
  kelm::Box<CStr> d;
  EXPECT_EQ(d->to_bytes_with_nul().len(), 1u);
  CString c = CString::new_("boxed").unwrap();
  const u8* p = c.as_bytes_with_nul().as_ptr();
  kelm::Box<CStr> b = std::move(c).into_boxed_c_str();
  EXPECT_STREQ(b->as_ptr(), "boxed");
  EXPECT_EQ(b->to_bytes_with_nul().as_ptr(), p);
  CString back = CString::from(std::move(b));
  EXPECT_EQ(back.as_bytes_with_nul().as_ptr(), p);
  EXPECT_STREQ(b->as_ptr(), "");  // the emptied box still views a NUL
  EXPECT_EQ(s(KELM_FORMAT("{:?}", kelm::Box<CStr>::from(CStr::from_ptr("q\n")))), "\"q\\n\"");
}

// An OS string may contain a NUL but a C path may not. The conversion reports this as an I/O error
// of kind InvalidInput, so callers can handle it like a failed system call.
TEST(OsCString, ANulBecomesAnInvalidInputErrorWithTheFixedText) {
  auto ok = kelm::std::ffi::to_os_cstring(kelm::std::ffi::OsStr("/tmp/x"));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_STREQ(ok.value().as_ptr(), "/tmp/x");
  std::vector<u8> bad = {'/', 't', 0, 'x'};
  auto err = kelm::std::ffi::to_os_cstring(kelm::std::ffi::OsStr::from_bytes(b(bad)));
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(err.error().kind(), kelm::std::io::ErrorKind::InvalidInput);
  EXPECT_EQ(s(KELM_FORMAT("{}", err.error())), "data provided contains a nul byte");
}

}  // namespace
