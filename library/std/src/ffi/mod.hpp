// OS strings and NUL-terminated strings.
#pragma once

#include "std/src/ffi/c_str.hpp"
#include "std/src/ffi/os_str.hpp"
