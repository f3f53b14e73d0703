// The buffered adapters: `BufReader` reads in large blocks and hands the
// bytes out piecewise, `BufWriter` collects small writes into one inner
// call, and `LineWriter` sends complete lines as soon as they are complete.
#pragma once

#include "std/src/io/buffered/bufreader.hpp"
#include "std/src/io/buffered/bufwriter.hpp"
#include "std/src/io/buffered/linewriter.hpp"
#include "std/src/io/buffered/linewritershim.hpp"
