// The test helpers first: they name the C++ library as `std` inside `kelm`.
#include "support/panic.hpp"
#include "std/src/sys/unix/rand.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using kelm::None;
using kelm::Slice;
using kelm::Some;
using kelm::u8;
using kelm::usize;
namespace sysrand = kelm::std::sys::unix::rand;
namespace test = kelm::test;

namespace {

// A stand-in for getentropy that records each request and fills it with
// the running count of bytes handed out, so the chunks can be told apart.
struct Call {
  // Kept for comparison with addresses inside the test's buffer, which shows that each chunk is
  // written in place.
  void* buf;
  usize len;
};
// Filled across requests, so it has to be cleared before each request whose calls are counted.
std::vector<Call> CALLS;
int recording_getentropy(void* buf, usize len) {
  // The counter lives on between calls and wraps from 255 to 0, so the first byte of one chunk
  // follows the last byte of the chunk before it.
  static u8 next = 0;
  CALLS.push_back({buf, len});
  for (usize i = 0; i < len; ++i) static_cast<u8*>(buf)[i] = next++;
  return 0;
}
int failing_getentropy(void*, usize) {
  // The reason must be in errno before the -1 is returned, since the panic text is expected to
  // carry this number.
  errno = EIO;
  return -1;
}

TEST(FillBytes, AsksGetentropyIn256ByteChunks) {
  CALLS.clear();
  // 300 is not a multiple of 256: the split is one full chunk and a rest of 44.
  std::vector<u8> buf(300, 0);
  sysrand::fill_bytes_with(Slice<u8>(buf.data(), buf.size()), Some(&recording_getentropy));
  ASSERT_EQ(CALLS.size(), 2u);
  EXPECT_EQ(CALLS[0].buf, buf.data());
  EXPECT_EQ(CALLS[0].len, 256u);
  EXPECT_EQ(CALLS[1].buf, buf.data() + 256);
  EXPECT_EQ(CALLS[1].len, 44u);
  // The cast back to u8 makes the wrap count as a step of one: 0 - 255 is -255, which is 1 as a
  // u8. A chunk written twice, skipped or misplaced breaks the run.
  for (usize i = 1; i < buf.size(); ++i) ASSERT_EQ(static_cast<u8>(buf[i] - buf[i - 1]), 1) << i;

  CALLS.clear();
  // An exact multiple of the chunk size must end after two calls, with no third request for zero
  // bytes.
  buf.resize(512);
  sysrand::fill_bytes_with(Slice<u8>(buf.data(), 512), Some(&recording_getentropy));
  EXPECT_EQ(CALLS.size(), 2u);
  CALLS.clear();
  // An empty slice makes no request.
  sysrand::fill_bytes_with(Slice<u8>(buf.data(), 0), Some(&recording_getentropy));
  EXPECT_EQ(CALLS.size(), 0u);
}

TEST(FillBytes, GetentropyFailurePanicsWithErrno) {
  auto caught = test::catch_panic([] {
    u8 buf[8];
    sysrand::fill_bytes_with(Slice<u8>(buf, 8), Some(&failing_getentropy));
  });
  ASSERT_TRUE(caught.has_value());
  // The message ends in the bare errno number, without the system's text for it.
  EXPECT_EQ(caught->message, "unexpected getentropy error: " + std::to_string(EIO));
}

TEST(FillBytes, FindsTheSystemGetentropyOnce) {
  auto found = sysrand::getentropy_fn();
  // RTLD_DEFAULT searches the libraries already loaded, in the usual symbol order, so this is the
  // address the library should have found.
  void* direct = ::dlsym(RTLD_DEFAULT, "getentropy");
  ASSERT_NE(direct, nullptr) << "this C library has getentropy";
  ASSERT_TRUE(found.is_some());
  EXPECT_EQ(reinterpret_cast<void*>(*found), direct);
  // A second lookup has to give the same function as the first.
  EXPECT_EQ(reinterpret_cast<void*>(*sysrand::getentropy_fn()), direct);
}

bool all_zero(const std::vector<u8>& v) {
  return std::all_of(v.begin(), v.end(), [](u8 b) { return b == 0; });
}

TEST(FillBytes, RealSourcesGiveDistinctRandomBytes) {
  // Starting from zeros makes an untouched buffer visible. With 300 random bytes, an all-zero
  // result or two equal buffers has a chance of about 2 to the power -2400.
  std::vector<u8> a(300, 0), b(300, 0), c(300, 0);
  sysrand::fill_bytes(Slice<u8>(a.data(), a.size()));
  sysrand::fill_bytes(Slice<u8>(b.data(), b.size()));
  sysrand::fill_bytes_with(Slice<u8>(c.data(), c.size()), None);  // the /dev/urandom fallback
  EXPECT_FALSE(all_zero(a));
  EXPECT_FALSE(all_zero(c));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
}

TEST(FillBytes, DeviceFailuresPanicInTheUnwrapForm) {
  auto open_failure = test::catch_panic([] {
    u8 buf[8];
    // The path given here is what gets opened, yet the expected text names /dev/urandom: the
    // message is fixed and does not follow the argument.
    sysrand::fill_bytes_from_device(Slice<u8>(buf, 8), "/nonexistent/urandom");
  });
  ASSERT_TRUE(open_failure.has_value());
  EXPECT_EQ(open_failure->message, "failed to open /dev/urandom: Os { code: " + std::to_string(ENOENT) +
                                       ", kind: NotFound, message: \"" + strerror(ENOENT) + "\" }");

  // A device that ends early: an empty file.
  char path[] = "/tmp/kelm_rand_test_XXXXXX";
  // mkstemp replaces the X's in place, so the path is a writable array. The new file is empty, and
  // the descriptor can be closed at once because the device is opened by name.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string p = path;
  auto short_read = test::catch_panic([&] {
    u8 buf[8];
    // The first read meets the end of the file with all 8 bytes still wanted, which must be an
    // error and not a short success.
    sysrand::fill_bytes_from_device(Slice<u8>(buf, 8), p.c_str());
  });
  ::unlink(path);
  ASSERT_TRUE(short_read.has_value());
  EXPECT_EQ(short_read->message,
            "failed to read /dev/urandom: Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }");
}

TEST(HashmapRandomKeys, TwoDrawsDiffer) {
  auto a = sysrand::hashmap_random_keys();
  auto b = sysrand::hashmap_random_keys();
  EXPECT_NE(a, b);
  // The two keys of one draw must differ as well, so one value used for both would fail here.
  EXPECT_NE(a.first, a.second);
}

}  // namespace
