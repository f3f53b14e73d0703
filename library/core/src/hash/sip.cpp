/*
 * Debug output for the SipHash types, where each wrapper prints the hasher inside it and so leads
 * down to the key and state words.
 */
#include "core/src/hash/sip.hpp"

namespace kelm::core::fmt {

Result Debug<hash::sip::State>::fmt(const hash::sip::State& s, Formatter& f) {
  // Fields follow the declaration order of State, v0, v2, v1, v3, not numeric order.
  return f.debug_struct("State").field("v0", s.v0).field("v2", s.v2).field("v1", s.v1).field("v3", s.v3).finish();
}

Result Debug<hash::sip::Sip13Rounds>::fmt(const hash::sip::Sip13Rounds&, Formatter& f) {
  return f.write_str("Sip13Rounds");
}

Result Debug<hash::sip::Sip24Rounds>::fmt(const hash::sip::Sip24Rounds&, Formatter& f) {
  return f.write_str("Sip24Rounds");
}

Result Debug<hash::SipHasher13>::fmt(const hash::SipHasher13& h, Formatter& f) {
  return f.debug_struct("SipHasher13").field("hasher", h.hasher).finish();
}

Result Debug<hash::SipHasher24>::fmt(const hash::SipHasher24& h, Formatter& f) {
  return f.debug_struct("SipHasher24").field("hasher", h.hasher).finish();
}

Result Debug<hash::SipHasher>::fmt(const hash::SipHasher& h, Formatter& f) {
  // Tuple form, so the wrapped SipHasher24 prints without a field name.
  return f.debug_tuple("SipHasher").field(h.inner).finish();
}

}  // namespace kelm::core::fmt
