// No descriptor that the library creates is inheritable: after exercising
// every library road that opens one, each open descriptor above 2 of this
// process that was not already open when the test began (inherited from
// whoever started it) has close-on-exec set.  (The test opens its own only
// with O_CLOEXEC.)  Each layer that creates descriptors adds its roads here.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "std/src/sys/unix/fd.hpp"
#include "std/src/sys/unix/rand.hpp"

namespace {

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");  // opendir sets close-on-exec on its own descriptor
  for (dirent* e; (e = readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    int fd = std::stoi(e->d_name);
    if (fd != dirfd(d)) fds.push_back(fd);
  }
  closedir(d);
  return fds;
}

TEST(CloseOnExec, EveryLibraryDescriptorIsCloseOnExec) {
  using kelm::std::sys::unix::fd::FileDesc;
  std::vector<int> inherited = open_descriptors();
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  FileDesc original(raw);
  FileDesc copy = original.duplicate().unwrap();
  kelm::u8 key[8];
  kelm::std::sys::unix::rand::fill_bytes_from_device(kelm::Slice<kelm::u8>(key, sizeof key), "/dev/urandom");

  std::vector<std::string> leaks;
  for (int fd : open_descriptors()) {
    if (fd <= 2 || std::find(inherited.begin(), inherited.end(), fd) != inherited.end()) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && !(flags & FD_CLOEXEC)) {
      char target[256] = {};
      std::string link = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      leaks.push_back(std::to_string(fd) + " -> " + (n > 0 ? std::string(target, n) : "?"));
    }
  }
  EXPECT_TRUE(leaks.empty()) << "inheritable descriptors: " << ::testing::PrintToString(leaks);
}

}  // namespace
