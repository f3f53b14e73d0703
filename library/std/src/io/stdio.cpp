#include "std/src/io/stdio.hpp"

#include "core/src/panicking.hpp"
#include "std/src/sys/unix/stdio.hpp"

namespace kelm::std::io {

namespace {
class RawFd final : public core::fmt::Write {
 public:
  explicit RawFd(int fd) : fd_(fd) {}
  core::fmt::Result write_str(Str s) override {
    Slice<const u8> bytes(reinterpret_cast<const u8*>(s.data()), s.len());
    if (sys::unix::stdio::write_all_raw(fd_, bytes).is_ok()) return Ok();
    return Err(core::fmt::Error{});
  }

 private:
  int fd_;
};
}  // namespace

void _print(const core::fmt::Arguments& args) {
  RawFd out(1);
  if (core::fmt::write(out, args).is_err()) core::panicking::panic("failed printing to stdout");
}

void _eprint(const core::fmt::Arguments& args) {
  RawFd out(2);
  if (core::fmt::write(out, args).is_err()) core::panicking::panic("failed printing to stderr");
}

}  // namespace kelm::std::io
