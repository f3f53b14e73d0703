// The whole vocabulary of the library, for programs and for the OS layer.
#pragma once

#include "alloc/src/prelude.hpp"
#include "std/src/alloc.hpp"
#include "std/src/macros.hpp"
