// Where a panic happened: a source file, a 1-based line and a 1-based column.
#pragma once
#include "core/src/cycle/enter.hpp"

#include "core/src/primitive.hpp"

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace kelm::core::str {
class Str;
}

namespace kelm::core::panic {

class Location {
 public:
  /// The call site of the function whose defaulted parameter this is: every
  /// function that reports its caller's location ends with
  /// `Location loc = Location::caller()`.
#if __has_builtin(__builtin_COLUMN)
  static constexpr Location caller(const char* file = __builtin_FILE(), u32 line = __builtin_LINE(),
                                   u32 col = __builtin_COLUMN()) {
    return Location(file, __builtin_strlen(file), line, col == 0 ? 1 : col);
  }
#else
  static constexpr Location caller(::std::source_location here = ::std::source_location::current()) {
    const char* file = here.file_name();
    return Location(file, __builtin_strlen(file), here.line(), here.column() == 0 ? 1 : here.column());
  }
#endif
  /// A location given explicitly (the library's own fixed sites).
  static constexpr Location internal_constructor(const char* file, u32 line, u32 col) {
    return Location(file, __builtin_strlen(file), line, col);
  }

  str::Str file() const;
  constexpr u32 line() const { return line_; }
  constexpr u32 column() const { return col_; }

  bool operator==(const Location& other) const;

 private:
  constexpr Location(const char* file, usize len, u32 line, u32 col)
      : file_ptr_(file), file_len_(len), line_(line), col_(col) {}

  // The file is a string slice (pointer and length), kept as its two halves
  // so that this header does not need the string type.
  const char* file_ptr_;
  usize file_len_;
  u32 line_;
  u32 col_;
};

}  // namespace kelm::core::panic

namespace kelm {
using core::panic::Location;
}

#include "core/src/str/mod.hpp"

#include "core/src/cycle/leave.hpp"
