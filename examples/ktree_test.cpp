// Runs the ktree example against a fixture tree built here and compares its
// output, line by line, with the tree the test made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A test builds a pair of temporary directories, runs the ktree binary through the shell with both
// output streams sent to files, and compares the exit code and captured text with what it expects.
// The capture files sit beside the root, not in it, so they cannot appear in the printed tree. The
// fixture's destructor deletes both directories when the test ends.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both paths go inside single quotes, so they may hold blanks but no single quote. The code is -1
// when the shell did not exit normally.
Outcome run_ktree(const std::string& dir, const std::string& arg) {
  std::string out = dir + ".out", err = dir + ".err";
  std::string cmd = "'" KTREE_BIN "' '" + arg + "' >'" + out + "' 2>'" + err + "'";
  int status = std::system(cmd.c_str());
  Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

struct Fixture {
  std::string root;
  std::string outside;
  Fixture() {
    // mkdtemp overwrites the six X's in place, so the template must be a writable array.
    char a[] = "/tmp/kelm_ktree_XXXXXX";
    char b[] = "/tmp/kelm_ktree_out_XXXXXX";
    root = ::mkdtemp(a);
    outside = ::mkdtemp(b);
  }
  // remove_all deletes a symbolic link without following it, so `outside` needs its own call.
  ~Fixture() {
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(outside);
  }
  // The parent directory must exist. The temporary stream closes at the end of the statement, so
  // the full size is on disk before ktree runs.
  void file(const std::string& rel, size_t size) const { std::ofstream(root + "/" + rel) << std::string(size, 'x'); }
  // Directory sizes depend on the file system, so they are read here; the width of 11 matches
  // ktree's own size column.
  std::string dir_size(const std::string& rel) const {
    struct ::stat st;
    ::lstat((root + "/" + rel).c_str(), &st);
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%11lld]", static_cast<long long>(st.st_size));
    return buf;
  }
};

TEST(Ktree, PrintsTheFixtureTreeSortedWithSizesAndLinksUnfollowed) {
  Fixture fx;
  std::filesystem::create_directories(fx.root + "/b_dir/inner");
  std::filesystem::create_directories(fx.root + "/a_dir");
  fx.file("c.txt", 12);
  // In byte order 'B' (66) comes before 'a' (97), so this entry is listed first.
  fx.file("B upper", 0);
  fx.file("b_dir/inner/deep", 70000);
  fx.file("b_dir/z", 3);
  std::ofstream(fx.outside + "/must_not_show") << "x";
  ASSERT_EQ(::symlink(fx.outside.c_str(), (fx.root + "/link").c_str()), 0);
  // A link's own size is the length of its target path: 26 characters here, so nine blanks pad it
  // to 11.
  std::string target_len = std::to_string(fx.outside.size());
  std::string link_size = "[" + std::string(11 - target_len.size(), ' ') + target_len + "]";

  Outcome r = run_ktree(fx.root, fx.root);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The link counts as a file, giving five with "B upper", deep, z and c.txt.
  std::string want = fx.root + "\n" +
                     "├── [          0]  B upper\n" +
                     "├── " + fx.dir_size("a_dir") + "  a_dir\n" +
                     "├── " + fx.dir_size("b_dir") + "  b_dir\n" +
                     "│   ├── " + fx.dir_size("b_dir/inner") + "  inner\n" +
                     "│   │   └── [      70000]  deep\n" +
                     "│   └── [          3]  z\n" +
                     "├── [         12]  c.txt\n" +
                     "└── " + link_size + "  link -> " + fx.outside + "\n" +
                     "\n3 directories, 5 files\n";
  EXPECT_EQ(r.out, want);
}

TEST(Ktree, UnreadablePathsGiveOneLineAndExitCode1) {
  Fixture fx;
  Outcome missing = run_ktree(fx.root, fx.root + "/missing");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "ktree: cannot read " + fx.root + "/missing: No such file or directory (os error 2)\n");

  fx.file("plain", 1);
  Outcome plain = run_ktree(fx.root, fx.root + "/plain");
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, "ktree: cannot read " + fx.root + "/plain: not a directory\n");
}

TEST(Ktree, AnUnreadableSubdirectoryIsReportedAndTheExitCodeIs1) {
  Fixture fx;
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: an unreadable subdirectory cannot be made";
  std::filesystem::create_directories(fx.root + "/locked/x");
  ::chmod((fx.root + "/locked").c_str(), 0);
  // Mode 0 stops the listing of locked, not the lstat of it. The mode is restored right after the
  // run because the fixture must list locked to delete x.
  Outcome locked = run_ktree(fx.root, fx.root);
  ::chmod((fx.root + "/locked").c_str(), 0700);
  EXPECT_EQ(locked.code, 1);
  EXPECT_EQ(locked.err, "ktree: cannot read " + fx.root + "/locked: Permission denied (os error 13)\n");
}

}  // namespace
