// The uncompressed Unicode 13.0 data that unicode_ranges_fixture.cpp holds
// (written by the table generator next to the library's compressed tables).
#pragma once

#include "core/src/primitive.hpp"

namespace unicode_ranges {

using kelm::u32;
using kelm::usize;

/// Code points begin..end-1.
struct Range {
  u32 begin;
  u32 end;
};
struct Property {
  const char* name;
  const Range* ranges;
  usize len;
};
/// alphabetic, case_ignorable, cased, grapheme_extend, n, white_space,
/// lowercase, uppercase, non_printable.
extern const Property PROPERTIES[];
extern const usize PROPERTY_COUNT;

/// A case mapping as the data package gives it: the simple mappings, and
/// the unconditional full mappings (which include identities).
struct RawMapping {
  u32 key;
  u32 to[3];
  usize len;
};
extern const RawMapping SIMPLE_LOWER[];
extern const usize SIMPLE_LOWER_LEN;
extern const RawMapping SIMPLE_UPPER[];
extern const usize SIMPLE_UPPER_LEN;
extern const RawMapping SPECIAL_LOWER[];
extern const usize SPECIAL_LOWER_LEN;
extern const RawMapping SPECIAL_UPPER[];
extern const usize SPECIAL_UPPER_LEN;

}  // namespace unicode_ranges
