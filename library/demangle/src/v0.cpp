// The v0 scheme: a compact grammar of paths, generic arguments, types and
// constants with back-references into the symbol itself.  One printer both
// checks (with no output) and prints; on malformed input it writes "?" and
// every later element that needs input writes "?" too, while the
// surrounding punctuation is still written.
#include "demangle/src/lib.hpp"

#include "core/src/fmt/num.hpp"

namespace kelm::demangle::v0 {

namespace {

// Deeper nesting than this is treated as malformed: it keeps a crafted
// symbol from exhausting the stack.
constexpr u32 MAX_DEPTH = 500;
// More lifetimes bound by one binder than this are treated as malformed;
// the count costs no input, so it would otherwise print without end.
constexpr u64 MAX_BOUND_LIFETIMES = 4096;

// A cursor over the text after the prefix, with `next` never above `len`. It is small enough to
// copy, which is how a back-reference is followed and left again.
struct Parser {
  const char* sym;
  usize len;
  usize next;

  bool eat(char c) {
    if (next < len && sym[next] == c) {
      ++next;
      return true;
    }
    return false;
  }
  // The next byte without consuming it, or -1 at the end.
  int peek() const { return next < len ? static_cast<unsigned char>(sym[next]) : -1; }
  bool byte(char& c) {
    if (next >= len) return false;
    c = sym[next++];
    return true;
  }
  // "_" is 0; otherwise base-62 digits and "_", value + 1.
  bool integer_62(u64& out) {
    // Digits run 0-9, a-z, A-Z. "_" gives 0, "0_" gives 1, "a_" gives 11 and "10_" gives 62 + 1 =
    // 63.
    if (eat('_')) {
      out = 0;
      return true;
    }
    u64 x = 0;
    while (!eat('_')) {
      char c;
      if (!byte(c)) return false;
      u64 d;
      if (c >= '0' && c <= '9') d = static_cast<u64>(c - '0');
      else if (c >= 'a' && c <= 'z') d = static_cast<u64>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'Z') d = static_cast<u64>(c - 'A' + 36);
      else return false;
      // Overflow counts as malformed, here and in the final + 1.
      if (__builtin_mul_overflow(x, 62, &x) || __builtin_add_overflow(x, d, &x)) return false;
    }
    return !__builtin_add_overflow(x, 1, &out);
  }
  // Shifts the value once more so that an absent tag stays distinct: no tag gives 0, "s_" gives 1
  // and "s0_" gives 2.
  bool opt_integer_62(char tag, u64& out) {
    if (!eat(tag)) {
      out = 0;
      return true;
    }
    u64 x;
    if (!integer_62(x)) return false;
    return !__builtin_add_overflow(x, 1, &out);
  }
  bool disambiguator(u64& out) { return opt_integer_62('s', out); }
  // Upper-case letters are special namespaces (`ns` set), lower-case ones
  // implementation namespaces (`ns` 0).
  bool namespace_(char& ns) {
    char c;
    if (!byte(c)) return false;
    if (c >= 'A' && c <= 'Z') ns = c;
    else if (c >= 'a' && c <= 'z') ns = 0;
    else return false;
    return true;
  }
  // Takes lower-case digits up to "_" and leaves the "_" out of `out`. No digits at all is
  // accepted and gives empty text.
  bool hex_nibbles(Str& out) {
    const usize start = next;
    while (true) {
      char c;
      if (!byte(c)) return false;
      if (c == '_') break;
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    out = Str::from_utf8_unchecked(sym + start, next - 1 - start);
    return true;
  }
  // Reads an optional "u", a decimal length, an optional "_" and that many bytes. On success
  // `punycode` is non-empty exactly when the "u" was there, which `print_ident` relies on.
  bool ident(Str& ascii, Str& punycode) {
    const bool is_punycode = eat('u');
    char c;
    if (!byte(c) || c < '0' || c > '9') return false;
    usize n = static_cast<usize>(c - '0');
    // A length starting with 0 is just 0; digits after it belong to whatever follows.
    if (n != 0) {
      while (next < len && sym[next] >= '0' && sym[next] <= '9') {
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, static_cast<usize>(sym[next] - '0'), &n))
          return false;
        ++next;
      }
    }
    // The separator keeps a name that starts with a digit apart from its length: "4_1abc" is the
    // name "1abc", where "41abc" would read as length 41.
    eat('_');
    if (n > len - next) return false;
    const Str text = Str::from_utf8_unchecked(sym + next, n);
    next += n;
    if (!is_punycode) {
      ascii = text;
      punycode = Str();
      return true;
    }
    // The last "_" separates the plain letters from the encoded part: "gdel_5qa" splits into
    // "gdel" and "5qa". Without one, the whole text is encoded.
    usize split = n;
    while (split > 0 && text.data()[split - 1] != '_') --split;
    if (split == 0) {
      ascii = Str();
      punycode = text;
    } else {
      ascii = text.slice_unchecked(0, split - 1);
      punycode = text.slice_unchecked(split, n);
    }
    return !punycode.is_empty();
  }
  // "B" was just eaten; the back-reference must point before it.
  bool backref(Parser& out) {
    // Positions count from the start of `sym`, and `s_start` is that of the "B". The strict
    // comparison rules out a reference to itself, but the target may still enclose the reference;
    // the depth limit ends that recursion.
    const usize s_start = next - 1;
    u64 i;
    if (!integer_62(i)) return false;
    if (i >= s_start) return false;
    out = Parser{sym, len, static_cast<usize>(i)};
    return true;
  }
};

// Punycode with base 36, t_min 1, t_max 26, skew 38, damp 700, bias 72,
// n 128, into at most `MAX` characters.
constexpr usize PUNYCODE_MAX = 128;

// Starts from the plain letters and inserts one decoded character per round. Returns false for
// malformed digits, overflow, an invalid character or more than `PUNYCODE_MAX` characters; `out`
// must have room for that many.
bool punycode_decode(Str ascii, Str punycode, char32_t* out, usize& out_len) {
  out_len = 0;
  for (char c : ascii) {
    if (out_len == PUNYCODE_MAX) return false;
    out[out_len++] = static_cast<unsigned char>(c);
  }
  // `n` is the current code point and `i` the insertion position, both carried from round to
  // round. For "gdel" and "5qa", `i` grows to 31 + 16 * 35 = 591.
  u32 n = 128, i = 0, bias = 72;
  const char* p = punycode.begin();
  const char* end = punycode.end();
  while (p < end) {
    const u32 old_i = i;
    u32 w = 1;
    for (u32 k = 36;; k += 36) {
      if (p == end) return false;
      const char c = *p++;
      u32 d;
      if (c >= 'a' && c <= 'z') d = static_cast<u32>(c - 'a');
      else if (c >= '0' && c <= '9') d = static_cast<u32>(c - '0' + 26);
      else return false;
      u32 dw;
      if (__builtin_mul_overflow(d, w, &dw) || __builtin_add_overflow(i, dw, &i)) return false;
      // The threshold is clamped to 1..26. With the initial bias of 72 it is 1 for k = 36 and 72,
      // and 26 for k = 108. A digit below it ends the number.
      const u32 t = k <= bias ? 1 : (k >= bias + 26 ? 26 : k - bias);
      if (d < t) break;
      if (__builtin_mul_overflow(w, 36 - t, &w)) return false;
    }
    // Counts the character about to be inserted, so there are `len` possible positions.
    const u32 len = static_cast<u32>(out_len) + 1;
    u32 delta = i - old_i;
    // `old_i` is 0 in the first round only, since `i` is stepped past each inserted character;
    // that selects the stronger initial damping.
    delta = old_i == 0 ? delta / 700 : delta / 2;
    delta += delta / len;
    u32 k = 0;
    while (delta > ((36 - 1) * 26) / 2) {
      delta /= 35;
      k += 36;
    }
    bias = k + (36 * delta) / (delta + 38);
    // Each full pass over the positions moves on one code point: 591 / 5 adds 118 to 128, giving
    // 246 ("ö"), and 591 % 5 = 1 puts it after the "g".
    if (__builtin_add_overflow(n, i / len, &n)) return false;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    if (out_len == PUNYCODE_MAX) return false;
    // Moves the tail up by one, from the end, so that no character is overwritten before it is
    // copied.
    for (usize j = out_len; j > i; --j) out[j] = out[j - 1];
    out[i] = static_cast<char32_t>(n);
    ++out_len;
    ++i;
  }
  return true;
}

// Empty text means that the tag is not a basic type; `print_type` then goes on to the compound
// tags and paths.
Str basic_type(char tag) {
  switch (tag) {
    case 'a': return "i8";
    case 'b': return "bool";
    case 'c': return "char";
    case 'd': return "f64";
    case 'e': return "str";
    case 'f': return "f32";
    case 'h': return "u8";
    case 'i': return "isize";
    case 'j': return "usize";
    case 'l': return "i32";
    case 'm': return "u32";
    case 'n': return "i128";
    case 'o': return "u128";
    case 'p': return "_";
    case 's': return "i16";
    case 't': return "u16";
    case 'u': return "()";
    case 'v': return "...";
    case 'x': return "i64";
    case 'y': return "u64";
    case 'z': return "!";
    default: return Str();
  }
}

using core::fmt::Formatter;
using FResult = core::fmt::Result;

// Walks the grammar by recursive descent, writing as it reads. With a null `out_` it only checks,
// and the result is in `ok()`. Once `ok_` is false it stays false, and the position in `p_` no
// longer matters. A returned error comes from the formatter, not from the symbol.
class Printer {
 public:
  Printer(Parser p, Formatter* out, bool alternate) : p_(p), ok_(true), out_(out), alternate_(alternate) {}

  bool ok() const { return ok_; }
  const Parser& parser() const { return p_; }

  // `in_value` only affects generic arguments: "INvC1a1bmE" prints "a[0]::b::<u32>" in value
  // position and "a[0]::b<u32>" in type position.
  FResult print_path(bool in_value) {
    if (!ok_) return print("?");
    if (++depth_ > MAX_DEPTH) return leave(invalid());
    char tag;
    if (!p_.byte(tag)) return leave(invalid());
    switch (tag) {
      case 'C': {
        u64 dis;
        Str ascii, puny;
        if (!p_.disambiguator(dis) || !p_.ident(ascii, puny)) return leave(invalid());
        KELM_TRY(print_ident(ascii, puny));
        // The disambiguator tells apart libraries of the same name: "C4core" prints "core[0]", or
        // just "core" in the alternate form.
        if (!alternate_ && out_ != nullptr) {
          KELM_TRY(print("["));
          KELM_TRY(core::fmt::LowerHex<u64>::fmt(dis, *out_));
          KELM_TRY(print("]"));
        }
        break;
      }
      case 'N': {
        char ns;
        if (!p_.namespace_(ns)) return leave(invalid());
        // The parent path comes first in both the symbol and the output, so it is printed before
        // this element's own name is read.
        KELM_TRY(print_path(in_value));
        u64 dis;
        Str ascii, puny;
        if (!ok_) return leave(invalid());
        if (!p_.disambiguator(dis) || !p_.ident(ascii, puny)) return leave(invalid());
        // A special namespace is shown in braces with its number, even without a name:
        // "NCNvC1a1b0" prints "a[0]::b::{closure#0}".
        if (ns != 0) {
          KELM_TRY(print("::{"));
          if (ns == 'C') KELM_TRY(print("closure"));
          else if (ns == 'S') KELM_TRY(print("shim"));
          else KELM_TRY(print_char(ns));
          if (!ascii.is_empty() || !puny.is_empty()) {
            KELM_TRY(print(":"));
            KELM_TRY(print_ident(ascii, puny));
          }
          KELM_TRY(print("#"));
          if (out_ != nullptr) KELM_TRY(core::fmt::Display<u64>::fmt(dis, *out_));
          KELM_TRY(print("}"));
        } else if (!ascii.is_empty() || !puny.is_empty()) {
          KELM_TRY(print("::"));
          KELM_TRY(print_ident(ascii, puny));
        }
        break;
      }
      case 'M':
      case 'X':
      case 'Y': {
        // "M" and "X" carry the path of the impl block itself, which must be consumed to reach the
        // type but is not shown.
        if (tag != 'Y') {
          u64 dis;
          if (!p_.disambiguator(dis)) return leave(invalid());
          KELM_TRY(skip_path());
        }
        KELM_TRY(print("<"));
        KELM_TRY(print_type());
        // "M" has no trait and prints "<T>"; the other two print "<T as Trait>".
        if (tag != 'M') {
          KELM_TRY(print(" as "));
          KELM_TRY(print_path(false));
        }
        KELM_TRY(print(">"));
        break;
      }
      case 'I': {
        KELM_TRY(print_path(in_value));
        if (in_value) KELM_TRY(print("::"));
        KELM_TRY(print("<"));
        KELM_TRY(print_list(&Printer::print_generic_arg, ", "));
        KELM_TRY(print(">"));
        break;
      }
      case 'B': {
        Parser target;
        if (!p_.backref(target)) return leave(invalid());
        KELM_TRY(at(target, [&] { return print_path(in_value); }));
        break;
      }
      default: return leave(invalid());
    }
    return leave(Ok(unit));
  }

  // Parses a path without output; position and `ok_` still change, so a failure inside shows as
  // "?" at the next element printed.
  FResult skip_path() {
    Formatter* saved = out_;
    out_ = nullptr;
    const FResult r = print_path(false);
    out_ = saved;
    return r;
  }

 private:
  FResult print(Str s) { return out_ != nullptr ? out_->write_str(s) : FResult(Ok(unit)); }
  FResult print_char(char32_t c) { return out_ != nullptr ? out_->write_char(c) : FResult(Ok(unit)); }
  // Pairs with the `++depth_` at the start of a method. The argument is evaluated first, so nested
  // printing still counts at the deeper level.
  FResult leave(FResult r) {
    --depth_;
    return r;
  }
  // The first malformed point: "?", and the parser is gone.
  FResult invalid() {
    ok_ = false;
    return print("?");
  }

  // Runs `f` with the parser at a back-reference's target, then resumes.
  template <class F>
  FResult at(Parser target, F&& f) {
    const Parser saved = p_;
    p_ = target;
    const FResult r = f();
    // After a failure nothing is read any more, so the old position is not needed.
    if (ok_) p_ = saved;
    return r;
  }

  // Elements up to "E", separated by `sep`; returns the count through `n`.
  FResult print_list(FResult (Printer::*f)(), Str sep, usize* n = nullptr) {
    usize count = 0;
    // A missing "E" cannot loop forever: at the end of the text the element printer fails and
    // clears `ok_`.
    while (ok_ && !p_.eat('E')) {
      if (count > 0) KELM_TRY(print(sep));
      KELM_TRY((this->*f)());
      ++count;
    }
    if (n != nullptr) *n = count;
    return Ok(unit);
  }

  FResult print_ident(Str ascii, Str punycode) {
    // Checking does not decode, so a name with bad punycode is still recognised and is printed in
    // the raw "punycode{...}" form below.
    if (out_ == nullptr) return Ok(unit);
    if (punycode.is_empty()) return print(ascii);
    char32_t buf[PUNYCODE_MAX];
    usize n;
    if (punycode_decode(ascii, punycode, buf, n)) {
      for (usize i = 0; i < n; ++i) KELM_TRY(print_char(buf[i]));
      return Ok(unit);
    }
    KELM_TRY(print("punycode{"));
    if (!ascii.is_empty()) {
      KELM_TRY(print(ascii));
      KELM_TRY(print("-"));
    }
    KELM_TRY(print(punycode));
    return print("}");
  }

  // Checking a symbol does not resolve lifetimes: a bad index shows as "?"
  // when the symbol is printed.
  FResult print_lifetime_from_index(u64 lt) {
    if (out_ == nullptr) return Ok(unit);
    KELM_TRY(print("'"));
    if (lt == 0) return print("_");
    // Index 1 is the innermost bound lifetime, and names count from the outermost. With two bound,
    // index 1 prints "'b" and index 2 prints "'a"; a depth of 26 prints "'_26".
    if (lt > bound_depth_) return invalid();
    const u64 depth = bound_depth_ - lt;
    if (depth < 26) return print_char(static_cast<char32_t>(U'a' + depth));
    KELM_TRY(print("_"));
    return out_ != nullptr ? core::fmt::Display<u64>::fmt(depth, *out_) : FResult(Ok(unit));
  }

  // Reads an optional "G" count, runs `f` with those lifetimes in scope and then drops them again.
  // No "G" means none, and "G_" means one.
  template <class F>
  FResult in_binder(F&& f) {
    if (!ok_) return print("?");
    u64 bound;
    if (!p_.opt_integer_62('G', bound) || bound > MAX_BOUND_LIFETIMES) return invalid();
    if (bound != 0) {
      KELM_TRY(print("for<"));
      for (u64 i = 0; i < bound; ++i) {
        if (i > 0) KELM_TRY(print(", "));
        // Raised one at a time, so that index 1 names the lifetime just added: two of them give
        // "for<'a, 'b> ".
        ++bound_depth_;
        KELM_TRY(print_lifetime_from_index(1));
      }
      KELM_TRY(print("> "));
    }
    const FResult r = f();
    bound_depth_ -= static_cast<u32>(bound);
    return r;
  }

  // "L" marks a lifetime and "K" a constant; anything else is read as a type.
  FResult print_generic_arg() {
    if (p_.eat('L')) {
      u64 lt;
      if (!p_.integer_62(lt)) return invalid();
      return print_lifetime_from_index(lt);
    }
    if (p_.eat('K')) return print_const();
    return print_type();
  }

  FResult print_type() {
    if (!ok_) return print("?");
    if (++depth_ > MAX_DEPTH) return leave(invalid());
    char tag;
    if (!p_.byte(tag)) return leave(invalid());
    const Str basic = basic_type(tag);
    if (!basic.is_empty()) return leave(print(basic));
    switch (tag) {
      case 'R':
      case 'Q': {
        KELM_TRY(print("&"));
        if (p_.eat('L')) {
          u64 lt;
          if (!p_.integer_62(lt)) return leave(invalid());
          // Index 0 is an erased lifetime and is left out, so "RL_e" prints "&str".
          if (lt != 0) {
            KELM_TRY(print_lifetime_from_index(lt));
            KELM_TRY(print(" "));
          }
        }
        if (tag == 'Q') KELM_TRY(print("mut "));
        KELM_TRY(print_type());
        break;
      }
      case 'P':
      case 'O':
        KELM_TRY(print(tag == 'P' ? Str("*const ") : Str("*mut ")));
        KELM_TRY(print_type());
        break;
      case 'A':
      case 'S':
        KELM_TRY(print("["));
        KELM_TRY(print_type());
        if (tag == 'A') {
          KELM_TRY(print("; "));
          KELM_TRY(print_const());
        }
        KELM_TRY(print("]"));
        break;
      case 'T': {
        KELM_TRY(print("("));
        usize n;
        KELM_TRY(print_list(&Printer::print_type, ", ", &n));
        // The comma tells a one-element tuple from a parenthesised type: "TmE" prints "(u32,)".
        if (n == 1) KELM_TRY(print(","));
        KELM_TRY(print(")"));
        break;
      }
      case 'F':
        // The binder covers parameters and return type. "FUKCmEu" prints "unsafe extern "C"
        // fn(u32)".
        KELM_TRY(in_binder([&]() -> FResult {
          const bool is_unsafe = p_.eat('U');
          Str abi;
          bool has_abi = false;
          if (p_.eat('K')) {
            has_abi = true;
            // "C" has a short form of its own; any other ABI is an identifier, which must be plain
            // and non-empty.
            if (p_.eat('C')) {
              abi = "C";
            } else {
              Str puny;
              if (!p_.ident(abi, puny) || !puny.is_empty() || abi.is_empty()) return invalid();
            }
          }
          if (is_unsafe) KELM_TRY(print("unsafe "));
          if (has_abi) {
            KELM_TRY(print("extern \""));
            // The symbol spells the ABI's "-" as "_".
            for (char c : abi) KELM_TRY(print_char(c == '_' ? U'-' : static_cast<char32_t>(c)));
            KELM_TRY(print("\" "));
          }
          KELM_TRY(print("fn("));
          KELM_TRY(print_list(&Printer::print_type, ", "));
          KELM_TRY(print(")"));
          // A unit return type is consumed but not shown.
          if (p_.eat('u')) return Ok(unit);
          KELM_TRY(print(" -> "));
          return print_type();
        }));
        break;
      case 'D': {
        KELM_TRY(print("dyn "));
        // The binder's lifetimes end with the trait list, so the object's own lifetime after it
        // resolves outside them.
        KELM_TRY(in_binder([&]() { return print_list(&Printer::print_dyn_trait, " + "); }));
        u64 lt;
        if (!ok_) return leave(invalid());
        if (!p_.eat('L') || !p_.integer_62(lt)) return leave(invalid());
        if (lt != 0) {
          KELM_TRY(print(" + "));
          KELM_TRY(print_lifetime_from_index(lt));
        }
        break;
      }
      case 'B': {
        Parser target;
        if (!p_.backref(target)) return leave(invalid());
        KELM_TRY(at(target, [&] { return print_type(); }));
        break;
      }
      default:
        // Any other tag starts a path.
        --p_.next;
        KELM_TRY(print_path(false));
        break;
    }
    return leave(Ok(unit));
  }

  // The trait's path, leaving "<" open when it has generic arguments, so
  // that associated-type bindings join the same list.
  FResult print_path_maybe_open_generics(bool& open) {
    open = false;
    if (p_.eat('B')) {
      Parser target;
      if (!p_.backref(target)) return invalid();
      // `open` is passed through, so the caller closes the list even when the generics came from a
      // back-reference.
      return at(target, [&] { return print_path_maybe_open_generics(open); });
    }
    if (p_.eat('I')) {
      KELM_TRY(print_path(false));
      KELM_TRY(print("<"));
      KELM_TRY(print_list(&Printer::print_generic_arg, ", "));
      open = true;
      return Ok(unit);
    }
    return print_path(false);
  }

  FResult print_dyn_trait() {
    if (++depth_ > MAX_DEPTH) return leave(invalid());
    bool open;
    KELM_TRY(print_path_maybe_open_generics(open));
    while (ok_ && p_.eat('p')) {
      // The first binding opens the list if the path did not: "p4Itemm" adds "<Item = u32>" to a
      // plain trait and ", Item = u32" to one with arguments.
      KELM_TRY(print(open ? Str(", ") : Str("<")));
      open = true;
      Str ascii, puny;
      if (!p_.ident(ascii, puny)) {
        // Only the loop ends, so an open "<" still gets its ">".
        KELM_TRY(invalid());
        break;
      }
      KELM_TRY(print_ident(ascii, puny));
      KELM_TRY(print(" = "));
      KELM_TRY(print_type());
    }
    if (open) KELM_TRY(print(">"));
    return leave(Ok(unit));
  }

  FResult print_const() {
    if (!ok_) return print("?");
    if (++depth_ > MAX_DEPTH) return leave(invalid());
    if (p_.eat('B')) {
      Parser target;
      if (!p_.backref(target)) return leave(invalid());
      return leave(at(target, [&] { return print_const(); }));
    }
    char ty;
    if (!p_.byte(ty)) return leave(invalid());
    // Only unsigned integer types are accepted; another type tag makes the symbol malformed.
    if (ty != 'h' && ty != 't' && ty != 'm' && ty != 'y' && ty != 'o' && ty != 'j') return leave(invalid());
    if (p_.eat('p')) {
      KELM_TRY(print("_"));
    } else {
      Str hex;
      if (!p_.hex_nibbles(hex)) return leave(invalid());
      // 16 hex digits fill a `u64`; longer values are written as hex text. "j1f_" fits and prints
      // 1 * 16 + 15 as "31: usize".
      if (hex.len() > 16) {
        KELM_TRY(print("0x"));
        KELM_TRY(print(hex));
      } else {
        u64 v = 0;
        for (char c : hex) v = v * 16 + static_cast<u64>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (out_ != nullptr) KELM_TRY(core::fmt::Display<u64>::fmt(v, *out_));
      }
    }
    if (!alternate_) {
      KELM_TRY(print(": "));
      KELM_TRY(print(basic_type(ty)));
    }
    return leave(Ok(unit));
  }

  Parser p_;
  bool ok_;
  Formatter* out_;
  bool alternate_;
  // How many lifetimes the enclosing binders have in scope.
  u32 bound_depth_ = 0;
  // Current nesting of the print methods, held against `MAX_DEPTH`.
  u32 depth_ = 0;
};

}  // namespace

::kelm::core::result::Result<Parsed, Unit> demangle(Str s) {
  Str inner;
  if (s.len() > 2 && s.starts_with("_R")) inner = s.slice_unchecked(2, s.len());
  else if (s.len() > 1 && s.starts_with("R")) inner = s.slice_unchecked(1, s.len());
  else if (s.len() > 3 && s.starts_with("__R")) inner = s.slice_unchecked(3, s.len());
  else return Err(unit);
  // Path tags are upper-case letters, so an ordinary name such as "Result" is turned away before
  // any parsing.
  if (inner.is_empty() || inner.data()[0] < 'A' || inner.data()[0] > 'Z') return Err(unit);
  if (!inner.is_ascii()) return Err(unit);

  // A dry run over the whole path, so that a symbol malformed in its grammar is refused before
  // anything is written.
  Printer checker(Parser{inner.data(), inner.len(), 0}, nullptr, false);
  (void)checker.skip_path();
  if (!checker.ok()) return Err(unit);
  const int c = checker.parser().peek();
  // A second path names the instantiating library. It has to be valid and counts as used, but
  // `display` stops after the first path and never shows it.
  if (c >= 'A' && c <= 'Z') {
    (void)checker.skip_path();
    if (!checker.ok()) return Err(unit);
  }
  const usize used = checker.parser().next;
  return Ok(Parsed{Demangle{inner.slice_unchecked(0, used)}, inner.slice_unchecked(used, inner.len())});
}

// Parses the text again, this time with output. Lifetime indices are resolved only now, so a "?"
// can still appear in an accepted symbol.
core::fmt::Result display(const Demangle& d, core::fmt::Formatter& f, bool alternate) {
  Printer printer(Parser{d.inner.data(), d.inner.len(), 0}, &f, alternate);
  return printer.print_path(true);
}

}  // namespace kelm::demangle::v0
