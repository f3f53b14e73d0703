// Backtraces end to end: the panic hook's output for each KELM_BACKTRACE
// setting in child processes, the frame markers and the frame limit, the
// frame formatter's exact lines, file-name shortening, symbol names, and
// captured `Backtrace` values.
#include "std/src/backtrace.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "alloc/src/string.hpp"
#include "backtrace/src/backtrace.hpp"
#include "backtrace/src/print.hpp"
#include "core/src/macros.hpp"
#include "std/src/panic.hpp"
#include "std/src/sys_common/backtrace.hpp"

using kelm::Str;
using kelm::usize;
namespace sc = kelm::std::sys_common::backtrace;
namespace bt = kelm::backtrace;
using kelm::std::backtrace::Backtrace;
using kelm::std::backtrace::BacktraceStatus;

namespace {

struct Child {
  std::string err;
  int status = 0;
};

// Runs `f` in a forked child with the given environment settings (nullptr
// unsets) and standard error captured.
template <class F>
Child run_child(const char* backtrace, const char* lib_backtrace, F f) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    if (backtrace) ::setenv("KELM_BACKTRACE", backtrace, 1);
    else ::unsetenv("KELM_BACKTRACE");
    if (lib_backtrace) ::setenv("KELM_LIB_BACKTRACE", lib_backtrace, 1);
    else ::unsetenv("KELM_LIB_BACKTRACE");
    f();
    ::_exit(0);
  }
  ::close(fds[1]);
  Child c;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) c.err.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &c.status, 0);
  return c;
}

std::string to_std(const kelm::String& s) { return std::string(s.data(), s.len()); }

struct Sink final : kelm::core::fmt::Write {
  std::string text;
  kelm::core::fmt::Result write_str(Str s) override {
    text.append(s.data(), s.len());
    return kelm::Ok(kelm::unit);
  }
};

[[gnu::noinline]] void innermost_panics(int x) {
  if (x > 0) KELM_PANIC("boom {}", x);
}
[[gnu::noinline]] void middle(int x) {
  innermost_panics(x + 1);
  asm volatile("");
}
[[gnu::noinline]] void outer(int x) {
  middle(x + 1);
  asm volatile("");
}

// Panics inside the outer marker, as a program's main would, and catches.
void panic_in_marked_main() {
  (void)kelm::std::panic::catch_unwind([] { sc::__kelm_begin_short_backtrace([] { outer(1); }); });
}

[[gnu::noinline]] int recurse(int n) {
  if (n <= 0) {
    if (n == 0) KELM_PANIC("deep");
    return 0;
  }
  const int r = recurse(n - 1);
  asm volatile("");
  return r + 1;
}

usize count(const std::string& s, const std::regex& re) {
  return static_cast<usize>(std::distance(std::sregex_iterator(s.begin(), s.end(), re), std::sregex_iterator()));
}

const std::string NOTE = "note: Some details are omitted, run with `KELM_BACKTRACE=full` for a verbose backtrace.\n";
const std::string HINT = "note: run with `KELM_BACKTRACE=1` environment variable to display a backtrace\n";
const std::regex FRAME_LINE("(^|\n) {0,3}[0-9]+: ");

TEST(PanicBacktrace, EnvironmentChoosesWhatTheHookPrints) {
  struct Case {
    const char* value;
    bool printed, full;
  };
  const Case cases[] = {{nullptr, false, false}, {"0", false, false}, {"1", true, false},
                        {"", true, false},       {"FULL", true, false}, {"full", true, true}};
  for (const Case& c : cases) {
    const Child ch = run_child(c.value, nullptr, panic_in_marked_main);
    const std::string label = c.value ? c.value : "<unset>";
    EXPECT_EQ(ch.err.rfind("thread '", 0), 0u) << label << ch.err;
    EXPECT_NE(ch.err.find("panicked at 'boom 3', "), std::string::npos) << label;
    if (!c.printed) {
      EXPECT_EQ(ch.err.find("stack backtrace:"), std::string::npos) << label;
      EXPECT_NE(ch.err.find(HINT), std::string::npos) << label;
      continue;
    }
    EXPECT_NE(ch.err.find("\nstack backtrace:\n"), std::string::npos) << label;
    EXPECT_NE(ch.err.find("innermost_panics"), std::string::npos) << label << ch.err;
    EXPECT_NE(ch.err.find("middle"), std::string::npos) << label;
    EXPECT_NE(ch.err.find("outer"), std::string::npos) << label;
    EXPECT_NE(ch.err.find("backtrace_test.cpp:"), std::string::npos) << label;
    if (c.full) {
      // Every frame, with addresses and the machinery on both sides.
      EXPECT_TRUE(std::regex_search(ch.err, std::regex("\n {0,3}0: +0x[0-9a-f]+ - "))) << ch.err;
      EXPECT_NE(ch.err.find("__kelm_end_short_backtrace"), std::string::npos);
      EXPECT_NE(ch.err.find("__kelm_begin_short_backtrace"), std::string::npos);
      EXPECT_NE(ch.err.find("testing::"), std::string::npos);
      EXPECT_EQ(ch.err.find(NOTE), std::string::npos);
    } else {
      // From the frame after the inner marker to the outer marker's frame.
      // The entry the panic macro called, then at once the function that
      // panicked: nothing of the machinery between the two.
      EXPECT_TRUE(std::regex_search(ch.err, std::regex("stack backtrace:\n   0: kelm::core::panicking::panic_fmt\\(.*\n"
                                                       "( {13}at [^\n]*\n)?   1: [^\n]*innermost_panics")))
          << ch.err;
      EXPECT_EQ(ch.err.find("__kelm_end_short_backtrace"), std::string::npos) << ch.err;
      EXPECT_EQ(ch.err.find("__kelm_begin_short_backtrace"), std::string::npos) << ch.err;
      EXPECT_EQ(ch.err.find("testing::"), std::string::npos) << ch.err;
      EXPECT_EQ(ch.err.find("0x"), std::string::npos) << ch.err;
      EXPECT_EQ(ch.err.size() - ch.err.rfind(NOTE), NOTE.size()) << ch.err;
      // The last name printed is the closure that the outer marker runs:
      // the walk stops at the marker, before the catching frames.
      const std::string shown = ch.err.substr(0, ch.err.rfind(NOTE));
      std::string last;
      const std::regex name_line("\n {0,3}[0-9]+: ([^\n]*)|\n {6}([^ \n][^\n]*)");
      for (std::sregex_iterator it(shown.begin(), shown.end(), name_line), end; it != end; ++it)
        last = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      EXPECT_NE(last.find("panic_in_marked_main"), std::string::npos) << ch.err;
      EXPECT_EQ(ch.err.find("catch_unwind"), std::string::npos) << ch.err;
    }
  }
}

TEST(PanicBacktrace, ShortFormStopsAfterTheFrameLimit) {
  const Child ch = run_child("1", nullptr, [] { (void)kelm::std::panic::catch_unwind([] { recurse(300); }); });
  const usize frames = count(ch.err, FRAME_LINE);
  // Frames 0 to 100 of the whole stack are examined; the panic machinery's
  // frames up to the inner marker are among them but not printed (more of
  // them without optimisation).
  EXPECT_GE(frames, 80u) << ch.err;
  EXPECT_LE(frames, 101u) << ch.err;
  EXPECT_NE(ch.err.find("recurse"), std::string::npos);
  const Child full = run_child("full", nullptr, [] { (void)kelm::std::panic::catch_unwind([] { recurse(300); }); });
  EXPECT_GT(count(full.err, FRAME_LINE), 300u);
}

TEST(PanicBacktrace, APanicInsideTheWalkCallbackIsFatal) {
  const Child ch = run_child("0", nullptr, [] {
    (void)kelm::std::panic::catch_unwind([] {
      bt::trace_unsynchronized([](const bt::Frame&) -> bool { KELM_PANIC("from the callback"); });
    });
  });
  EXPECT_TRUE(WIFSIGNALED(ch.status)) << ch.err;
  EXPECT_NE(ch.err.find("panicked at 'from the callback'"), std::string::npos) << ch.err;
  EXPECT_NE(ch.err.find("panicked at 'cannot panic during the backtrace function'"), std::string::npos) << ch.err;
}

// The formatter's exact lines, from parts.
TEST(FrameFormatter, ExactLines) {
  auto path = [](const void*, kelm::core::fmt::Formatter& f, const bt::BytesOrWideString& file) {
    return f.write_str(Str::from_utf8_unchecked(file.as_bytes().as_ptr(), file.as_bytes().len()));
  };
  const kelm::u8 file[] = {'a', '.', 'c'};
  const kelm::u8 name[] = "_ZN3app4main17h0123456789abcdefE";
  const bt::symbolize::SymbolName sym(kelm::Slice<const kelm::u8>(name, sizeof name - 1));
  for (bt::PrintFmt style : {bt::PrintFmt::Short, bt::PrintFmt::Full}) {
    Sink sink;
    kelm::core::fmt::Formatter f(sink);
    bt::BacktraceFmt fmt(f, style, bt::PathPrinter{path, nullptr});
    {
      auto frame = fmt.frame();
      ASSERT_TRUE(frame.print_raw(0x1234, kelm::Some(sym), kelm::Some(bt::BytesOrWideString::bytes(file)), 7u).is_ok());
      ASSERT_TRUE(frame.print_raw(0x1234, kelm::None, kelm::None, kelm::None).is_ok());
    }
    { ASSERT_TRUE(fmt.frame().print_raw(0, kelm::None, kelm::None, kelm::None).is_ok()); }
    { ASSERT_TRUE(fmt.frame().print_raw(0xab, kelm::None, kelm::None, 3u).is_ok()); }
    if (style == bt::PrintFmt::Short) {
      EXPECT_EQ(sink.text,
                "   0: app::main\n"
                "             at a.c:7\n"
                "      <unknown>\n"
                "   2: <unknown>\n");
    } else {
      EXPECT_EQ(sink.text,
                "   0:             0x1234 - app::main::h0123456789abcdef\n"
                "                               at a.c:7\n"
                "                           <unknown>\n"
                "   1:                0x0 - <unknown>\n"
                "   2:               0xab - <unknown>\n");
    }
  }
}

TEST(OutputFilename, ShortensUnderTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* cwd;
    bt::PrintFmt style;
    const char* expect;
  };
  const Case cases[] = {
      {"/home/u/p/src/a", "/home/u/p", bt::PrintFmt::Short, "./src/a"},
      {"/home/u/p/src/a", "/home/u/p/", bt::PrintFmt::Short, "./src/a"},
      {"/home/u/p/src/a", "/home/u/p", bt::PrintFmt::Full, "/home/u/p/src/a"},
      {"/home/u/pq/a", "/home/u/p", bt::PrintFmt::Short, "/home/u/pq/a"},  // not a whole component
      {"/elsewhere/a", "/home/u/p", bt::PrintFmt::Short, "/elsewhere/a"},
      {"src/a", "/home/u/p", bt::PrintFmt::Short, "src/a"},
      {"/etc/x", "/", bt::PrintFmt::Short, "./etc/x"},
      {"/home/u/p/\xff", "/home/u/p", bt::PrintFmt::Short, "/home/u/p/\xef\xbf\xbd"},
      {"/home/u/p/a", nullptr, bt::PrintFmt::Short, "/home/u/p/a"},
  };
  for (const Case& c : cases) {
    Sink sink;
    kelm::core::fmt::Formatter f(sink);
    const auto* name = reinterpret_cast<const kelm::u8*>(c.name);
    kelm::Option<kelm::Slice<const kelm::u8>> cwd;
    if (c.cwd) cwd = kelm::Some(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(c.cwd), strlen(c.cwd)));
    ASSERT_TRUE(sc::output_filename(f, bt::BytesOrWideString::bytes(kelm::Slice<const kelm::u8>(name, strlen(c.name))),
                                    c.style, cwd)
                    .is_ok());
    EXPECT_EQ(sink.text, c.expect) << c.name;
  }
}

TEST(SymbolName, DemanglesOrReplacesIllFormedBytes) {
  struct Case {
    const char* bytes;
    const char* plain;
    const char* alternate;
  };
  const Case cases[] = {
      {"_ZN3app4main17h0123456789abcdefE", "app::main::h0123456789abcdef", "app::main"},
      {"_RNvC3app4main", "app[0]::main", "app::main"},
      {"_ZN3foo3barEv", "foo::bar()", "foo::bar()"},    // C++, through the C++ ABI's demangler
      {"__ZN3foo3barEi", "foo::bar(int)", "foo::bar(int)"},  // Mach-O's extra underscore
      {"main", "main", "main"},
      // Each ill-formed sequence is one U+FFFD; the text around it stays.
      {"ab\xff" "cd", "ab\xef\xbf\xbd" "cd", "ab\xef\xbf\xbd" "cd"},
      {"ab\xe2\x82", "ab\xef\xbf\xbd", "ab\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    const bt::symbolize::SymbolName n(kelm::Slice<const kelm::u8>(reinterpret_cast<const kelm::u8*>(c.bytes), strlen(c.bytes)));
    EXPECT_EQ(to_std(KELM_FORMAT("{}", n)), c.plain);
    EXPECT_EQ(to_std(KELM_FORMAT("{:#}", n)), c.alternate);
  }
  const kelm::u8 bad[] = {'a', 'b', 0xff};
  EXPECT_TRUE(bt::symbolize::SymbolName(bad).as_str().is_none());
  const kelm::u8 mangled[] = "_ZN3foo3barE";
  EXPECT_EQ(*bt::symbolize::SymbolName(kelm::Slice<const kelm::u8>(mangled, 12)).as_str(), Str("_ZN3foo3barE"));
}

TEST(Backtrace, DisabledForms) {
  const Backtrace b = Backtrace::disabled();
  EXPECT_EQ(to_std(KELM_FORMAT("{}", b)), "disabled backtrace");
  EXPECT_EQ(to_std(KELM_FORMAT("{:?}", b)), "<disabled>");
  EXPECT_EQ(to_std(KELM_FORMAT("{:?}", b.status())), "Disabled");
}

[[gnu::noinline]] Backtrace capture_here() {
  Backtrace b = Backtrace::force_capture();
  asm volatile("");
  return b;
}

TEST(Backtrace, ForceCaptureResolvesOnFirstDisplay) {
  const Backtrace b = capture_here();
  ASSERT_EQ(b.status(), BacktraceStatus::Captured);
  const std::string shown = to_std(KELM_FORMAT("{}", b));
  EXPECT_NE(shown.find("capture_here"), std::string::npos) << shown;
  EXPECT_NE(shown.find("backtrace_test.cpp:"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("stack backtrace"), std::string::npos);  // no header, no note
  EXPECT_EQ(shown.find("note:"), std::string::npos);
  EXPECT_EQ(shown.find("0x"), std::string::npos);
  const std::string full = to_std(KELM_FORMAT("{:#}", b));
  EXPECT_TRUE(std::regex_search(full, std::regex("\n {0,3}[0-9]+: +0x[0-9a-f]+ - "))) << full;
  const std::string debug = to_std(KELM_FORMAT("{:?}", b));
  EXPECT_EQ(debug.rfind("Backtrace [{ fn: \"", 0), 0u) << debug;
  EXPECT_TRUE(std::regex_search(debug, std::regex("\\{ fn: \"[^\"]*capture_here[^\"]*\", file: \"[^\"]*backtrace_test.cpp\", line: [0-9]+ \\}")))
      << debug;
  // Resolution happened once: a second display gives the same text.
  EXPECT_EQ(to_std(KELM_FORMAT("{}", b)), shown);
}

[[gnu::noinline]] Backtrace capture_here_if_enabled() {
  Backtrace b = Backtrace::capture();
  asm volatile("");
  return b;
}

// The first line of `text` (empty when there is none).
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The plain and debug forms start at the caller of the capturing function;
// the alternate form shows the frames before it too.
void expect_starts_at_the_caller(const Backtrace& b, const char* capturing) {
  ASSERT_EQ(b.status(), BacktraceStatus::Captured);
  const std::string shown = to_std(KELM_FORMAT("{}", b));
  EXPECT_EQ(shown.rfind("   0: ", 0), 0u) << shown;
  EXPECT_NE(first_line(shown).find("capture_here"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(capturing), std::string::npos) << shown;
  const std::string debug = to_std(KELM_FORMAT("{:?}", b));
  EXPECT_TRUE(std::regex_search(debug, std::regex("^Backtrace \\[\\{ fn: \"[^\"]*capture_here"))) << debug;
  const std::string full = to_std(KELM_FORMAT("{:#}", b));
  EXPECT_NE(full.find(capturing), std::string::npos) << full;
  EXPECT_LT(full.find(capturing), full.find("capture_here")) << full;
  // The frame before the first one shown is the capturing function's.
  const kelm::std::backtrace::Capture* c = b.frames();
  ASSERT_GT(c->actual_start, 0u);
  bool named = false;
  for (const auto& s : c->frames[c->actual_start - 1].symbols)
    named |= s.name.is_some() && to_std(KELM_FORMAT("{:#}", bt::symbolize::SymbolName(s.name->as_slice()))).find(capturing) != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(Backtrace, ShownFramesStartAtTheCallerOfTheCapture) {
  expect_starts_at_the_caller(capture_here(), "Backtrace::force_capture");
  const Child ch = run_child(nullptr, "1", [] {
    expect_starts_at_the_caller(capture_here_if_enabled(), "Backtrace::capture");
    if (testing::Test::HasFailure()) std::abort();
  });
  EXPECT_TRUE(WIFEXITED(ch.status) && WEXITSTATUS(ch.status) == 0) << ch.err;
}

TEST(Backtrace, CaptureFollowsTheEnvironment) {
  struct Case {
    const char* backtrace;
    const char* lib;
    bool captured;
  };
  const Case cases[] = {{nullptr, nullptr, false}, {"1", nullptr, true},  {"0", nullptr, false},
                        {"1", "0", false},         {"0", "1", true},      {nullptr, "full", true},
                        {"full", nullptr, true}};
  for (const Case& c : cases) {
    const Child ch = run_child(c.backtrace, c.lib, [] {
      const Backtrace b = Backtrace::capture();
      const std::string s = to_std(KELM_FORMAT("{:?}", b.status()));
      ::write(2, s.data(), s.size());
    });
    EXPECT_EQ(ch.err, c.captured ? "Captured" : "Disabled")
        << (c.backtrace ? c.backtrace : "-") << " " << (c.lib ? c.lib : "-");
  }
}

}  // namespace

namespace {
// At the bottom of `depth` nested calls: a capture and a plain walk from the
// same frame, so that every frame below the capturing one must agree.
struct Walks {
  Backtrace captured = Backtrace::disabled();
  std::vector<std::pair<usize, usize>> walked;  // (ip, sp), newest first
};
[[gnu::noinline]] void walk_at_depth(int depth, Walks& w) {
  if (depth > 0) {
    walk_at_depth(depth - 1, w);
    asm volatile("");
    return;
  }
  w.captured = Backtrace::force_capture();
  bt::trace_unsynchronized([&](const bt::Frame& f) {
    w.walked.emplace_back(f.ip(), f.sp());
    return true;
  });
}
}  // namespace

// Shallow stacks and ones deeper than the capture keeps in its own block:
// every frame is recorded, in order, with its instruction and frame address.
TEST(Backtrace, ForceCaptureRecordsEveryFrameAtAnyDepth) {
  for (int depth : {0, 40, 47, 48, 49, 120}) {
    Walks w;
    walk_at_depth(depth, w);
    const kelm::std::backtrace::Capture* c = w.captured.frames();
    ASSERT_NE(c, nullptr);
    // The capture has the capturing function's frame on top; the walk has
    // the innermost caller (at another instruction) on top.
    ASSERT_EQ(c->frames.len(), w.walked.size() + 1) << depth;
    EXPECT_EQ(c->actual_start, 1u);
    EXPECT_EQ(c->frames[1].frame.sp(), w.walked[0].second);
    for (usize i = 1; i < w.walked.size(); ++i) {
      EXPECT_EQ(c->frames[i + 1].frame.ip(), w.walked[i].first) << depth << " frame " << i;
      EXPECT_EQ(c->frames[i + 1].frame.sp(), w.walked[i].second) << depth << " frame " << i;
    }
  }
}
