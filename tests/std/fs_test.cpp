// Files, open options, metadata and permissions, on real files in a fresh
// temporary directory.
#include "support/panic.hpp"
#include "alloc/src/fmt.hpp"
#include "std/src/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = kelm::std::fs;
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

// Copies by length, so no terminator is needed.
std::string s(const String& x) { return std::string(x.data(), x.len()); }
// Builds the expected time from plain seconds and nanoseconds, so that a timestamp of the host can
// be compared with a FileTime as a whole.
fs::FileTime at(kelm::i64 sec, kelm::i64 nsec) {
  struct timespec t = {sec, nsec};
  return kelm::std::sys::unix::fs::file_time(t);
}

// A fresh directory, removed with everything in it when the test ends.
struct TempDir {
  std::string dir;
  TempDir() {
    // The array is writable because mkdtemp puts the final name in place of the X characters.
    char tmpl[] = "/tmp/kelm_fs_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
};

// The bytes are passed as pointer and length, so a NUL inside p reaches the library, which the NUL
// test below relies on. p has to stay alive while the path is in use.
Path P(const std::string& p) { return Path(OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(p.data()), p.size()))); }
// Looks at the name itself without following a link, and any failure counts as absent.
bool exists(const std::string& p) {
  struct ::stat st;
  return ::lstat(p.c_str(), &st) == 0;
}
// A failed write is recorded as a fatal failure but returns from this helper alone, so the calling
// test continues.
void put(const std::string& p, const std::string& text) {
  ASSERT_TRUE(fs::write(P(p), Slice<const u8>(reinterpret_cast<const u8*>(text.data()), text.size())).is_ok());
}

TEST(OpenOptions, InvalidCombinationsFailWithEinvalBeforeAnyCall) {
  TempDir t;
  std::string target = t.at("never");
  struct Case {
    const char* what;
    fs::OpenOptions opts;
  };
  // Creating or truncating needs write or append access, append excludes truncation, and some
  // access has to be asked for. Each entry breaks one of these rules.
  std::vector<Case> bad = {
      {"nothing", fs::OpenOptions()},
      {"create without write", fs::OpenOptions().read(true).create(true)},
      {"truncate without write", fs::OpenOptions().read(true).truncate(true)},
      {"create_new without write", fs::OpenOptions().read(true).create_new(true)},
      {"append with truncate", fs::OpenOptions().append(true).truncate(true).create(true)},
  };
  for (auto& c : bad) {
    auto r = c.opts.open(P(target));
    ASSERT_TRUE(r.is_err()) << c.what;
    // The target does not exist, so an open with read and truncate that reached the system would
    // give ENOENT. EINVAL shows that the options were refused first.
    EXPECT_EQ(r.error().raw_os_error(), kelm::Some(EINVAL)) << c.what;
    EXPECT_FALSE(exists(target)) << c.what;
  }
  // With create_new, append and truncate go together (the file is new).
  EXPECT_TRUE(fs::OpenOptions().append(true).truncate(true).create_new(true).open(P(target)).is_ok());
  // Depends on the line above having created the file. create_new must now fail, although the same
  // options would succeed on a free name.
  auto again = fs::OpenOptions().write(true).create_new(true).open(P(target));
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(again.error().raw_os_error(), kelm::Some(EEXIST));
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
}

TEST(OpenOptions, FlagsAccessModesAndCloseOnExec) {
  TempDir t;
  std::string f = t.at("f");
  put(f, "0123456789");
  // access is compared with the O_ACCMODE bits of the open descriptor and append with its O_APPEND
  // bit, so the table states what the system was really asked for. Append alone has to give write
  // access.
  struct Case {
    fs::OpenOptions opts;
    int access;
    bool append;
  };
  std::vector<Case> cases = {
      {fs::OpenOptions().read(true), O_RDONLY, false},
      {fs::OpenOptions().write(true), O_WRONLY, false},
      {fs::OpenOptions().read(true).write(true), O_RDWR, false},
      {fs::OpenOptions().append(true), O_WRONLY, true},
      {fs::OpenOptions().read(true).append(true), O_RDWR, true},
      {fs::OpenOptions().write(true).append(true), O_WRONLY, true},
      // The access bits of custom flags are ignored.
      {fs::OpenOptions().read(true).custom_flags(O_RDWR), O_RDONLY, false},
  };
  for (auto& c : cases) {
    auto file = c.opts.open(P(f));
    ASSERT_TRUE(file.is_ok());
    int fd = file.value().as_raw_fd();
    // F_GETFL returns the access mode and status flags of the open file. Close-on-exec belongs to
    // the descriptor and is read separately with F_GETFD.
    int fl = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(fl & O_ACCMODE, c.access);
    EXPECT_EQ((fl & O_APPEND) != 0, c.append);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Truncation, and custom flags reaching open.
  ASSERT_TRUE(fs::OpenOptions().write(true).truncate(true).open(P(f)).is_ok());
  // The file held ten bytes, and opening it with truncate was enough to empty it.
  EXPECT_EQ(fs::metadata(P(f)).value().len(), 0u);
  ASSERT_EQ(::symlink(f.c_str(), t.at("link").c_str()), 0);
  // O_NOFOLLOW makes open fail with ELOOP when the last component is a link, so this error shows
  // that the custom flag got through.
  auto nofollow = fs::OpenOptions().read(true).custom_flags(O_NOFOLLOW).open(P(t.at("link")));
  ASSERT_TRUE(nofollow.is_err());
  EXPECT_EQ(nofollow.error().raw_os_error(), kelm::Some(ELOOP));
}

TEST(OpenOptions, ModeAppliesToNewFilesOnly) {
  TempDir t;
  // A fixed umask makes the result independent of the environment. 022 removes write permission
  // for group and others, which 0640 does not contain, so 0640 arrives whole.
  mode_t old = ::umask(022);
  auto f = fs::OpenOptions().write(true).create(true).mode(0100640).open(P(t.at("m")));
  ::umask(old);
  ASSERT_TRUE(f.is_ok());
  // The mode passed in also carries the type bit 0100000. The mask leaves just the permission bits
  // for the comparison.
  EXPECT_EQ(fs::metadata(P(t.at("m"))).value().permissions().mode() & 07777, 0640u);
  // Only the low 16 bits of the mode are kept: 0x12345 becomes 0x2345, which is 9029 in decimal.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", fs::OpenOptions().read(true).mode(0x12345))),
            "OpenOptions(OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
            "create_new: false, custom_flags: 0, mode: 9029 })");
}

TEST(Fs, NamesWithANulFailWithoutACall) {
  TempDir t;
  std::string name = t.at("a");
  // The length 2 is needed, as the literal would otherwise end at its first NUL and add nothing.
  // Seen as a C string the whole path stops after "a", so a call that missed the NUL would act on
  // the wrong file.
  std::string with_nul = name + std::string("\0b", 2);
  // A generic lambda, because the calls return results with different value types. Every one of
  // them has to give the same error kind and text.
  auto check = [&](auto r, const char* what) {
    ASSERT_TRUE(r.is_err()) << what;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput) << what;
    EXPECT_EQ(s(KELM_FORMAT("{}", r.error())), "data provided contains a nul byte") << what;
  };
  check(fs::File::create(P(with_nul)), "create");
  check(fs::write(P(with_nul), "x"), "write");
  check(fs::create_dir(P(with_nul)), "create_dir");
  check(fs::metadata(P(with_nul)), "metadata");
  // Here the NUL is in the second path, so both arguments have to be checked.
  check(fs::soft_link(P(name), P(with_nul)), "soft_link");
  check(fs::copy(P(with_nul), P(name)), "copy");
  // The truncated name was never touched.
  EXPECT_FALSE(exists(name));
}

TEST(File, SetLenAboveTheSignedRangeFailsWithInvalidInput) {
  TempDir t;
  fs::File f = fs::File::create(P(t.at("len"))).unwrap();
  // 2^63 is one more than the largest signed 64-bit length.
  auto big = f.set_len(u64(1) << 63);
  ASSERT_TRUE(big.is_err());
  EXPECT_EQ(big.error().kind(), ErrorKind::InvalidInput);
  // No system error number is attached: the conversion failed and the length never reached the
  // system.
  EXPECT_TRUE(big.error().raw_os_error().is_none());
  EXPECT_EQ(s(KELM_FORMAT("{}", big.error())), "out of range integral type conversion attempted");
  // Grows the empty file to 4096 bytes, and the next call cuts it to 3. Both are checked, once
  // through the open file and once through its path.
  ASSERT_TRUE(f.set_len(4096).is_ok());
  EXPECT_EQ(f.metadata().value().len(), 4096u);
  ASSERT_TRUE(f.set_len(3).is_ok());
  EXPECT_EQ(fs::metadata(P(t.at("len"))).value().len(), 3u);
}

TEST(File, ReadWriteSeekPositionalCloneAndSync) {
  TempDir t;
  fs::File f = fs::OpenOptions().read(true).write(true).create(true).open(P(t.at("rw"))).unwrap();
  ASSERT_TRUE(f.write_all(Slice<const u8>(reinterpret_cast<const u8*>("hello world"), 11)).is_ok());
  using kelm::std::io::SeekFrom;
  // The write left the offset at 11. Going back to 6 and reading five bytes gives "world" and puts
  // the offset at 11 again.
  EXPECT_EQ(f.seek(SeekFrom::Start(6)).value(), 6u);
  u8 buf[5];
  ASSERT_TRUE(f.read_exact(Slice<u8>(buf, 5)).is_ok());
  EXPECT_EQ(std::string(buf, buf + 5), "world");
  // Relative to the end: 11 - 5 = 6. The next step, -6 from there, reaches 0, and one more step
  // back would be negative and must fail.
  EXPECT_EQ(f.seek(SeekFrom::End(-5)).value(), 6u);
  EXPECT_EQ(f.seek(SeekFrom::Current(-6)).value(), 0u);
  EXPECT_TRUE(f.seek(SeekFrom::Current(-1)).is_err());
  // The positional calls name their own offset and do not use the file's. Replacing byte 0 turns
  // "hello" into "Jello".
  ASSERT_EQ(f.write_at(Slice<const u8>(reinterpret_cast<const u8*>("J"), 1), 0).value(), 1u);
  ASSERT_EQ(f.read_at(Slice<u8>(buf, 5), 0).value(), 5u);
  EXPECT_EQ(std::string(buf, buf + 5), "Jello");
  // The clone is a new close-on-exec descriptor sharing the offset.
  fs::File g = f.try_clone().unwrap();
  EXPECT_NE(g.as_raw_fd(), f.as_raw_fd());
  EXPECT_TRUE(::fcntl(g.as_raw_fd(), F_GETFD) & FD_CLOEXEC);
  (void)g.seek(SeekFrom::Start(2));
  // Moving by 0 just reads the offset. It is 2 because the clone was moved there, which shows that
  // both descriptors refer to one open file.
  EXPECT_EQ(f.seek(SeekFrom::Current(0)).value(), 2u);
  EXPECT_TRUE(f.sync_all().is_ok());
  EXPECT_TRUE(f.sync_data().is_ok());
  ASSERT_TRUE(f.set_permissions(fs::Permissions::from_mode(0600)).is_ok());
  EXPECT_EQ(f.metadata().value().permissions().mode() & 07777, 0600u);
}

TEST(File, DebugShowsDescriptorPathAndAccess) {
  TempDir t;
  put(t.at("dbg"), "x");
  struct Case {
    fs::OpenOptions opts;
    const char* access;
  };
  std::vector<Case> cases = {{fs::OpenOptions().read(true), "read: true, write: false"},
                             {fs::OpenOptions().write(true), "read: false, write: true"},
                             {fs::OpenOptions().read(true).write(true), "read: true, write: true"}};
  for (auto& c : cases) {
    fs::File f = c.opts.open(P(t.at("dbg"))).unwrap();
    // The descriptor number varies between runs, so the expected text is put together from the
    // open file.
    std::string want = "File { fd: " + std::to_string(f.as_raw_fd()) + ", path: \"" + t.at("dbg") + "\", " +
                       c.access + " }";
    EXPECT_EQ(s(KELM_FORMAT("{:?}", f)), want);
  }
}

TEST(Metadata, FieldsAgreeWithTheHostRecord) {
  TempDir t;
  put(t.at("meta"), "twelve bytes");
  fs::Metadata m = fs::metadata(P(t.at("meta"))).unwrap();
  // The host's record is taken after the library's, with nothing touching the file in between, so
  // the times can be compared exactly.
  struct ::stat st;
  ASSERT_EQ(::stat(t.at("meta").c_str(), &st), 0);
  EXPECT_EQ(m.len(), 12u);
  EXPECT_TRUE(m.is_file());
  EXPECT_FALSE(m.is_dir());
  EXPECT_EQ(m.ino(), st.st_ino);
  EXPECT_EQ(m.st_nlink(), st.st_nlink);
  EXPECT_EQ(m.mode(), st.st_mode);
  EXPECT_EQ(m.uid(), st.st_uid);
  EXPECT_EQ(m.gid(), st.st_gid);
  // The host's fields are signed while the library returns u64, so they are cast to compare like
  // with like.
  EXPECT_EQ(m.size(), static_cast<u64>(st.st_size));
  EXPECT_EQ(m.blocks(), static_cast<u64>(st.st_blocks));
  EXPECT_EQ(m.blksize(), static_cast<u64>(st.st_blksize));
  EXPECT_EQ(m.dev(), static_cast<u64>(st.st_dev));
  EXPECT_EQ(m.st_mtime_(), st.st_mtim.tv_sec);
  EXPECT_EQ(m.mtime_nsec(), st.st_mtim.tv_nsec);
  EXPECT_EQ(m.st_atime_(), st.st_atim.tv_sec);
  EXPECT_EQ(m.st_ctime_(), st.st_ctim.tv_sec);
  EXPECT_EQ(m.modified().value(), at(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  // The birth time, where the host records one (statx), else the
  // status-change time; never after it either way.
  struct ::statx x;
  ASSERT_EQ(::statx(AT_FDCWD, t.at("meta").c_str(), 0, STATX_BTIME, &x), 0);
  fs::FileTime created = m.created().value();
  // statx can succeed without a birth time. The mask it returns tells whether the field was filled
  // in, and reading it without that check could compare against a meaningless value.
  if (x.stx_mask & STATX_BTIME) {
    EXPECT_EQ(created, at(x.stx_btime.tv_sec, x.stx_btime.tv_nsec));
  } else {
    EXPECT_EQ(created, at(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
  }
  EXPECT_LE(created, at(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
  EXPECT_EQ(m.st_birthtime(), created.as_inner().t.tv_sec);

  std::string dbg = s(KELM_FORMAT("{:?}", m));
  // Just the beginning is compared in full, because the times that follow differ from run to run.
  // Modes are printed in decimal with their type bits: 0100644 would read 33188.
  std::string head = "Metadata { file_type: FileType(FileType { mode: " + std::to_string(st.st_mode) +
                     " }), is_dir: false, is_file: true, permissions: Permissions(FilePermissions { mode: " +
                     std::to_string(st.st_mode) + " }), modified: Ok(SystemTime { tv_sec: ";
  EXPECT_EQ(dbg.substr(0, head.size()), head);
  EXPECT_NE(dbg.find("accessed: Ok("), std::string::npos);
  EXPECT_NE(dbg.find("created: Ok("), std::string::npos);

  fs::Metadata d = fs::metadata(P(t.dir)).unwrap();
  EXPECT_TRUE(d.is_dir());
  EXPECT_TRUE(d.file_type().is_dir());
  EXPECT_FALSE(d.file_type().is_symlink());
}

TEST(Metadata, SymlinkMetadataSeesTheLinkAndSpecialKinds) {
  TempDir t;
  put(t.at("target"), "x");
  ASSERT_EQ(::symlink("target", t.at("ln").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);
  // metadata follows the link and describes the target, while symlink_metadata below describes the
  // link itself.
  EXPECT_TRUE(fs::metadata(P(t.at("ln"))).value().is_file());
  EXPECT_TRUE(fs::symlink_metadata(P(t.at("ln"))).value().file_type().is_symlink());
  EXPECT_TRUE(fs::metadata(P(t.at("fifo"))).value().file_type().is_fifo());
  EXPECT_TRUE(fs::metadata(P("/dev/null")).value().file_type().is_char_device());
  // On Linux /dev/null is the character device with major number 1 and minor number 3.
  EXPECT_EQ(fs::metadata(P("/dev/null")).value().rdev(), makedev(1, 3));
  auto missing = fs::metadata(P(t.at("missing")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // Path's conveniences drop the error.
  EXPECT_TRUE(P(t.at("ln")).exists());
  EXPECT_TRUE(P(t.at("ln")).is_file());
  EXPECT_FALSE(P(t.at("ln")).is_dir());
  EXPECT_TRUE(P(t.dir).is_dir());
  // A missing file gives a plain false here, where metadata above returned NotFound.
  EXPECT_FALSE(P(t.at("missing")).exists());
  EXPECT_FALSE(P(t.at("missing")).is_file());
}

TEST(Permissions, ReadonlyRuleAndModeBits) {
  struct Case {
    kelm::u32 mode;
    bool readonly;
    kelm::u32 after_false;
    kelm::u32 after_true;
  };
  // Clearing readonly adds all three write bits, 0222, and setting it removes them: 0644 becomes
  // 0666 or 0444. The other bits stay, so 0100200 keeps its type bit both ways. Clearing it thus
  // opens the file to group and others as well: 0400 becomes 0622.
  for (Case c : {Case{0400, true, 0622, 0400}, Case{0644, false, 0666, 0444}, Case{0100200, false, 0100222, 0100000},
                 Case{0555, true, 0777, 0555}}) {
    fs::Permissions p = fs::Permissions::from_mode(c.mode);
    EXPECT_EQ(p.readonly(), c.readonly) << c.mode;
    p.set_readonly(false);
    EXPECT_EQ(p.mode(), c.after_false) << c.mode;
    // Starts again from the original mode, since the previous call has already added write bits to
    // p.
    p = fs::Permissions::from_mode(c.mode);
    p.set_readonly(true);
    EXPECT_EQ(p.mode(), c.after_true) << c.mode;
  }
  EXPECT_EQ(fs::Permissions::from_mode(0210777).mode(), 010777u);  // the low 16 bits
  // Printed in decimal: 420 is 0644.
  EXPECT_EQ(s(KELM_FORMAT("{:?}", fs::Permissions::from_mode(0644))), "Permissions(FilePermissions { mode: 420 })");

  TempDir t;
  put(t.at("p"), "x");
  ASSERT_TRUE(fs::set_permissions(P(t.at("p")), fs::Permissions::from_mode(0400)).is_ok());
  EXPECT_TRUE(fs::metadata(P(t.at("p"))).value().permissions().readonly());
}

TEST(WholeFile, ReadWriteAndTextRoundTrips) {
  TempDir t;
  std::string f = t.at("whole");
  std::string text = "line one\nline two\n";
  put(f, text);
  Vec<u8> bytes = fs::read(P(f)).unwrap();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  // Sized from the metadata: one spare byte for the read that finds the end.
  EXPECT_EQ(bytes.capacity(), text.size() + 1);
  String str = fs::read_to_string(P(f)).unwrap();
  EXPECT_EQ(s(str), text);

  put(f, "");
  Vec<u8> empty = fs::read(P(f)).unwrap();
  EXPECT_EQ(empty.len(), 0u);
  // The same rule with size 0: 0 + 1 = 1.
  EXPECT_EQ(empty.capacity(), 1u);

  // /proc files report size 0 and are still read whole.
  Vec<u8> status = fs::read(P("/proc/self/status")).unwrap();
  EXPECT_GT(status.len(), 0u);

  // 0xFF never occurs in valid UTF-8. The space after it also ends the hex escape, which would
  // otherwise take in the letters "bad" as further digits.
  put(f, "ok \xFF bad");
  auto bad = fs::read_to_string(P(f));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(s(KELM_FORMAT("{}", bad.error())), "stream did not contain valid UTF-8");

  // write truncates what was there.
  put(f, "short");
  EXPECT_EQ(s(fs::read_to_string(P(f)).unwrap()), "short");
  // /dev/full can be opened, but writing to it fails with ENOSPC, so the error has to come from
  // the write step.
  auto full = fs::write(P("/dev/full"), "x");
  ASSERT_TRUE(full.is_err());
  EXPECT_EQ(full.error().raw_os_error(), kelm::Some(ENOSPC));
}

TEST(Fs, AwkwardNamesWork) {
  TempDir t;
  // Names are bytes to the system: a newline, a leading dash and invalid UTF-8 are all permitted.
  // 255 bytes is the usual limit for one component on Linux, and 256 below is one too many.
  std::vector<std::string> names = {"with space", "new\nline", "-leading-dash", std::string("\xFF\xFE bytes"),
                                    std::string(255, 'n')};
  for (const auto& n : names) {
    put(t.at(n), n);
    EXPECT_EQ(fs::metadata(P(t.at(n))).value().len(), n.size());
    Vec<u8> back = fs::read(P(t.at(n))).unwrap();
    EXPECT_EQ(std::string(back.begin(), back.end()), n);
  }
  auto too_long = fs::File::create(P(t.at(std::string(256, 'n'))));
  ASSERT_TRUE(too_long.is_err());
  EXPECT_EQ(too_long.error().raw_os_error(), kelm::Some(ENAMETOOLONG));
}

TEST(Fs, PermissionFailuresOnAReadOnlyDirectory) {
  // Root may create files in a directory without write permission, so the expected failure would
  // not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits are bypassed";
  TempDir t;
  // 0500 lets the owner list and enter the directory but not create anything in it.
  ASSERT_EQ(::mkdir(t.at("ro").c_str(), 0500), 0);
  auto r = fs::File::create(P(t.at("ro/x")));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
  ::chmod(t.at("ro").c_str(), 0700);
}

}  // namespace
