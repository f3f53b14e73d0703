// The process environment on this process's real state: arguments (also
// of a child started with an argument that is not UTF-8), variables, the
// current directory, the executable, home and temporary directories.
#include "support/panic.hpp"
#include "std/src/env.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"

using kelm::Slice;
using kelm::Str;
using kelm::String;
using kelm::u8;
using kelm::usize;
namespace env = kelm::std::env;
namespace os = kelm::std::sys::unix::os;
namespace test = kelm::test;
using kelm::std::ffi::OsStr;
using kelm::std::ffi::OsString;

namespace {

// The explicit length keeps NUL bytes, which a conversion from a plain C string would cut off.
std::string s(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }
template <class T>
std::string dbg(const T& v) {
  auto t = KELM_FORMAT("{:?}", v);
  return std::string(t.data(), t.len());
}
template <class T>
std::string disp(const T& v) {
  auto t = KELM_FORMAT("{}", v);
  return std::string(t.data(), t.len());
}
// The length comes from strlen, so text with an embedded NUL cannot be built this way; the tests
// that need one pass a byte array and its length instead.
OsStr os_str(const char* p) { return OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p), strlen(p))); }

// Reads the kernel's record of the arguments as an independent reference. Each argument there ends
// in a NUL, so "a\0\0b\0" yields "a", "" and "b": an empty argument keeps its place.
std::vector<std::string> proc_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Walks the arguments from the front and compares them with the kernel's list, then takes single
// items from either end. The length must be exact before and after a step, not just an estimate.
TEST(Args, AreTheProgramsOwnInBothDirections) {
  std::vector<std::string> expected = proc_cmdline();
  std::vector<std::string> forward;
  for (auto&& a : env::args_os()) forward.push_back(s(a.as_bytes()));
  EXPECT_EQ(forward, expected);

  env::Args args = env::args();
  EXPECT_EQ(args.len(), expected.size());
  EXPECT_EQ(args.size_hint().lower, expected.size());
  auto first = args.next();
  ASSERT_TRUE(first.is_some());
  EXPECT_EQ(std::string(first->data(), first->len()), expected.front());
  EXPECT_EQ(args.len(), expected.size() - 1);
  // A fresh iterator is used, so the item already taken from the front of the other one has no
  // influence here.
  env::ArgsOs from_back = env::args_os();
  auto last = from_back.next_back();
  ASSERT_TRUE(last.is_some());
  EXPECT_EQ(s(last->as_bytes()), expected.back());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The text after it depends on where the executable lies and is left open.
  EXPECT_EQ(dbg(env::args_os()).rfind("ArgsOs { inner: [\"", 0), 0u);
}

// Started as a child with an argument that is not UTF-8: the text form
// panics on it, the OS form returns its bytes.
TEST(Args, ChildWithNonUtf8Argument) {
  // In an ordinary run the last argument is not the raw one, so the body makes sense only under
  // the parent test, which sets this variable before it replaces the process image.
  if (getenv("KELM_ENV_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of NonUtf8ArgumentPanicsOnlyInTextForm";
  auto all = env::args_os();
  ASSERT_EQ(s(all.next_back()->as_bytes()), "\xff\xfe");  // the raw argument is last
  bool saw = false;
  for (auto&& a : env::args_os()) saw |= s(a.as_bytes()) == "\xff\xfe";
  ASSERT_TRUE(saw);
  // The text form converts while iterating, so the panic has to be caught around the whole loop.
  // The OS form has just walked the same arguments without one.
  auto caught = test::catch_panic([] {
    for (auto&& a : env::args()) (void)a;
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "called `Result::unwrap()` on an `Err` value: \"\\xFF\\xFE\"");
}

// Runs this same executable again with a filter that selects the child test and a raw argument at
// the end. The child's assertions reach this process only through its exit status.
TEST(Args, NonUtf8ArgumentPanicsOnlyInTextForm) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator. It was given one byte less than the buffer holds, so this index
  // is within bounds even for a path that fills the rest.
  exe[n] = '\0';
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KELM_ENV_TEST_CHILD", "1", 1);
    char filter[] = "--gtest_filter=Args.ChildWithNonUtf8Argument";
    char bad[] = "\xff\xfe";
    char* argv[] = {exe, filter, bad, nullptr};
    // execv returns only on failure. Status 127 then fails the check in the parent, and _exit
    // leaves without running the exit handlers or flushing the stdio buffers copied by fork.
    execv(exe, argv);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The separator is the first '=' after the first byte, so a leading '=' belongs to the name:
// "=x=1" splits into "=x" and "1", and "==" into "=" and an empty value. A lone "=" has nothing
// after its first byte and gives no entry, like text without any '='.
TEST(EnvEntries, NamesMayBeginWithEquals) {
  struct Case {
    const char* entry;
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"=x=1", "=x", "1"}, {"a=", "a", ""}, {"a=b=c", "a", "b=c"}, {"==", "=", ""},
                        {"abc", nullptr, nullptr}, {"", nullptr, nullptr}, {"=", nullptr, nullptr}};
  for (const Case& c : cases) {
    auto p = os::parse_env_entry(Slice<const u8>(reinterpret_cast<const u8*>(c.entry), strlen(c.entry)));
    // A null key in the table marks an entry that must be rejected.
    if (c.key == nullptr) {
      EXPECT_TRUE(p.is_none()) << c.entry;
      continue;
    }
    ASSERT_TRUE(p.is_some()) << c.entry;
    EXPECT_EQ(s(p->first.as_bytes()), c.key);
    EXPECT_EQ(s(p->second.as_bytes()), c.value);
  }
}

TEST(Vars, SetReadAndRemove) {
  env::set_var(os_str("KELM_ENV_T1"), os_str("one"));
  EXPECT_EQ(s(env::var_os(os_str("KELM_ENV_T1"))->as_bytes()), "one");
  auto text = env::var(os_str("KELM_ENV_T1"));
  EXPECT_EQ(text.unwrap().as_str(), Str("one"));
  bool seen = false;
  for (auto&& kv : env::vars()) seen |= kv.first.as_str() == Str("KELM_ENV_T1") && kv.second.as_str() == Str("one");
  EXPECT_TRUE(seen);

  // Taken before the removal on purpose: the loop further down must still find the variable here,
  // while a direct lookup no longer does.
  env::VarsOs snapshot = env::vars_os();
  env::remove_var(os_str("KELM_ENV_T1"));
  EXPECT_TRUE(env::var_os(os_str("KELM_ENV_T1")).is_none());
  EXPECT_EQ(env::var(os_str("KELM_ENV_T1")).unwrap_err(), env::VarError::NotPresent());
  bool still = false;  // the snapshot keeps what it saw
  for (auto&& kv : snapshot) still |= s(kv.first.as_bytes()) == "KELM_ENV_T1";
  EXPECT_TRUE(still);
  EXPECT_EQ(dbg(env::vars()), "Vars { .. }");
  EXPECT_EQ(dbg(env::vars_os()), "VarsOs { .. }");
}

// The value is set through the C function, so the bytes reach the environment without passing the
// library's own setter. The text lookup must fail and carry the bytes in its error, and the OS
// lookup must return them unchanged.
TEST(Vars, NotUnicodeKeepsTheBytes) {
  setenv("KELM_ENV_T2", "\xff\xfe", 1);
  auto v = env::var(os_str("KELM_ENV_T2"));
  ASSERT_TRUE(v.is_err());
  EXPECT_EQ(s(v.unwrap_err().value().as_bytes()), "\xff\xfe");
  EXPECT_EQ(disp(v.unwrap_err()), "environment variable was not valid unicode: \"\\xFF\\xFE\"");
  EXPECT_EQ(dbg(v.unwrap_err()), "NotUnicode(\"\\xFF\\xFE\")");
  EXPECT_EQ(s(env::var_os(os_str("KELM_ENV_T2"))->as_bytes()), "\xff\xfe");
  EXPECT_EQ(disp(env::VarError::NotPresent()), "environment variable not found");
  EXPECT_EQ(dbg(env::VarError::NotPresent()), "NotPresent");
  EXPECT_EQ(env::VarError::NotPresent().description(), Str("environment variable not found"));
  unsetenv("KELM_ENV_T2");
}

// C functions end a string at its first NUL, so the key A, NUL, B would act as plain "A" if it
// were passed on. The expected messages show that the call fails instead and quotes the whole key.
TEST(Vars, BadKeysAndValuesPanicWithoutTruncating) {
  static const u8 nul_key[] = {'A', 0, 'B'};
  OsStr with_nul = OsStr::from_bytes(Slice<const u8>(nul_key, 3));
  EXPECT_EQ(test::panic_message([&] { (void)env::var_os(with_nul); }),
            "failed to get environment variable `\"A\\u{0}B\"`: data provided contains a nul byte");
  EXPECT_EQ(test::panic_message([&] { env::set_var(os_str("KELM_OK"), with_nul); }),
            "failed to set environment variable `\"KELM_OK\"` to `\"A\\u{0}B\"`: data provided contains a nul byte");
  // The rejected value began with 'A' before its NUL; the variable must be absent, not set to that
  // shortened text.
  EXPECT_TRUE(env::var_os(os_str("KELM_OK")).is_none());
  EXPECT_EQ(test::panic_message([&] { env::remove_var(with_nul); }),
            "failed to remove environment variable `\"A\\u{0}B\"`: data provided contains a nul byte");
  // Built at run time because the wording of strerror belongs to the C library.
  std::string einval = std::string(strerror(EINVAL)) + " (os error " + std::to_string(EINVAL) + ")";
  EXPECT_EQ(test::panic_message([&] { env::set_var(os_str(""), os_str("x")); }),
            "failed to set environment variable `\"\"` to `\"x\"`: " + einval);
  EXPECT_EQ(test::panic_message([&] { env::set_var(os_str("A=B"), os_str("x")); }),
            "failed to set environment variable `\"A=B\"` to `\"x\"`: " + einval);
  // Setting "A=B" must not have created a variable named A. This assumes that the test was started
  // without one.
  EXPECT_TRUE(getenv("A") == nullptr);
}

TEST(Directories, CurrentDirGrowsPastFiveHundredTwelveBytes) {
  auto before = env::current_dir().unwrap();
  char base[] = "/tmp/kelm_env_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  std::string deep = base;
  std::vector<std::string> made;
  // The base has 20 bytes and each level adds 61, so the loop stops after 12 levels at 752 bytes
  // (11 levels give 691). Each single name stays at 60 bytes, well below the usual limit for one
  // component.
  while (deep.size() < 700) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    made.push_back(deep);
  }
  env::set_current_dir(kelm::std::path::Path(os_str(deep.c_str()))).unwrap();
  auto here = env::current_dir().unwrap();
  EXPECT_EQ(s(here.as_os_str().as_bytes()), deep);
  // The old directory is restored before the cleanup, so that the process does not stay in a
  // removed one and later tests start where they expect.
  env::set_current_dir(before.as_path()).unwrap();
  // rmdir removes only empty directories, so the deepest goes first and the base last.
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  rmdir(base);
  auto missing = env::set_current_dir(kelm::std::path::Path(os_str("/nonexistent/kelm")));
  EXPECT_EQ(missing.unwrap_err().kind(), kelm::std::io::ErrorKind::NotFound);
}

TEST(Directories, ExecutableHomeAndTemp) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(s(env::current_exe().unwrap().as_os_str().as_bytes()), std::string(exe, n));

  const char* saved_home = getenv("HOME");
  // Copied at once, because the setenv and unsetenv calls below may invalidate what getenv
  // returned. The old pointer is afterwards used only to tell whether the variable was set.
  std::string home = saved_home ? saved_home : "";
  setenv("HOME", "", 1);
  // An empty HOME counts as set and is returned as it is; only an unset one leads to the fallback
  // tested next.
  EXPECT_EQ(s(env::home_dir().unwrap().as_os_str().as_bytes()), "");
  unsetenv("HOME");
  auto from_db = env::home_dir();
  ASSERT_TRUE(from_db.is_some());
  // The exact path is pinned for root alone. For other users the requirement above, that some
  // directory is found, is what counts.
  EXPECT_EQ(s(from_db->as_os_str().as_bytes()), geteuid() == 0 ? "/root" : s(from_db->as_os_str().as_bytes()));
  if (saved_home) setenv("HOME", home.c_str(), 1);

  const char* saved_tmp = getenv("TMPDIR");
  std::string tmp = saved_tmp ? saved_tmp : "";
  // TMPDIR follows the same rule: unset gives "/tmp", while an empty value is kept as an empty
  // path.
  unsetenv("TMPDIR");
  EXPECT_EQ(s(env::temp_dir().as_os_str().as_bytes()), "/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(s(env::temp_dir().as_os_str().as_bytes()), "");
  if (saved_tmp) setenv("TMPDIR", tmp.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(SearchPaths, SplitAndJoin) {
  struct Case {
    const char* input;
    std::vector<std::string> pieces;
  };
  // A string with n separators gives n + 1 pieces, and empty ones are kept: "a::b" has two colons
  // and three pieces, and the empty string is one empty piece.
  const Case cases[] = {{"", {""}}, {":", {"", ""}}, {"a::b", {"a", "", "b"}}, {"/bin:/usr/bin", {"/bin", "/usr/bin"}}};
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (auto&& p : env::split_paths(os_str(c.input))) got.push_back(s(p.as_os_str().as_bytes()));
    EXPECT_EQ(got, c.pieces) << c.input;
  }
  std::vector<OsString> ok;
  ok.push_back(OsString::from(Str("a")));
  ok.push_back(OsString::from(Str("")));
  ok.push_back(OsString::from(Str("b")));
  EXPECT_EQ(s(env::join_paths(ok).unwrap().as_bytes()), "a::b");
  std::vector<OsString> bad;
  bad.push_back(OsString::from(Str("a")));
  // Joined with a colon this would read "a:b:c" and split back into three pieces instead of two,
  // so joining has to refuse it.
  bad.push_back(OsString::from(Str("b:c")));
  auto e = env::join_paths(bad);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(disp(e.unwrap_err()), "path segment contains separator `:`");
  EXPECT_EQ(dbg(e.unwrap_err()), "JoinPathsError { inner: JoinPathsError }");
  EXPECT_EQ(env::JoinPathsError::description(), Str("failed to join paths"));
  EXPECT_EQ(dbg(env::split_paths(os_str("x"))), "SplitPaths { .. }");
}

}  // namespace
