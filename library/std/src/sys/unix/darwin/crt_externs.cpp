// Elsewhere: the arguments are captured by an initialisation function of
// this image, which the C library calls with the program's argc, argv and
// envp before any constructor of the program runs; the environment is the
// C library's live `environ`; the executable is /proc/self/exe.
#include "std/src/sys/unix/darwin/crt_externs.hpp"

#if !defined(__APPLE__)

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

extern "C" char** environ;

namespace {

int ARGC = 0;
char** ARGV = nullptr;

void capture_arguments(int argc, char** argv, char**) {
  ARGC = argc;
  ARGV = argv;
}

// Runs when the image is loaded; the C library passes (argc, argv, envp)
// to init-array functions of shared objects and programs alike.
[[gnu::section(".init_array"), gnu::used]] void (*const CAPTURE_ARGUMENTS)(int, char**, char**) = capture_arguments;

}  // namespace

extern "C" int* _NSGetArgc(void) { return &ARGC; }
extern "C" char*** _NSGetArgv(void) { return &ARGV; }
extern "C" char*** _NSGetEnviron(void) { return &environ; }

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    // No path to report: a size that asks for nothing, with errno set.
    *bufsize = 0;
    return -1;
  }
  uint32_t needed = static_cast<uint32_t>(n) + 1;
  if (buf == nullptr || *bufsize < needed) {
    *bufsize = needed;
    return -1;
  }
  memcpy(buf, path, static_cast<size_t>(n));
  buf[n] = '\0';
  return 0;
}

#endif
