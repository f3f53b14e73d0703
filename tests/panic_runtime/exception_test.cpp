// The exception object's layout and the unwinder's result codes.
#include "panic_runtime/src/mod.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "alloc/src/fmt.hpp"

using kelm::panic_runtime::Exception;

// Pins down the binary contract between `Exception` and the platform unwinder: the class constant,
// the field offsets on both sides and the printed names of the reason codes.
TEST(Exception, ClassIsTheVendorAndLanguageTagReadBigEndian) {
  const char tag[8] = {'V', 'O', 'Q', '\0', 'K', 'E', 'L', 'M'};
  kelm::u64 value = 0;
  // Each step shifts earlier bytes up, so the first character ends in the top byte. The unsigned
  // cast prevents sign extension.
  for (char c : tag) value = (value << 8) | static_cast<unsigned char>(c);
  EXPECT_EQ(value, kelm::panic_runtime::KELM_EXCEPTION_CLASS);
}

TEST(Exception, LayoutMatchesTheUnwindersHeader) {
  EXPECT_EQ(sizeof(Exception), 80u);
  EXPECT_EQ(offsetof(Exception, header.exception_cleanup), 8u);
  EXPECT_EQ(offsetof(Exception, header.private_), 16u);
  // With a total size of 80, this leaves 16 bytes from `cause` to the end.
  EXPECT_EQ(offsetof(Exception, cause), 64u);
  // The unwinder's own view: its fields sit where ours do.
  EXPECT_EQ(offsetof(_Unwind_Exception, exception_class), 0u);
  EXPECT_EQ(offsetof(_Unwind_Exception, exception_cleanup), 8u);
  EXPECT_EQ(offsetof(_Unwind_Exception, private_1), 16u);
}

TEST(ReasonCode, DebugFormIsTheName) {
  struct Case {
    _Unwind_Reason_Code code;
    const char* name;
  };
  // The last case casts a bare number, so the formatter is also tried on a value given without an
  // enumerator.
  const Case cases[] = {{_URC_NO_REASON, "_URC_NO_REASON"},
                        {_URC_FATAL_PHASE1_ERROR, "_URC_FATAL_PHASE1_ERROR"},
                        {_URC_END_OF_STACK, "_URC_END_OF_STACK"},
                        {_URC_CONTINUE_UNWIND, "_URC_CONTINUE_UNWIND"},
                        {static_cast<_Unwind_Reason_Code>(9), "_URC_FAILURE"}};
  for (const Case& c : cases) {
    kelm::String s = KELM_FORMAT("{:?}", c.code);
    // Copied by pointer and length, so no terminating zero is relied on.
    EXPECT_EQ(std::string(s.data(), s.len()), c.name);
  }
}
