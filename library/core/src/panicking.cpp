/*
 * Builds the message for each kind of failed check and passes it with the caller's location to
 * `panic_fmt`, which does not return. Fixed texts go through `panic`, while the others pair
 * literal pieces with type-erased arguments in an `Arguments` value. Those arrays sit in the
 * failing function's own frame, which stays alive because control never comes back. The formatting
 * half turns a `Location` or `PanicInfo` into text, with the `PanicInfo` form reusing the
 * `Location` one.
 */
#include "core/src/panicking.hpp"

#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/macros.hpp"
#include "core/src/panic/panic_info.hpp"

namespace kelm::core::panicking {

// `panic_fmt` is defined beside the panic handler (std/src/panicking.cpp),
// whose steps it runs in its own frame.

void panic(Str msg, Location loc) {
  // The text becomes one literal piece with no arguments, so braces inside `msg` are printed as
  // they stand.
  const Str pieces[1] = {msg};
  fmt::Arguments args = fmt::Arguments::new_v1(Slice<const Str>(pieces), {});
  panic_fmt(args, loc);
}

// The message names the length first, the reverse of the parameter order: index 5 with len 3 reads
// "the len is 3 but the index is 5".
void panic_bounds_check(usize index, usize len, Location loc) {
  panic_fmt(KELM_FORMAT_ARGS("index out of bounds: the len is {} but the index is {}", len, index), loc);
}

}  // namespace kelm::core::panicking

namespace kelm::core::option {
void expect_failed(Str msg, Location loc) { panicking::panic(msg, loc); }

void expect_none_failed(Str msg, const void* value, ErasedValueDebug debug, Location loc) {
  fmt::ArgumentV1 shown{value, debug};
  // A piece is written ahead of each argument, so slot 0 must exist for `msg` to come before ": ".
  // With "bad" and a value shown as 7 the result is "bad: 7".
  const Str pieces[2] = {"", ": "};
  const fmt::ArgumentV1 args[2] = {fmt::argument<fmt::Display>(msg), shown};
  panicking::panic_fmt(fmt::Arguments::new_v1(Slice<const Str>(pieces), Slice<const fmt::ArgumentV1>(args)), loc);
}
}  // namespace kelm::core::option

namespace kelm::core::result {
void unwrap_failed(Str msg, const void* error, ErasedDebug debug, Location loc) {
  // A null `debug` means the error cannot be shown, so `msg` stands alone; `panic` does not
  // return, so the code below can rely on a non-null routine.
  if (debug == nullptr) panicking::panic(msg, loc);
  fmt::ArgumentV1 err{error, debug};
  const Str pieces[2] = {"", ": "};
  const fmt::ArgumentV1 args[2] = {fmt::argument<fmt::Display>(msg), err};
  panicking::panic_fmt(fmt::Arguments::new_v1(Slice<const Str>(pieces), Slice<const fmt::ArgumentV1>(args)), loc);
}
}  // namespace kelm::core::result

namespace kelm::core::slice::index {
void slice_start_index_len_fail(usize index, usize len, Location loc) {
  panicking::panic_fmt(KELM_FORMAT_ARGS("range start index {} out of range for slice of length {}", index, len),
                       loc);
}
void slice_end_index_len_fail(usize index, usize len, Location loc) {
  panicking::panic_fmt(KELM_FORMAT_ARGS("range end index {} out of range for slice of length {}", index, len), loc);
}
void slice_index_order_fail(usize start, usize end, Location loc) {
  panicking::panic_fmt(KELM_FORMAT_ARGS("slice index starts at {} but ends at {}", start, end), loc);
}
void slice_start_index_overflow_fail(Location loc) {
  panicking::panic("attempted to index slice from after maximum usize", loc);
}
void slice_end_index_overflow_fail(Location loc) {
  panicking::panic("attempted to index slice up to maximum usize", loc);
}
// Takes the destination length first but reports the source first: (4, 3) gives source 3,
// destination 4.
void len_mismatch_fail(usize dst_len, usize src_len, Location loc) {
  panicking::panic_fmt(
      KELM_FORMAT_ARGS("source slice length ({}) does not match destination slice length ({})", src_len, dst_len),
      loc);
}
}  // namespace kelm::core::slice::index

namespace kelm::core::panic {

PanicInfo PanicInfo::internal_constructor(const fmt::Arguments* message, const Location& location) {
  // Static because the returned `PanicInfo` keeps this address after the function exits.
  static const char empty = 0;
  return PanicInfo(AnyRef(&empty, TypeId::of<Unit>()), message, location);
}

}  // namespace kelm::core::panic

namespace kelm::core::fmt {

Result Display<Location>::fmt(const Location& l, Formatter& f) {
  return f.write_fmt(KELM_FORMAT_ARGS("{}:{}:{}", l.file(), l.line(), l.column()));
}

Result Debug<Location>::fmt(const Location& l, Formatter& f) {
  Str file = l.file();
  u32 line = l.line(), col = l.column();
  return f.debug_struct("Location").field("file", file).field("line", line).field("col", col).finish();
}

Result Display<panic::PanicInfo>::fmt(const panic::PanicInfo& p, Formatter& f) {
  KELM_TRY(f.write_str("panicked at "));
  // A formatted message wins over the payload. With neither a message nor a `Str` payload, the
  // quoted part is dropped and the location follows "panicked at " directly.
  if (p.message().is_some()) {
    KELM_TRY(f.write_fmt(KELM_FORMAT_ARGS("'{}', ", *p.message())));
  } else if (const Str* s = p.payload().downcast_ref<Str>()) {
    KELM_TRY(f.write_fmt(KELM_FORMAT_ARGS("'{}', ", *s)));
  }
  return Display<Location>::fmt(*p.location(), f);
}

Result Debug<panic::PanicInfo>::fmt(const panic::PanicInfo& p, Formatter& f) {
  AnyRef payload = p.payload();
  Option<const Arguments&> message = p.message();
  const Location& location = *p.location();
  return f.debug_struct("PanicInfo")
      .field("payload", payload)
      .field("message", message)
      .field("location", location)
      .finish();
}

}  // namespace kelm::core::fmt

namespace kelm::core::panicking {

// Operands arrive already erased, so one body serves every operand type.
void assert_failed_inner(AssertKind kind, const fmt::ArgumentV1& left, const fmt::ArgumentV1& right,
                         const fmt::Arguments* args, Location loc) {
  Str op = kind == AssertKind::Eq ? Str("==") : Str("!=");
  fmt::ArgumentV1 op_arg = fmt::argument<fmt::Display>(op);
  if (args != nullptr) {
    const Str pieces[4] = {"assertion failed: `(left ", " right)`\n  left: `", "`,\n right: `", "`: "};
    const fmt::ArgumentV1 argv[4] = {op_arg, left, right, fmt::argument<fmt::Display>(*args)};
    panic_fmt(fmt::Arguments::new_v1(Slice<const Str>(pieces), Slice<const fmt::ArgumentV1>(argv)), loc);
  }
  // The fourth piece has no argument after it and only closes the last backtick; operands 1 and 2
  // end the text with "right: `2`".
  const Str pieces[4] = {"assertion failed: `(left ", " right)`\n  left: `", "`,\n right: `", "`"};
  const fmt::ArgumentV1 argv[3] = {op_arg, left, right};
  panic_fmt(fmt::Arguments::new_v1(Slice<const Str>(pieces), Slice<const fmt::ArgumentV1>(argv)), loc);
}

}  // namespace kelm::core::panicking
