/*
 * Writes structured debug text piece by piece into a formatter's sink, on one line or, with the
 * alternate flag, one entry per line. An entry call first writes whatever is due before it, an
 * opening or a separator, and then runs the value's `EntryFn`; the finishing calls add the closing
 * bracket. In pretty form the value gets an inner `Formatter` whose sink is a `PadAdapter` over
 * the parent's sink, so a nested builder stacks a second adapter on the first. Opening and closing
 * brackets go to the parent directly and keep its indentation.
 */
#include "core/src/fmt/builders.hpp"

#include <cstring>

#include "core/src/panicking.hpp"

namespace kelm::core::fmt::builders {

// The indent is written lazily, when text follows a newline, so a trailing newline leaves no stray
// spaces before the parent's closing bracket. From a fresh state, "a\nb" reaches the sink as four
// spaces, "a\n", four spaces, "b". An empty string writes nothing and leaves the state alone.
Result PadAdapter::write_str(Str s) {
  const char* p = s.data();
  usize n = s.len();
  while (n > 0) {
    if (state_->on_newline) KELM_TRY(buf_->write_str("    "));
    const void* nl = ::std::memchr(p, '\n', n);
    usize chunk;
    if (nl != nullptr) {
      // The newline stays in its chunk. A chunk thus ends after an ASCII byte or at the end of
      // `s`, so no UTF-8 sequence is split.
      chunk = static_cast<usize>(static_cast<const char*>(nl) - p) + 1;
      state_->on_newline = true;
    } else {
      chunk = n;
      state_->on_newline = false;
    }
    KELM_TRY(buf_->write_str(Str::from_utf8_unchecked(p, chunk)));
    p += chunk;
    n -= chunk;
  }
  return Ok();
}

namespace {
/// Formats `value` through a fresh `PadAdapter` with the parent's settings.
Result write_padded(Formatter& parent, PadAdapterState& state, const void* value, EntryFn f, Str after) {
  // The caller owns `state`, which lets a map carry the line position from key to value. `after`
  // also goes through the adapter, so its newline is recorded there.
  PadAdapter adapter(*parent.buf_, state);
  Formatter inner(parent, adapter);
  KELM_TRY(f(value, inner));
  return inner.write_str(after);
}
}  // namespace

// ---------------------------------------------------------------- struct

DebugStruct::DebugStruct(Formatter& fmt, Str name) : fmt_(&fmt), result_(fmt.write_str(name)), has_fields_(false) {}

DebugStruct& DebugStruct::field_erased(Str name, const void* value, EntryFn f) {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (is_pretty()) {
        // The brace waits for the first field, so a struct without fields prints as its bare name.
        if (!has_fields_) KELM_TRY(fmt_->write_str(" {\n"));
        // A fresh state starts at a line start, which holds here because the opening and each
        // earlier field end in a newline.
        PadAdapterState state;
        PadAdapter adapter(*fmt_->buf_, state);
        Formatter inner(*fmt_, adapter);
        KELM_TRY(inner.write_str(name));
        KELM_TRY(inner.write_str(": "));
        KELM_TRY(f(value, inner));
        return inner.write_str(",\n");
      }
      KELM_TRY(fmt_->write_str(has_fields_ ? Str(", ") : Str(" { ")));
      KELM_TRY(fmt_->write_str(name));
      KELM_TRY(fmt_->write_str(": "));
      return f(value, *fmt_);
    }();
  }
  has_fields_ = true;
  return *this;
}

// Fields x = 1 and y = 2 of `P` give "P { x: 1, y: 2 }". The pretty brace needs no space, as the
// last field ended its line.
Result DebugStruct::finish() {
  if (has_fields_ && result_.is_ok()) result_ = fmt_->write_str(is_pretty() ? Str("}") : Str(" }"));
  return result_;
}

Result DebugStruct::finish_non_exhaustive() {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (is_pretty()) {
        if (!has_fields_) KELM_TRY(fmt_->write_str(" {\n"));
        PadAdapterState state;
        PadAdapter adapter(*fmt_->buf_, state);
        KELM_TRY(adapter.write_str("..\n"));
        return fmt_->write_str("}");
      }
      // Without fields this gives "P { .. }", after a field "P { x: 1, .. }".
      KELM_TRY(fmt_->write_str(has_fields_ ? Str(", ..") : Str(" { ..")));
      return fmt_->write_str(" }");
    }();
  }
  return result_;
}

// ---------------------------------------------------------------- tuple

DebugTuple::DebugTuple(Formatter& fmt, Str name)
    : fmt_(&fmt), result_(fmt.write_str(name)), fields_(0), empty_name_(name.is_empty()) {}

DebugTuple& DebugTuple::field_erased(const void* value, EntryFn f) {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (is_pretty()) {
        if (fields_ == 0) KELM_TRY(fmt_->write_str("(\n"));
        PadAdapterState state;
        return write_padded(*fmt_, state, value, f, ",\n");
      }
      KELM_TRY(fmt_->write_str(fields_ == 0 ? Str("(") : Str(", ")));
      return f(value, *fmt_);
    }();
  }
  ++fields_;
  return *this;
}

Result DebugTuple::finish() {
  if (fields_ > 0 && result_.is_ok()) {
    result_ = [&]() -> Result {
      // The comma tells a one-element tuple "(1,)" from a parenthesised value; pretty output
      // already has one after each field.
      if (fields_ == 1 && empty_name_ && !is_pretty()) KELM_TRY(fmt_->write_str(","));
      return fmt_->write_str(")");
    }();
  }
  return result_;
}

// ---------------------------------------------------------------- list, set

void DebugInner::entry(const void* value, EntryFn f) {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (fmt_->alternate()) {
        // The constructor has already written the bracket, so only the line break is due. An empty
        // list stays "[]" in pretty form too.
        if (!has_fields_) KELM_TRY(fmt_->write_str("\n"));
        PadAdapterState state;
        return write_padded(*fmt_, state, value, f, ",\n");
      }
      if (has_fields_) KELM_TRY(fmt_->write_str(", "));
      return f(value, *fmt_);
    }();
  }
  has_fields_ = true;
}

DebugList::DebugList(Formatter& fmt) : inner_(fmt) { inner_.result_ = fmt.write_str("["); }
Result DebugList::finish() {
  if (inner_.result_.is_err()) return inner_.result_;
  return inner_.fmt_->write_str("]");
}

DebugSet::DebugSet(Formatter& fmt) : inner_(fmt) { inner_.result_ = fmt.write_str("{"); }
Result DebugSet::finish() {
  if (inner_.result_.is_err()) return inner_.result_;
  return inner_.fmt_->write_str("}");
}

// ---------------------------------------------------------------- map

DebugMap::DebugMap(Formatter& fmt)
    : fmt_(&fmt), result_(fmt.write_str("{")), has_fields_(false), has_key_(false), state_() {}

DebugMap& DebugMap::key_erased(const void* k, EntryFn f) {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (has_key_)
        panicking::panic("attempted to begin a new map entry without completing the previous one",
                         Location::internal_constructor("library/core/src/fmt/builders", 801, 13));
      if (is_pretty()) {
        if (!has_fields_) KELM_TRY(fmt_->write_str("\n"));
        // The key starts a new line. After ": " the state says mid-line, and `value_erased` reuses
        // it so that the value follows its key without an indent.
        state_ = PadAdapterState();
        return write_padded(*fmt_, state_, k, f, ": ");
      }
      if (has_fields_) KELM_TRY(fmt_->write_str(", "));
      KELM_TRY(f(k, *fmt_));
      return fmt_->write_str(": ");
    }();
    has_key_ = true;
  }
  return *this;
}

DebugMap& DebugMap::value_erased(const void* v, EntryFn f) {
  if (result_.is_ok()) {
    result_ = [&]() -> Result {
      if (!has_key_)
        panicking::panic("attempted to format a map value before its key",
                         Location::internal_constructor("library/core/src/fmt/builders", 865, 13));
      if (is_pretty()) return write_padded(*fmt_, state_, v, f, ",\n");
      return f(v, *fmt_);
    }();
    has_key_ = false;
  }
  // Set by the value, not the key: the separator is due only before the next key.
  has_fields_ = true;
  return *this;
}

Result DebugMap::finish() {
  // The error is tested first, so a key whose write failed returns that error instead of the
  // partial-entry panic.
  if (result_.is_err()) return result_;
  if (has_key_)
    panicking::panic("attempted to finish a map with a partial entry",
                     Location::internal_constructor("library/core/src/fmt/builders", 951, 9));
  return fmt_->write_str("}");
}

}  // namespace kelm::core::fmt::builders
