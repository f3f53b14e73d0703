// The hashing vocabulary: what a hasher and a hasher factory can do.
//
// A hasher consumes bytes with `write` (and the fixed-width conveniences
// `write_u8`..`write_u64`, `write_usize`, `write_str`) and yields a 64-bit
// digest with `finish`, which does not reset it.  A hasher factory
// (`build_hasher`) makes fresh hashers that all hash alike, which is what a
// hash map keeps per instance.
#pragma once

#include <type_traits>

#include "core/src/primitive.hpp"
#include "core/src/slice/mod.hpp"

namespace kelm::core::hash {

template <class H>
concept Hasher = requires(H& h, const H& ch, Slice<const u8> bytes) {
  h.write(bytes);
  requires ::std::is_same_v<decltype(ch.finish()), u64>;
};

template <class B>
concept BuildHasher = requires(const B& b) {
  requires Hasher<decltype(b.build_hasher())>;
};

}  // namespace kelm::core::hash
