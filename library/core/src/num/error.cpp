/*
 * Maps the kinds of integer-parsing failure to fixed texts: sentences for description(), which the
 * Display formatters pad, and bare variant names for Debug.
 */
#include "core/src/num/error.hpp"

namespace kelm::core::num {

Str ParseIntError::description() const {
  switch (kind_) {
    case IntErrorKind::Empty:
      return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit:
      return "invalid digit found in string";
    case IntErrorKind::Overflow:
      return "number too large to fit in target type";
    case IntErrorKind::Underflow:
      return "number too small to fit in target type";
    // Zero leaves the switch for the final return, so the function returns on every path; a new
    // kind without its own case would get Zero's text too.
    case IntErrorKind::Zero:
      break;
  }
  return "number would be zero for non-zero type";
}

Str TryFromIntError::description() { return "out of range integral type conversion attempted"; }

}  // namespace kelm::core::num

namespace kelm::core::fmt {

Result Debug<core::num::IntErrorKind>::fmt(const core::num::IntErrorKind& kind, Formatter& f) {
  switch (kind) {
    case core::num::IntErrorKind::Empty:
      return f.write_str("Empty");
    case core::num::IntErrorKind::InvalidDigit:
      return f.write_str("InvalidDigit");
    case core::num::IntErrorKind::Overflow:
      return f.write_str("Overflow");
    case core::num::IntErrorKind::Underflow:
      return f.write_str("Underflow");
    // As in description(), the final return doubles as the fallback: a kind without a case would
    // print as "Zero".
    case core::num::IntErrorKind::Zero:
      break;
  }
  return f.write_str("Zero");
}

}  // namespace kelm::core::fmt
