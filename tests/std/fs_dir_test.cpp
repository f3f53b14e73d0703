// Directories, links, removal of trees and copying, on real files in a fresh
// temporary directory.
#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/fs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = kelm::std::fs;
namespace sysfs = kelm::std::sys::unix::fs;
namespace darwin = kelm::std::sys::unix::darwin;
using kelm::Slice;
using kelm::String;
using kelm::u64;
using kelm::u8;
using kelm::usize;
using kelm::Vec;
using kelm::std::ffi::OsStr;
using kelm::std::io::ErrorKind;
using kelm::std::path::Path;
using kelm::std::path::PathBuf;

namespace {

// The length is passed along, so the text need not end in a NUL and one inside it would be kept.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
std::string str(OsStr o) { return std::string(reinterpret_cast<const char*>(o.as_bytes().as_ptr()), o.len()); }
std::string str(const PathBuf& p) { return str(p.as_os_str()); }

// Owns a scratch directory for one test. Tests declare it before the listings, entries and files
// that use it, so those are destroyed first and the directory is removed last.
struct TempDir {
  std::string dir;
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/kelm_fsdir_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
};

// The path is built from a pointer into p and its length, with no terminator needed. The string
// must outlive the use of the path: a temporary such as t.at("x") lasts to the end of the full
// expression, which covers the call it is passed to.
Path P(const std::string& p) {
  return Path(OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p.data()), p.size())));
}
// lstat does not follow links, so a dangling link counts as existing. A failure for another reason
// also reads as absent.
bool exists(const std::string& p) {
  struct ::stat st;
  return ::lstat(p.c_str(), &st) == 0;
}
// ASSERT_TRUE returns from this helper alone: a failed write is recorded and marks the test as
// failed, but the calling test runs on.
void put(const std::string& p, const std::string& text) {
  ASSERT_TRUE(fs::write(P(p), Slice<const u8>(reinterpret_cast<const u8*>(text.data()), text.size())).is_ok()) << p;
}
std::string slurp(const std::string& p) {
  Vec<u8> v = fs::read(P(p)).unwrap();
  return std::string(v.begin(), v.end());
}
// A set, because the order in which a directory lists its names is not specified. A name listed
// twice would go unnoticed here.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  for (auto&& e : fs::read_dir(P(dir)).unwrap()) out.insert(str(e.unwrap().file_name().as_os_str()));
  return out;
}

TEST(ReadDir, ListsEntriesWithoutDotsAndTypesFromTheEntry) {
  TempDir t;
  put(t.at("a"), "1");
  ASSERT_EQ(::mkdir(t.at("b").c_str(), 0700), 0);
  // A relative target is resolved from the directory of the link, so this points at the file "a"
  // made above. The entry must still be typed "link" and not "file".
  ASSERT_EQ(::symlink("a", t.at("l").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.at("f").c_str(), 0600), 0);
  std::map<std::string, std::string> kinds;
  for (auto&& item : fs::read_dir(P(t.dir)).unwrap()) {
    fs::DirEntry e = std::move(item).unwrap();
    fs::FileType ft = e.file_type().unwrap();
    std::string kind = ft.is_dir() ? "dir" : ft.is_file() ? "file" : ft.is_symlink() ? "link" : ft.is_fifo() ? "fifo" : "?";
    kinds[str(e.file_name().as_os_str())] = kind;
    EXPECT_EQ(str(e.path()), t.at(str(e.file_name().as_os_str())));
    struct ::stat st;
    ASSERT_EQ(::lstat(t.at(str(e.file_name().as_os_str())).c_str(), &st), 0);
    // The inode number is compared with that of the name itself, without following the link, so
    // "l" has to give its own number and not that of "a".
    EXPECT_EQ(e.ino(), st.st_ino);
    // metadata is lstat: a link is reported as itself.  (Types compare by
    // the stored word, and metadata stores the whole mode.)
    EXPECT_EQ(e.metadata().unwrap().file_type().as_inner().mode & sysfs::TYPE_MASK, ft.as_inner().mode);
    // For example, a regular file might give 0100644 from the metadata but 0100000 from the entry.
    // The kind is the same, yet the stored words differ, so the two do not compare equal.
    EXPECT_FALSE(e.metadata().unwrap().file_type() == ft);
  }
  // Comparing the whole map also rules out extra names: "." or ".." would appear as a further key.
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"a", "file"}, {"b", "dir"}, {"l", "link"}, {"f", "fifo"}}));
  // A type taken from the entry holds only the type bits.
  auto first = fs::read_dir(P(t.dir)).unwrap().next();
  // The listing was a temporary that ended with the statement above, so the type is read from an
  // entry whose listing has gone.
  ASSERT_TRUE(first.is_some());
  EXPECT_EQ(first->value().file_type().unwrap().as_inner().mode & ~sysfs::TYPE_MASK, 0);
}

TEST(ReadDir, EntriesOutliveTheListingAndDebugForms) {
  TempDir t;
  put(t.at("kept"), "x");
  Vec<fs::DirEntry> entries;
  {
    // The inner scope destroys the listing before the entries are looked at, so their paths and
    // names cannot depend on the ReadDir object.
    fs::ReadDir rd = fs::read_dir(P(t.dir)).unwrap();
    EXPECT_EQ(s(KELM_FORMAT("{:?}", rd)), "ReadDir(\"" + t.dir + "\")");
    for (auto&& e : rd) entries.push(std::move(e).unwrap());
  }
  ASSERT_EQ(entries.len(), 1u);
  EXPECT_EQ(str(entries[0].path()), t.at("kept"));
  EXPECT_EQ(str(entries[0].file_name().as_os_str()), "kept");
  EXPECT_EQ(s(KELM_FORMAT("{:?}", entries[0])), "DirEntry(\"" + t.at("kept") + "\")");
  // The default mode is printed in decimal: 511 is 0777.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", fs::DirBuilder())), "DirBuilder { inner: DirBuilder { mode: 511 }, recursive: false }");
  EXPECT_EQ(listing(t.dir), std::set<std::string>{"kept"});

  // A directory that cannot be opened fails in read_dir itself, before any entry is asked for.
  auto missing = fs::read_dir(P(t.at("missing")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  auto not_dir = fs::read_dir(P(t.at("kept")));
  ASSERT_TRUE(not_dir.is_err());
  EXPECT_EQ(not_dir.error().raw_os_error(), kelm::Some(ENOTDIR));
}

TEST(ReadDir, NamesOfEveryLengthSurviveMovesAndTheListing) {
  // Short names are kept in the entry, long ones in a block of their own:
  // lengths on both sides of that line and the longest a name can be, and
  // both ends of each width a short name is copied with.
  TempDir t;
  std::set<std::string> names;
  // Each name is len - 1 times 'n' and the last digit of len: 17 gives sixteen 'n' and "7", and 1
  // gives just "1". The lengths all differ, so the names do too.
  for (size_t len : {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 39, 40, 41, 64, NAME_MAX}) names.insert(std::string(len - 1, 'n') + std::to_string(len % 10));
  // Each file holds its own name as its content. Reading through an entry's path later thus shows
  // that the path leads to the right file, not merely to some file.
  for (const std::string& n : names) put(t.at(n), n);
  Vec<fs::DirEntry> entries;
  {
    fs::ReadDir rd = fs::read_dir(P(t.dir)).unwrap();
    // Pushing one at a time moves the earlier entries as the vector grows.
    for (auto&& e : rd) entries.push(std::move(e).unwrap());
  }
  std::set<std::string> seen;
  for (const fs::DirEntry& e : entries) {
    const std::string name = str(e.file_name().as_os_str());
    seen.insert(name);
    EXPECT_EQ(str(e.path()), t.at(name));
    EXPECT_TRUE(e.file_type().unwrap().is_file());
    EXPECT_EQ(slurp(str(e.path())), name);
  }
  EXPECT_EQ(seen, names);
  // Move assignment over live entries, short and long alike: the first
  // entry travels to the end, each other one moves down a place.
  const std::string first = str(entries[0].file_name().as_os_str());
  // With entries A, B, C the steps give B, A, C and then B, C, A. Writing the bound as i + 1 < len
  // keeps an empty vector from wrapping the unsigned length below zero.
  for (usize i = 0; i + 1 < entries.len(); ++i) {
    fs::DirEntry moved = std::move(entries[i]);
    entries[i] = std::move(entries[i + 1]);
    entries[i + 1] = std::move(moved);
  }
  EXPECT_EQ(str(entries[entries.len() - 1].file_name().as_os_str()), first);
  // Checking the names again as a set shows that the chain of moves neither lost an entry nor
  // damaged a name.
  seen.clear();
  for (const fs::DirEntry& e : entries) seen.insert(str(e.file_name().as_os_str()));
  EXPECT_EQ(seen, names);
}

// Takes a snapshot of the descriptors of the whole process. Comparing two snapshots means
// something only while no other thread opens or closes descriptors in between, so the tests join
// their threads first.
std::set<int> open_fds() {
  std::set<int> fds;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  // Drop the descriptor of the listing itself, closed by now.
  for (auto it = fds.begin(); it != fds.end();) it = ::fcntl(*it, F_GETFD) == -1 ? fds.erase(it) : std::next(it);
  return fds;
}

TEST(ReadDir, TheDirectoryStreamIsNotInheritable) {
  TempDir t;
  // Taken before the listing starts, so that whatever is new afterwards belongs to the listing. rd
  // has to stay alive through the loop, or there would be nothing to inspect.
  std::set<int> before = open_fds();
  fs::ReadDir rd = fs::read_dir(P(t.dir)).unwrap();
  int found = 0;
  for (int fd : open_fds()) {
    if (before.count(fd)) continue;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ++found;
  }
  // Without this count the test would also pass if no new descriptor had been seen at all.
  EXPECT_EQ(found, 1);
}

TEST(ReadDir, TheStreamStaysOpenUntilTheLastEntryGoes) {
  // A listing moved, then dropped half-way, and kept entries dropped in any
  // order: the stream is closed exactly when the last holder goes, on
  // another thread here.
  TempDir t;
  // More files than the 100 entries read below, so the listing is dropped with entries still
  // unread.
  for (int i = 0; i < 150; ++i) put(t.at("f" + std::to_string(i)), "");
  const std::set<int> before = open_fds();
  std::vector<fs::DirEntry> kept;
  {
    fs::ReadDir rd = fs::read_dir(P(t.dir)).unwrap();
    // Both objects are destroyed at the end of the scope. The one moved from must not close the
    // stream, which by then the kept entries still need.
    fs::ReadDir moved = std::move(rd);
    for (int i = 0; i < 100; ++i) {
      // The first unwrap takes the entry out of the Option, which is empty at the end of the
      // listing. The second takes it out of the result, which holds an error if reading failed.
      fs::DirEntry e = moved.next().unwrap().unwrap();
      // Keeps the entries at i = 0, 33, 66 and 99, four in all. The other 96 are dropped inside
      // the loop while the listing is still open.
      if (i % 33 == 0) kept.push_back(std::move(e));
    }
  }
  ASSERT_EQ(kept.size(), 4u);
  // One descriptor more than before, not four: the kept entries share a single stream.
  EXPECT_EQ(open_fds().size(), before.size() + 1);
  // Erasing from the middle move-assigns the later entries down one place, so the sharing has to
  // survive assignment as well as destruction.
  kept.erase(kept.begin() + 1);
  // rfind with position 0 can match only at the start, which makes it a prefix test: the path
  // still begins with the directory.
  EXPECT_EQ(str(kept.back().path()).rfind(t.dir, 0), 0u);
  // The last holders go on the other thread. join orders their destruction before the snapshot
  // below, so the close has happened by then.
  std::thread([&] { kept.clear(); }).join();
  EXPECT_EQ(open_fds(), before);
}

TEST(ReadDir, EveryKeptEntryHoldsTheStreamAlsoAcrossAssignment) {
  // Stop a listing at several places, keep some of its entries, and the
  // stream closes exactly when the last of them goes.
  TempDir t;
  const int batch = 256;
  // 2 * 256 + 50 = 562 files, so a full listing passes two multiples of batch and ends between
  // multiples.
  const int files = 2 * batch + 50;
  for (int i = 0; i < files; ++i) put(t.at("f" + std::to_string(i)), "");
  const std::set<int> before = open_fds();
  // The stops are 0, 1, 255, 256, 257 and 562: nothing read, one entry, both sides of one batch,
  // and the whole directory.
  for (int stop : {0, 1, batch - 1, batch, batch + 1, files}) {
    SCOPED_TRACE(stop);
    std::vector<fs::DirEntry> kept;
    {
      fs::ReadDir rd = fs::read_dir(P(t.dir)).unwrap();
      for (int i = 0; i < stop; ++i) {
        fs::DirEntry e = rd.next().unwrap().unwrap();
        // The last entry read is always kept, along with every hundredth. A stop of 257 keeps 0,
        // 100, 200 and 256. A stop of 1 keeps entry 0 once, although both conditions hold.
        if (i % 100 == 0 || i == stop - 1) kept.push_back(std::move(e));
      }
      if (stop == files) {
        // After all 562 entries the listing has to report its end, and the entries kept from it
        // must still hold the stream afterwards.
        EXPECT_TRUE(rd.next().is_none());
      }
    }
    // With a stop of 0 no entry is kept, so the stream must already have closed with the listing.
    // Otherwise exactly one descriptor remains, however many entries are held.
    EXPECT_EQ(open_fds().size(), before.size() + (kept.empty() ? 0 : 1));
    for (const fs::DirEntry& e : kept) EXPECT_EQ(str(e.path()), t.at(str(e.file_name().as_os_str())));
    kept.clear();
    EXPECT_EQ(open_fds(), before);
  }

  // A listing assigned over another: the one replaced closes once its last
  // entry goes, the one moved in lists on from where it was.
  {
    fs::ReadDir a = fs::read_dir(P(t.dir)).unwrap();
    kelm::Option<fs::DirEntry> from_a;
    // Each assignment replaces the entry held before, so after 257 steps from_a holds just the
    // last one read. These replacements must not close the stream while a is still reading from
    // it.
    for (int i = 0; i < batch + 1; ++i) from_a = kelm::Some(a.next().unwrap().unwrap());
    fs::ReadDir b = fs::read_dir(P(t.dir)).unwrap();
    (void)b.next().unwrap().unwrap();
    // Afterwards from_a alone holds the old stream of a, while a holds the stream that b opened.
    // That makes two descriptors above the starting count, and dropping from_a takes away one of
    // them.
    a = std::move(b);
    EXPECT_EQ(open_fds().size(), before.size() + 2);
    from_a = kelm::None;
    EXPECT_EQ(open_fds().size(), before.size() + 1);
    int rest = 0;
    // Iteration goes on after the entry already taken from b. Adding the bool counts the entries
    // read without error: 562 - 1 = 561, where a restarted listing would give 562.
    for (auto&& e : a) rest += e.is_ok();
    EXPECT_EQ(rest, files - 1);
  }
  EXPECT_EQ(open_fds(), before);
}

TEST(CreateDir, SingleRecursiveAndItsFailures) {
  TempDir t;
  // An empty path has nothing to create and counts as success.
  EXPECT_TRUE(fs::create_dir_all(P("")).is_ok());
  ASSERT_TRUE(fs::create_dir(P(t.at("one"))).is_ok());
  auto twice = fs::create_dir(P(t.at("one")));
  ASSERT_TRUE(twice.is_err());
  EXPECT_EQ(twice.error().kind(), ErrorKind::AlreadyExists);
  // Unlike create_dir above, the recursive form accepts a directory that is already there.
  EXPECT_TRUE(fs::create_dir_all(P(t.at("one"))).is_ok());
  EXPECT_TRUE(fs::create_dir_all(P(t.at("a/b/c/d/"))).is_ok());
  EXPECT_TRUE(P(t.at("a/b/c/d")).is_dir());
  auto missing_parent = fs::create_dir(P(t.at("x/y")));
  ASSERT_TRUE(missing_parent.is_err());
  EXPECT_EQ(missing_parent.error().kind(), ErrorKind::NotFound);

  put(t.at("file"), "x");
  // "file" stands where a directory is needed, so nothing can be made below it and the system's
  // ENOTDIR comes through.
  auto under_file = fs::create_dir_all(P(t.at("file/sub/dir")));
  ASSERT_TRUE(under_file.is_err());
  EXPECT_EQ(under_file.error().raw_os_error(), kelm::Some(ENOTDIR));
  // mkdir reports EEXIST for a directory and for a file alike. The recursive form accepts the
  // first and must still report the second.
  auto is_file = fs::create_dir_all(P(t.at("file")));
  ASSERT_TRUE(is_file.is_err());
  EXPECT_EQ(is_file.error().raw_os_error(), kelm::Some(EEXIST));

  // The umask belongs to the whole process and removes bits from the mode of new directories. With
  // it at 0 the modes asked for arrive unchanged.
  mode_t old = ::umask(0);
  ASSERT_TRUE(fs::DirBuilder().mode(0750).create(P(t.at("moded"))).is_ok());
  ASSERT_TRUE(fs::DirBuilder().recursive(true).mode(0710).create(P(t.at("m1/m2"))).is_ok());
  ::umask(old);
  // The mask 07777 takes off the type bits: 040750 becomes 0750.
  EXPECT_EQ(fs::metadata(P(t.at("moded"))).value().mode() & 07777, 0750u);
  // Looks at the intermediate directory: the builder's mode applies to the parents it makes, not
  // just to the last component. 0710 leaves the owner write and search permission, which creating
  // m2 inside needs.
  EXPECT_EQ(fs::metadata(P(t.at("m1"))).value().mode() & 07777, 0710u);
}

// When several threads make the same parent, one wins and the others find that it exists. A loser
// has to take that as success and carry on. Each round uses a fresh directory, since the race is
// there only while the tree is missing.
TEST(CreateDir, ConcurrentCreatorsOfOneDeepTreeAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    TempDir t;
    std::string deep = t.at("r/a/b/c/d/e/f/g/h");
    std::atomic<int> ok{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        // The threads spin until all eight are started, so that their calls overlap. Without the
        // gate an early thread could finish the tree before the next one begins.
        while (!go.load()) {
        }
        if (fs::create_dir_all(P(deep)).is_ok()) ++ok;
      });
    go = true;
    // All threads are joined before the assertions, because a failed ASSERT returns at once and
    // would otherwise destroy threads that can still be joined.
    for (auto& th : threads) th.join();
    ASSERT_EQ(ok.load(), 8) << round;
    ASSERT_TRUE(P(deep).is_dir());
  }
}

TEST(Remove, FilesDirectoriesAndRename) {
  TempDir t;
  put(t.at("f"), "x");
  EXPECT_TRUE(fs::rename(P(t.at("f")), P(t.at("g"))).is_ok());
  EXPECT_FALSE(exists(t.at("f")));
  EXPECT_EQ(slurp(t.at("g")), "x");
  EXPECT_TRUE(fs::remove_file(P(t.at("g"))).is_ok());
  EXPECT_EQ(fs::remove_file(P(t.at("g"))).error().kind(), ErrorKind::NotFound);
  ASSERT_EQ(::mkdir(t.at("d").c_str(), 0700), 0);
  put(t.at("d/inner"), "x");
  // Raw error numbers are compared, not kinds. A directory that still holds a file gives
  // ENOTEMPTY.
  EXPECT_EQ(fs::remove_dir(P(t.at("d"))).error().raw_os_error(), kelm::Some(ENOTEMPTY));
  // EISDIR is what Linux reports for unlink on a directory, where POSIX names EPERM.
  EXPECT_EQ(fs::remove_file(P(t.at("d"))).error().raw_os_error(), kelm::Some(EISDIR));
  EXPECT_TRUE(fs::remove_file(P(t.at("d/inner"))).is_ok());
  EXPECT_TRUE(fs::remove_dir(P(t.at("d"))).is_ok());
}

TEST(RemoveDirAll, RemovesTreesAndLinksButNothingTheyPointAt) {
  TempDir t;
  TempDir outside;
  // Lies in a second temporary directory, reached from the tree through links alone. A removal
  // that descended through a link would delete it.
  put(outside.at("precious"), "keep");
  ASSERT_EQ(::mkdir(outside.at("sub").c_str(), 0700), 0);
  put(outside.at("sub/also"), "keep");

  std::string tree = t.at("tree");
  ASSERT_TRUE(fs::create_dir_all(P(tree + "/a/b/c")).is_ok());
  put(tree + "/a/file", "1");
  put(tree + "/a/b/c/deep", "2");
  // A newline and a byte that is not valid UTF-8: names have to be passed on as raw bytes to be
  // removed.
  put(tree + "/new\nline \xFF", "3");
  ASSERT_EQ(::symlink(outside.dir.c_str(), (tree + "/a/to_outside_dir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.at("precious").c_str(), (tree + "/to_outside_file").c_str()), 0);
  // The target does not exist, so following this link fails. The removal has to act on the link
  // itself.
  ASSERT_EQ(::symlink("dangling", (tree + "/a/b/dangling").c_str()), 0);
  // Opening a FIFO in blocking mode waits for the other end, so a removal that opened its entries
  // that way could hang here.
  ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
  // Removing an empty directory needs write permission on its parent, not on itself, so mode 0500
  // must not stop the removal.
  ASSERT_EQ(::mkdir((tree + "/a/b/readonly").c_str(), 0500), 0);

  ASSERT_TRUE(fs::remove_dir_all(P(tree)).is_ok());
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(slurp(outside.at("precious")), "keep");
  EXPECT_EQ(slurp(outside.at("sub/also")), "keep");

  // On a link to a directory, only the link goes.
  std::string link = t.at("link");
  ASSERT_EQ(::symlink(outside.dir.c_str(), link.c_str()), 0);
  ASSERT_TRUE(fs::remove_dir_all(P(link)).is_ok());
  EXPECT_FALSE(exists(link));
  // The link is gone, but the tree behind it is not: the content two levels down is still there.
  EXPECT_TRUE(exists(outside.at("sub/also")));

  auto missing = fs::remove_dir_all(P(t.at("missing")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

// Another thread keeps swapping a subdirectory of the tree for a link to a
// directory outside it while the tree is removed: whatever the removal
// reports, nothing outside is ever touched.
TEST(RemoveDirAll, NeverFollowsALinkSwappedInWhileItRuns) {
  TempDir outside;
  for (int i = 0; i < 20; ++i) put(outside.at("keep" + std::to_string(i)), "keep");
  // The clock is read between rounds alone, so a round in progress finishes and the test may run a
  // little past two seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0, failures = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ++rounds;
    TempDir t;
    std::string tree = t.at("tree");
    // Eight subdirectories with ten files each give the removal enough work for the swaps to land
    // in the middle of it.
    for (int d = 0; d < 8; ++d) {
      std::string sub = tree + "/d" + std::to_string(d);
      ASSERT_TRUE(fs::create_dir_all(P(sub + "/inner")).is_ok());
      for (int f = 0; f < 10; ++f) put(sub + "/inner/f" + std::to_string(f), "x");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // "moved" lies beside the tree, not in it, so the directory swapped out is beyond the reach
      // of the removal. Both names are on one filesystem, which rename requires.
      std::string victim = tree + "/d5", moved = t.at("moved");
      while (!stop.load()) {
        // Once the removal has deleted d5 this rename fails, and the thread just spins until told
        // to stop. If the tree vanishes during a swap, the rename back fails too, and the
        // directory stays at "moved" until the TempDir clears it.
        if (::rename(victim.c_str(), moved.c_str()) == 0) {
          (void)::symlink(outside.dir.c_str(), victim.c_str());
          // Gives the removing thread a chance to run while the link stands in for the directory,
          // which is the moment under test.
          std::this_thread::yield();
          (void)::unlink(victim.c_str());
          (void)::rename(moved.c_str(), victim.c_str());
        }
      }
    });
    auto r = fs::remove_dir_all(P(tree));
    // The swapper uses tree, t and stop by reference, so it must have ended before any of them
    // leaves scope and before the outside files are checked.
    stop = true;
    swapper.join();
    // An error is a permitted outcome, since the tree changes while it is being removed. It is
    // counted for the printed summary and never fails the test.
    if (r.is_err()) ++failures;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(exists(outside.at("keep" + std::to_string(i)))) << "round " << rounds;
  }
  EXPECT_GT(rounds, 0);
  std::printf("remove_dir_all race: %d rounds, %d stopped by a swap\n", rounds, failures);
}

TEST(Links, HardSoftAndReadLinkAtEverySize) {
  TempDir t;
  put(t.at("orig"), "data");
  ASSERT_TRUE(fs::hard_link(P(t.at("orig")), P(t.at("hard"))).is_ok());
  EXPECT_EQ(fs::metadata(P(t.at("orig"))).value().nlink(), 2u);
  // A second link under the same name must fail and not replace the first.
  EXPECT_EQ(fs::hard_link(P(t.at("orig")), P(t.at("hard"))).error().kind(), ErrorKind::AlreadyExists);
  // The target is stored as given, without the directory. It resolves from the place of the link,
  // so reading through it works whatever the current directory is.
  ASSERT_TRUE(fs::soft_link(P("orig"), P(t.at("soft"))).is_ok());
  EXPECT_EQ(slurp(t.at("soft")), "data");
  EXPECT_EQ(str(fs::read_link(P(t.at("soft"))).unwrap()), "orig");
  EXPECT_EQ(fs::read_link(P(t.at("orig"))).error().raw_os_error(), kelm::Some(EINVAL));

  // The lengths sit around 256 and 512, with 1 and 4000 as the extremes, to catch a target cut
  // short at a buffer boundary. The targets need not exist, as reading a link does not follow it.
  for (usize n : {1u, 255u, 256u, 257u, 511u, 512u, 513u, 4000u}) {
    std::string target(n, 'x');
    // A slash at 0, 100, 200 and so on keeps the components to at most 99 bytes. For n = 1 the
    // target is just "/".
    for (usize i = 0; i < n; i += 100) target[i] = '/';
    std::string link = t.at("len" + std::to_string(n));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    PathBuf back = fs::read_link(P(link)).unwrap();
    EXPECT_EQ(str(back), target) << n;
    // The returned buffer must be exactly as long as the target, with no spare room left from the
    // reading.
    EXPECT_EQ(back.capacity(), n) << n;
  }
}

TEST(Canonicalize, ResolvesLinksAndDotsLikeTheHost) {
  TempDir t;
  ASSERT_TRUE(fs::create_dir_all(P(t.at("a/b"))).is_ok());
  ASSERT_EQ(::symlink("a/b", t.at("l").c_str()), 0);
  // The link leads to a/b, ".." goes up to a, "." stays there, and b gives a/b again. Cancelling
  // "l/.." as text would instead look for b directly in the temporary directory, where there is
  // none.
  std::string messy = t.at("l/.././b/");
  // The expected value comes from the host because the temporary directory's own path may contain
  // links. With a null buffer realpath allocates the result, which is freed below.
  char* want = ::realpath(messy.c_str(), nullptr);
  ASSERT_NE(want, nullptr);
  EXPECT_EQ(str(fs::canonicalize(P(messy)).unwrap()), want);
  ::free(want);
  char* resolved = ::realpath(t.at("a/b").c_str(), nullptr);
  EXPECT_EQ(str(P(t.at("l")).canonicalize().unwrap()), std::string(resolved));
  ::free(resolved);
  EXPECT_EQ(fs::canonicalize(P(t.at("nope"))).error().kind(), ErrorKind::NotFound);
}

// Copying depends on two pieces of process-wide state: the slot holding the clone function and the
// flag saying whether the call exists. Both are put back before and after each test, so a function
// or a dropped flag from one test cannot leak into another.
struct CopyHooks : ::testing::Test {
  void SetUp() override {
    sysfs::fclonefileat_slot().reset_for_test();
    sysfs::set_has_fclonefileat_for_test(true);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(CopyHooks, CopiesDataAndPermissionsThroughTheFallback) {
  TempDir t;
  std::string big(300000, '\0');
  // The low byte of i * 7 runs through all 256 values before it repeats. A block that is lost or
  // shifted therefore shows up, unless the shift is a multiple of 256.
  for (usize i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(t.at("src"), big);
  ASSERT_EQ(::chmod(t.at("src").c_str(), 0640), 0);
  // fclonefileat is absent here: the lookup fails, the flag drops, the
  // copy engine runs.
  EXPECT_TRUE(sysfs::fclonefileat_slot().get().is_none());
  EXPECT_EQ(fs::copy(P(t.at("src")), P(t.at("dst"))).unwrap(), big.size());
  EXPECT_FALSE(sysfs::has_fclonefileat());
  EXPECT_EQ(slurp(t.at("dst")), big);
  EXPECT_EQ(fs::metadata(P(t.at("dst"))).value().mode() & 07777, 0640u);

  // Onto an existing file: truncated, overwritten, permissions corrected.
  put(t.at("existing"), std::string(500000, 'z'));
  ASSERT_EQ(::chmod(t.at("existing").c_str(), 0666), 0);
  put(t.at("small"), "tiny");
  ASSERT_EQ(::chmod(t.at("small").c_str(), 0600), 0);
  // 4 is the number of bytes copied, not the former size. Without truncation 499996 bytes of 'z'
  // would follow "tiny".
  EXPECT_EQ(fs::copy(P(t.at("small")), P(t.at("existing"))).unwrap(), 4u);
  EXPECT_EQ(slurp(t.at("existing")), "tiny");
  EXPECT_EQ(fs::metadata(P(t.at("existing"))).value().mode() & 07777, 0600u);

  // Empty source.
  put(t.at("empty"), "");
  EXPECT_EQ(fs::copy(P(t.at("empty")), P(t.at("empty2"))).unwrap(), 0u);
}

TEST_F(CopyHooks, CopiesOntoAFifoWhichKeepsItsPermissions) {
  TempDir t;
  std::string payload(200000, 'p');
  put(t.at("src"), payload);
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0620), 0);
  // mkfifo applies the umask: 022 would turn 0620 into 0600. chmod does not, so the mode is
  // exactly 0620 from here on.
  ASSERT_EQ(::chmod(t.at("fifo").c_str(), 0620), 0);
  std::string got;
  // Opening a FIFO for writing waits for a reader, and 200000 bytes are more than a pipe holds by
  // default, so something has to drain it while the copy runs. The loop ends when read returns 0,
  // which happens once the copy has closed its end.
  std::thread reader([&] {
    int fd = ::open(t.at("fifo").c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<usize>(n));
    ::close(fd);
  });
  auto r = fs::copy(P(t.at("src")), P(t.at("fifo")));
  // join comes before got is looked at, since the reader appends to it without a lock.
  reader.join();
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), payload.size());
  EXPECT_EQ(got, payload);
  // The destination is not a regular file, so the permissions of the source must not be put on it.
  EXPECT_EQ(fs::metadata(P(t.at("fifo"))).value().mode() & 07777, 0620u);
}

TEST_F(CopyHooks, RefusesWhatIsNotARegularFile) {
  TempDir t;
  auto dir = fs::copy(P(t.dir), P(t.at("out")));
  ASSERT_TRUE(dir.is_err());
  EXPECT_EQ(dir.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(s(KELM_FORMAT("{}", dir.error())), "the source path is not an existing regular file");
  // The source is checked before the destination is created, so a refused copy leaves no empty
  // file behind.
  EXPECT_FALSE(exists(t.at("out")));
  // Onto itself (by its name or a hard link): refused, and nothing is lost.
  put(t.at("self"), "precious");
  // The second name has the same inode, so comparing the paths as text would not reveal it.
  // Opening it with truncation would empty the source before a byte was read.
  ASSERT_EQ(::link(t.at("self").c_str(), t.at("self_link").c_str()), 0);
  for (const char* dst : {"self", "self_link"}) {
    auto same = fs::copy(P(t.at("self")), P(t.at(dst)));
    ASSERT_TRUE(same.is_err()) << dst;
    EXPECT_EQ(same.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(s(KELM_FORMAT("{}", same.error())), "the source and destination are the same file");
    EXPECT_EQ(slurp(t.at("self")), "precious");
  }
  auto missing = fs::copy(P(t.at("missing")), P(t.at("out")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

// Stand-ins for the clone call: success, the three errors that fall back,
// and one that is reported.
int clone_errno = 0;
// The destinations passed to the fake, in order. Tests clear it before a copy to see whether that
// copy tried the clone.
std::vector<std::string> clone_calls;
// Records the call before deciding the outcome, so failed attempts are counted too. A nonzero
// clone_errno makes it fail with that error before it creates anything.
int fake_clone(int src, int dirfd, const char* dst, kelm::u32 flags) {
  clone_calls.push_back(dst);
  EXPECT_EQ(dirfd, AT_FDCWD);
  EXPECT_EQ(flags, 0u);
  if (clone_errno != 0) {
    errno = clone_errno;
    return -1;
  }
  // A "clone": copy through the descriptor, as the real call would share it.
  int out = ::open(dst, O_WRONLY | O_CREAT | O_EXCL, 0600);
  // One pread of up to 256 bytes at offset 0 is all that gets copied, which is enough for the
  // 12-byte source used here. pread also leaves the offset of src where it was.
  char buf[256];
  ssize_t n;
  while ((n = ::pread(src, buf, sizeof buf, 0)) > 0 && ::write(out, buf, static_cast<usize>(n)) == n) break;
  ::close(out);
  return 0;
}

TEST_F(CopyHooks, TriesTheCloneFirstAndFallsBackOnlyWhereItMay) {
  TempDir t;
  put(t.at("src"), "cloned bytes");
  sysfs::fclonefileat_slot().set_for_test(&fake_clone);

  clone_errno = 0;
  clone_calls.clear();
  // The clone call returns 0 on success, not a size, yet the copy still has to report the 12 bytes
  // of "cloned bytes".
  EXPECT_EQ(fs::copy(P(t.at("src")), P(t.at("c0"))).unwrap(), 12u);
  EXPECT_EQ(clone_calls.size(), 1u);
  EXPECT_EQ(slurp(t.at("c0")), "cloned bytes");

  // These errors concern this pair of files or its filesystem, not the existence of the call. The
  // copy goes on by the other route and the flag stays set, so the next copy tries the clone
  // again.
  for (int e : {EEXIST, EXDEV, ENOTSUP}) {
    clone_errno = e;
    clone_calls.clear();
    std::string dst = t.at("fallback" + std::to_string(e));
    EXPECT_EQ(fs::copy(P(t.at("src")), P(dst)).unwrap(), 12u) << e;
    EXPECT_EQ(clone_calls.size(), 1u);
    EXPECT_EQ(slurp(dst), "cloned bytes");
    EXPECT_TRUE(sysfs::has_fclonefileat());
  }
  clone_errno = EACCES;
  auto denied = fs::copy(P(t.at("src")), P(t.at("denied")));
  ASSERT_TRUE(denied.is_err());
  EXPECT_EQ(denied.error().raw_os_error(), kelm::Some(EACCES));
  // A reported error must end the copy there: had the fallback run, the destination would exist.
  EXPECT_FALSE(exists(t.at("denied")));

  // ENOSYS from the call itself drops the flag; later copies skip the clone.
  clone_errno = ENOSYS;
  // This copy still succeeds: the missing call drops the flag and the same request is finished by
  // the fallback.
  EXPECT_TRUE(fs::copy(P(t.at("src")), P(t.at("nosys"))).is_ok());
  EXPECT_FALSE(sysfs::has_fclonefileat());
  clone_calls.clear();
  EXPECT_TRUE(fs::copy(P(t.at("src")), P(t.at("after"))).is_ok());
  EXPECT_TRUE(clone_calls.empty());
}

TEST(Darwin, StandInsForPathFlushAndCopyEngine) {
  TempDir t;
  put(t.at("f"), "abc");
  int fd = ::open(t.at("f").c_str(), O_RDWR | O_CLOEXEC);
  char path[darwin::MAXPATHLEN] = {};
  // The path is written into the caller's array, which has MAXPATHLEN bytes to take the longest
  // result.
  ASSERT_EQ(darwin::fcntl(fd, darwin::F_GETPATH, path), 0);
  EXPECT_EQ(std::string(path), t.at("f"));
  EXPECT_EQ(darwin::fcntl(fd, darwin::F_FULLFSYNC), 0);
  // The constant here is the host's F_GETFL, so ordinary commands work through the same function
  // as the Darwin ones.
  EXPECT_EQ(darwin::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(darwin::fcntl(-1, darwin::F_FULLFSYNC), -1);
  EXPECT_EQ(errno, EBADF);

  // Data from a file into a pipe: the kernel copy refuses, the loop copies.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  darwin::copyfile_state_t st = darwin::copyfile_state_alloc();
  ASSERT_NE(st, nullptr);
  // Three bytes fit into the pipe's buffer, so the write finishes although nobody is reading yet
  // and one thread can do both sides.
  ASSERT_EQ(darwin::fcopyfile(fd, p[1], st, darwin::COPYFILE_DATA), 0);
  // Starts at -1 so that the 3 checked below can only have been stored by the call.
  kelm::i64 copied = -1;
  ASSERT_EQ(darwin::copyfile_state_get(st, darwin::COPYFILE_STATE_COPIED, &copied), 0);
  EXPECT_EQ(copied, 3);
  // 99 is a key that the function does not know. It fails with EINVAL and does not report success
  // with the value untouched.
  EXPECT_EQ(darwin::copyfile_state_get(st, 99, &copied), -1);
  EXPECT_EQ(errno, EINVAL);
  char buf[8];
  EXPECT_EQ(::read(p[0], buf, sizeof buf), 3);
  EXPECT_EQ(darwin::copyfile_state_free(st), 0);
  ::close(p[0]);
  ::close(p[1]);
  ::close(fd);
  struct darwin::stat ds;
  EXPECT_EQ(darwin::lstat("/nonexistent/x", &ds), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
