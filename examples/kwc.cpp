// Counts the lines, words and bytes of each file named on the command line,
// or of standard input when none is named.
//
//   $ kwc notes.txt todo.txt
//        12      80     431 notes.txt
//         3       9      52 todo.txt
//        15      89     483 total
//
// A word is a run of bytes other than space, tab, line feed, vertical tab,
// form feed and carriage return.  A file that cannot be read gets one line
// on standard error ("kwc: {path}: {error}") and makes the exit code 1; the
// other files are still counted.
#include <emmintrin.h>

#include "core/src/macros.hpp"
#include "entry.hpp"
#include "std/src/env.hpp"
#include "std/src/fs.hpp"
#include "std/src/io/buffered/bufreader.hpp"
#include "std/src/prelude.hpp"

using namespace kelm;
using kelm::std::path::Path;
namespace io = kelm::std::io;

namespace {

// Reads of this size go to the file in one call each.
constexpr usize BLOCK = 128 * 1024;

struct Counts {
  u64 lines = 0;
  u64 words = 0;
  u64 bytes = 0;
  // Whether the last byte seen was part of a word, so a word that spans two
  // blocks is counted once.
  bool in_word = false;

  void add(const Counts& o) {
    lines += o.lines;
    words += o.words;
    bytes += o.bytes;
  }

  void feed(Slice<const u8> data) {
    const u8* p = data.as_ptr();
    usize n = data.len();
    bytes += n;
    usize i = 0;
    // Sixteen bytes at a time: a mask of the separators, from which the
    // line feeds and the starts of words (a non-separator whose previous
    // byte is a separator) are counted.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i newline = _mm_set1_epi8('\n');
    u32 prev = in_word ? 1 : 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i shifted = _mm_sub_epi8(v, nine);  // 9..13 become 0..4
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(shifted, four), shifted);
      const __m128i sep = _mm_or_si128(low, _mm_cmpeq_epi8(v, space));
      const u32 word = ~static_cast<u32>(_mm_movemask_epi8(sep)) & 0xFFFF;
      const u32 starts = word & ~((word << 1) | prev);
      words += static_cast<u64>(__builtin_popcount(starts));
      lines += static_cast<u64>(__builtin_popcount(static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)))));
      prev = word >> 15;
    }
    bool w = prev != 0;
    for (; i < n; ++i) {
      const u8 b = p[i];
      const bool sep = b == ' ' || static_cast<u8>(b - 9) <= 4;
      if (b == '\n') ++lines;
      if (!sep && !w) ++words;
      w = !sep;
    }
    in_word = w;
  }
};

/// Counts everything `source` yields, through a buffer of `BLOCK` bytes.
template <class R>
io::Result<Counts> count(R&& source) {
  io::BufReader<R> reader(BLOCK, ::std::forward<R>(source));
  Counts c;
  for (;;) {
    Slice<const u8> chunk = KELM_TRY(reader.fill_buf());
    if (chunk.is_empty()) return Ok(c);
    c.feed(chunk);
    const usize used = chunk.len();
    reader.consume(used);
  }
}

io::Result<Unit> print(io::StdoutLock& out, const Counts& c, Option<Path> name) {
  if (name.is_some()) return KELM_WRITE(out, "{:>8} {:>7} {:>7} {}\n", c.lines, c.words, c.bytes, name->display());
  return KELM_WRITE(out, "{:>8} {:>7} {:>7}\n", c.lines, c.words, c.bytes);
}

int run(int, char**) {
  Vec<kelm::std::ffi::OsString> names;
  auto args = kelm::std::env::args_os();
  (void)args.next();  // the program's own name
  while (auto a = args.next()) names.push(::std::move(*a));

  io::StdoutLock out = io::stdout().lock();
  if (names.is_empty()) {
    io::Result<Counts> c = count(io::stdin_raw());
    if (c.is_err()) {
      KELM_EPRINTLN("kwc: standard input: {}", c.error());
      return 1;
    }
    (void)print(out, c.value(), None);
    return 0;
  }

  int code = 0;
  Counts total;
  for (const kelm::std::ffi::OsString& name : names) {
    const Path path(name.as_os_str());
    auto file = kelm::std::fs::File::open(path);
    io::Result<Counts> c = file.is_ok() ? count(::std::move(file).value()) : Err(::std::move(file).error());
    if (c.is_err()) {
      (void)out.flush();  // the counts so far come before the complaint
      KELM_EPRINTLN("kwc: {}: {}", path.display(), c.error());
      code = 1;
      continue;
    }
    total.add(c.value());
    (void)print(out, c.value(), Some(path));
  }
  if (names.len() > 1) (void)print(out, total, Some(Path("total")));
  return code;
}

}  // namespace

int main(int argc, char** argv) { return examples::start(run, argc, argv); }
