// Everything a piece of the freestanding layer usually needs: the
// vocabulary types, the formatting engine and its conveniences.
#pragma once

#include "core/src/any.hpp"
#include "core/src/cell.hpp"
#include "core/src/convert.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/fmt/impls.hpp"
#include "core/src/fmt/mod.hpp"
#include "core/src/fmt/num.hpp"
#include "core/src/fmt/rt.hpp"
#include "core/src/macros.hpp"
#include "core/src/num/error.hpp"
#include "core/src/num/integer.hpp"
#include "core/src/num/mod.hpp"
#include "core/src/num/nonzero.hpp"
#include "core/src/option.hpp"
#include "core/src/panic/panic_info.hpp"
#include "core/src/primitive.hpp"
#include "core/src/result.hpp"
#include "core/src/slice/mod.hpp"
#include "core/src/str/mod.hpp"
