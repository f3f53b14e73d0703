#!/usr/bin/env python3
"""The compile-time and object-size cost of format strings, ours against
the fmt library's, per call.

Generates translation units of CALLS distinct format calls with four
arguments each, drawn from 8 lists of argument types (ours: KELM_WRITE into
a sink; the peer: fmt::format_to into a char buffer), and a baseline unit
of each side with the same includes and no call.  Each unit is compiled
REPEAT times with g++ and clang++ at -O0 -g and at -O2; the cost per call is
(median time of the unit - median time of the baseline) / CALLS, and
likewise for the object's size and its .debug_str section.

    bench/format_cost.py [--calls 200] [--repeat 3] [--library DIR]

Prints one line per compiler and level: ours, the peer, and the ratios.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

TYPE_LISTS = [
    ("int", "unsigned", "long", "double"),
    ("const char*", "int", "int", "int"),
    ("double", "double", "int", "unsigned long"),
    ("unsigned long", "const char*", "const char*", "int"),
    ("long", "long", "long", "long"),
    ("bool", "int", "double", "const char*"),
    ("unsigned", "unsigned", "unsigned long", "double"),
    ("short", "int", "const char*", "long"),
]
# Our side takes text as Str, the peer as const char*.
OURS_TYPE = {"const char*": "kelm::Str"}
VALUES = {
    "int": "-42",
    "unsigned": "7u",
    "long": "123456789L",
    "unsigned long": "9876543210UL",
    "double": "3.25",
    "const char*": '"text"',
    "bool": "true",
    "short": "5",
}
# Placeholder forms that both sides accept with the same meaning.
SPECS = ["{}", "{:>8}", "{:<6}", "{:^7}", "{:08}", "{:+}", "{:x}", "{:.3}"]


def spec_for(t, k):
    s = SPECS[k % len(SPECS)]
    if t in ("const char*", "bool") and s not in ("{}", "{:>8}", "{:<6}", "{:^7}"):
        return "{}"
    if t == "double" and s in ("{:x}",):
        return "{:.2}"
    if t in ("short", "int", "long", "unsigned", "unsigned long") and s == "{:.3}":
        return "{:>5}"
    if t in ("unsigned", "unsigned long") and s == "{:+}":
        return "{:<9}"
    return s


def format_string(i, types):
    parts = []
    for k, t in enumerate(types):
        parts.append("f%d_%d=%s" % (i, k, spec_for(t, i + k)))
    return " ".join(parts) + " end%d" % i


def unit(side, calls):
    out = []
    if side == "ours":
        out.append('#include "core/src/macros.hpp"')
        out.append('#include "core/src/prelude.hpp"')
        out.append("struct Sink final : kelm::core::fmt::Write {")
        out.append("  kelm::core::fmt::Result write_str(kelm::Str) override { return kelm::Ok(); }")
        out.append("};")
    else:
        out.append("#include <fmt/format.h>")
    for i in range(calls):
        types = TYPE_LISTS[i % len(TYPE_LISTS)]
        if side == "ours":
            params = ", ".join("%s a%d" % (OURS_TYPE.get(t, t), k) for k, t in enumerate(types))
            out.append("void call%d(Sink& s, %s) {" % (i, params))
            out.append('  (void)KELM_WRITE(s, "%s", a0, a1, a2, a3);' % format_string(i, types))
        else:
            params = ", ".join("%s a%d" % (t, k) for k, t in enumerate(types))
            out.append("void call%d(char* buf, %s) {" % (i, params))
            out.append('  fmt::format_to(buf, "%s", a0, a1, a2, a3);' % format_string(i, types))
        out.append("}")
    return "\n".join(out) + "\n"


def section_size(obj, name):
    r = subprocess.run(["readelf", "-S", "-W", obj], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 5 and f[1] == name:
            return int(f[5], 16)
    return 0


def compile_cost(cxx, flags, src, obj, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        subprocess.run([cxx, "-std=c++20", *flags, "-c", src, "-o", obj], check=True)
        times.append(time.perf_counter() - t0)
    return statistics.median(times), os.path.getsize(obj), section_size(obj, ".debug_str")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--library", default=os.path.join(here, "..", "library"))
    args = ap.parse_args()
    compilers = [("g++", "g++"), ("clang++-14", "clang 14")]
    levels = [["-O0", "-g"], ["-O2"]]
    with tempfile.TemporaryDirectory() as tmp:
        srcs = {}
        for side in ("ours", "peer"):
            for calls in (0, args.calls):
                path = os.path.join(tmp, "%s_%d.cpp" % (side, calls))
                with open(path, "w") as f:
                    f.write(unit(side, calls))
                srcs[side, calls] = path
        print("per call, over %d calls (ours / fmt::format_to):" % args.calls)
        print("%-18s %14s %14s %7s %14s %14s %7s %12s %12s" %
              ("compiler, level", "ours ms", "peer ms", "ratio", "ours bytes", "peer bytes", "ratio",
               "ours dbgstr", "peer dbgstr"))
        for cxx, label in compilers:
            for flags in levels:
                cost = {}
                for side in ("ours", "peer"):
                    inc = ["-I", args.library] if side == "ours" else []
                    obj = os.path.join(tmp, side + ".o")
                    t0, s0, d0 = compile_cost(cxx, inc + flags, srcs[side, 0], obj, args.repeat)
                    t1, s1, d1 = compile_cost(cxx, inc + flags, srcs[side, args.calls], obj, args.repeat)
                    cost[side] = ((t1 - t0) / args.calls * 1e3, (s1 - s0) / args.calls, (d1 - d0) / args.calls)
                o, p = cost["ours"], cost["peer"]
                print("%-18s %14.2f %14.2f %7.2f %14.0f %14.0f %7.2f %12.0f %12.0f" %
                      ("%s %s" % (label, " ".join(flags)), o[0], p[0], o[0] / p[0], o[1], p[1], o[1] / p[1], o[2],
                       p[2]))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
