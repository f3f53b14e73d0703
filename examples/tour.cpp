// A tour of the Kelm runtime library: what it can do so far.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/wait.h>

#include "alloc/src/collections/btree/map.hpp"
#include "alloc/src/slice.hpp"
#include "alloc/src/str.hpp"
#include "core/src/slice/sort.hpp"
#include "cpu_features/src/lib.hpp"
#include "std/src/collections/hash/map.hpp"
#include "core/src/str/converts.hpp"
#include "entry.hpp"
#include "std/src/env.hpp"
#include "std/src/ffi/c_str.hpp"
#include "std/src/panic.hpp"
#include "std/src/prelude.hpp"

using namespace kelm;

namespace {

// Prints one section after another, each exercising a part of the library, from formatting and
// text to panics and the process itself. The same program plays two roles: started with "--panic"
// it panics at once, and the normal run starts itself that way near the end to show the child's
// exit code. Capture and the Debug specialisation for Point are the two places where user types
// plug into the library's own traits.
struct Point {
  i32 x;
  i32 y;
};

// A capture sink: what this thread prints lands in `out`.
class Capture final : public kelm::std::io::Write {
 public:
  // The vector is borrowed, so it must outlive the sink.
  explicit Capture(Vec<u8>* out) : out_(out) {}
  // Takes the whole buffer each time, so a caller never sees a short write.
  kelm::std::io::Result<usize> write(Slice<const u8> buf) override {
    out_->extend_from_slice(buf);
    return Ok(buf.len());
  }
  kelm::std::io::Result<Unit> flush() override { return Ok(); }

 private:
  Vec<u8>* out_;
};

// Runs this program again with "--panic" (its standard error discarded)
// and returns the child's exit code, or -1 when it could not be run.
int panicking_child_exit_code() {
  auto exe = kelm::std::env::current_exe();
  if (exe.is_err()) return -1;
  // The path is prepared before the fork, which leaves the child only plain system calls to make
  // before execv.
  auto path = kelm::std::ffi::CString::new_(exe.value().as_os_str().as_bytes());
  if (path.is_err()) return -1;
  // The pointers reach into `path`, which stays alive until the function returns. execv takes
  // non-const pointers but does not write through them, hence the casts.
  char* argv[] = {const_cast<char*>(path.value().as_c_str().as_ptr()), const_cast<char*>("--panic"), nullptr};
  const pid_t pid = fork();
  if (pid == -1) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null != -1) dup2(null, 2);
    execv(argv[0], argv);
    // Reached only when execv fails. _exit skips the exit handlers, so output buffered in the
    // parent before the fork is not written a second time by the child.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the status has been collected.
  while (waitpid(pid, &status, 0) == -1) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A user type joins the formatting traits by specialising them.
template <>
struct kelm::core::fmt::Debug<Point> {
  // The specialisation has to be declared before the first use that needs it, which is the "{:?}"
  // of a Point in `run`.
  static Result fmt(const Point& p, Formatter& f) { return f.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }
};

static int run(int argc, char** argv) {
  // Tested before anything is printed, so the child adds nothing to the parent's standard output.
  if (argc == 2 && __builtin_strcmp(argv[1], "--panic") == 0) KELM_PANIC("the child gives up");

  KELM_PRINTLN("== formatting ==");
  KELM_PRINTLN("{} + {} = {:>5}|{:<#06x}|{:^9}|{:+}", 2, 3, 2 + 3, 255, "mid", 7);
  KELM_PRINTLN("radix: {:#b} {:#o} {:#X} {:e}", 5, 8, 255, 1234);
  // A number before "$" is an argument index, counted from zero: 42 takes its width from argument
  // 1 (6), and "truncated" takes its precision from argument 3, which cuts it to "tru".
  KELM_PRINTLN("counts from arguments: [{:1$}] [{2:.3$}]", 42, 6, "truncated", 3);

  KELM_PRINTLN("== structured debug output ==");
  Point p{1, 2};
  KELM_PRINTLN("{:?}", p);
  KELM_PRINTLN("{:#?}", p);
  Vec<i32> v = Vec<i32>::from({1, 2, 3});
  Option<Str> some = Some(Str("tab\there"));
  KELM_PRINTLN("{:?} {:?} {:?}", v, some, Option<i32>(None));

  KELM_PRINTLN("== heap buffers ==");
  String s;
  for (int i = 0; i < 5; ++i) (void)KELM_WRITE(s, "{}", i);
  KELM_PRINTLN("built {:?}: len {} capacity {}", s, s.len(), s.capacity());
  // A quarter of the usize range times 8 bytes per element is about twice what a usize can hold,
  // so the request cannot be met and comes back as an error.
  auto err = Vec<u64>().try_reserve(static_cast<usize>(-1) / 4);
  if (err.is_err()) KELM_PRINTLN("try_reserve: {}", err.error());

  KELM_PRINTLN("== text ==");
  // Case mapping here is more than a swap of single letters: in Unicode, ß becomes SS in upper
  // case, and a Σ that ends a word becomes ς in lower case.
  Str text = "Grüße aus Ἀθῆναι, ΟΔΟΣ";
  for (Str word : text.split(' ')) KELM_PRINTLN("  word {:?} ({} bytes, {} chars)", word, word.len(), word.char_count());
  KELM_PRINTLN("lower: {}", alloc::str::to_lowercase(text));
  KELM_PRINTLN("upper: {}", alloc::str::to_uppercase(text));
  // E2 82 begins a three-byte sequence whose last byte is absent, so only the first two bytes,
  // "ok", are valid.
  const u8 broken[] = {'o', 'k', 0xE2, 0x82};
  auto decoded = core::str::from_utf8(Slice<const u8>(broken));
  if (decoded.is_err()) KELM_PRINTLN("from_utf8: {}", decoded.error());
  KELM_PRINTLN("contains \"aus\": {}, find 'Ο': {:?}", text.contains("aus"), text.find(U'Ο'));

  KELM_PRINTLN("== numbers ==");
  f64 third = 1.0 / 3.0;
  KELM_PRINTLN("{} {:.3} {:e} {:>10.2} {}", third, third, 6.02214076e23, -2.5, 0.1 + 0.2);
  auto parsed = core::str::FromStr<f64>::from_str("2.718281828459045");
  // One above the largest u8, 255, so this parse yields an error.
  auto bad_int = core::str::FromStr<u8>::from_str("256");
  KELM_PRINTLN("parsed {:?}, u8 from \"256\": {:?}", parsed, bad_int);

  KELM_PRINTLN("== sorting, ordered map, hashing ==");
  Vec<i32> numbers = Vec<i32>::from({5, -3, 9, 0, 9, 2});
  alloc::slice::sort(numbers.as_mut_slice());
  KELM_PRINTLN("stable sort: {:?}", numbers);
  // The comparison must be strict: for the two 9s it is false both ways, which marks them as
  // equal.
  core::slice::sort_unstable_by(numbers.as_mut_slice(), [](const i32& a, const i32& b) { return a > b; });
  KELM_PRINTLN("unstable, descending: {:?}", numbers);
  alloc::collections::BTreeMap<i32, Str> map;
  (void)map.insert(3, "three");
  (void)map.insert(1, "one");
  (void)map.insert(2, "two");
  KELM_PRINTLN("map: {:?}", map);
  kelm::std::collections::hash::map::DefaultHasher hasher;
  hasher.write_u64(42);
  KELM_PRINTLN("SipHash-1-3 of 42 under the default key: {:#018x}", hasher.finish());
  kelm::std::collections::hash::map::RandomState first, second;
  auto h1 = first.build_hasher(), h2 = second.build_hasher();
  // Both hashers get the same input, so a difference can come only from the states that built
  // them.
  h1.write_u64(42);
  h2.write_u64(42);
  KELM_PRINTLN("two random states hash 42 differently: {}", h1.finish() != h2.finish());

  KELM_PRINTLN("== this processor ==");
  KELM_PRINTLN("sse4.2: {}, avx2: {}", cpu_features::check_for(cpu_features::Feature::sse4_2),
               cpu_features::check_for(cpu_features::Feature::avx2));

  KELM_PRINTLN("== panics ==");
  // Index 7 is past the end of three elements, so remove panics, and catch_unwind hands the panic
  // back as an error value.
  auto caught = kelm::std::panic::catch_unwind([] {
    Vec<i32> small = Vec<i32>::from({1, 2, 3});
    (void)small.remove(7);
  });
  if (caught.is_err()) {
    // The payload's type is erased; the message is printed only if it is a String.
    if (const String* msg = caught.error().downcast_ref<String>()) KELM_PRINTLN("caught a panic: {}", *msg);
  }

  KELM_PRINTLN("== the process ==");
  Vec<u8> captured;
  (void)kelm::std::io::set_print(Some(kelm::std::io::CaptureSink(Box<Capture>::make(&captured))));
  KELM_PRINTLN("this line goes to the sink, {} bytes of it", 44);
  (void)kelm::std::io::set_print(None);
  // The sink is removed before this line, as otherwise printing would append to the very vector
  // being read.
  KELM_PRINTLN("captured: {:?}", kelm::core::str::converts::from_utf8(captured.as_slice()).unwrap());
  kelm::std::env::set_var("KELM_TOUR_GREETING", "hello from the environment");
  KELM_PRINTLN("KELM_TOUR_GREETING={:?}", kelm::std::env::var("KELM_TOUR_GREETING"));
  // The runtime's entry turns the child's panic into exit code 101.
  KELM_PRINTLN("a child whose main panics exits with {}", panicking_child_exit_code());
  KELM_PRINT("and this last line has no newline: the runtime flushes it at exit");
  return 0;
}

int main(int argc, char** argv) { return examples::start(run, argc, argv); }
