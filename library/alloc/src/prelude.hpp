// The freestanding prelude plus the heap types.
#pragma once

#include "alloc/src/alloc.hpp"
#include "alloc/src/borrow.hpp"
#include "alloc/src/boxed.hpp"
#include "alloc/src/collections/mod.hpp"
#include "alloc/src/fmt.hpp"
#include "alloc/src/raw_vec.hpp"
#include "alloc/src/string.hpp"
#include "alloc/src/sync.hpp"
#include "alloc/src/vec.hpp"
#include "core/src/alloc/layout.hpp"
#include "core/src/prelude.hpp"
