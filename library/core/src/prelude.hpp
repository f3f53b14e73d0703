// Everything a piece of the freestanding layer usually needs: the
// vocabulary types, the formatting engine and its conveniences.
#pragma once

#include "core/src/any.hpp"
#include "core/src/cell.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/fmt/num.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/macros.hpp"
#include "core/src/option.hpp"
#include "core/src/panic/panic_info.hpp"
#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"
#include "core/src/char/convert.hpp"
#include "core/src/char/decode.hpp"
#include "core/src/char/mod.hpp"
#include "core/src/str/converts.hpp"
#include "core/src/str/lossy.hpp"
#include "core/src/str/split.hpp"
