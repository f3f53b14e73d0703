// Printing conveniences:
//
//   KELM_PRINT("{} of {}", a, b)      KELM_PRINTLN("done")
//   KELM_EPRINT(...)                  KELM_EPRINTLN(...)
//
// The format string is checked at compile time.  Printing goes through the
// standard streams (line-buffered standard output, unbuffered standard
// error) or this thread's capture sink; a failed write panics with
// "failed printing to stdout: {error}" (or stderr).
#pragma once

#include "core/src/fmt/rt.hpp"
#include "std/src/io/stdio.hpp"

#define KELM_PRINT(...) ::kelm::std::io::_print(KELM_FORMAT_ARGS(__VA_ARGS__))
#define KELM_PRINTLN(fmtstr, ...) ::kelm::std::io::_print(KELM_FORMAT_ARGS(fmtstr "\n" __VA_OPT__(, ) __VA_ARGS__))
#define KELM_EPRINT(...) ::kelm::std::io::_eprint(KELM_FORMAT_ARGS(__VA_ARGS__))
#define KELM_EPRINTLN(fmtstr, ...) ::kelm::std::io::_eprint(KELM_FORMAT_ARGS(fmtstr "\n" __VA_OPT__(, ) __VA_ARGS__))
