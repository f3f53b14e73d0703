// Helpers of the resolver tests: running tools, a scratch directory, and
// the comparison of our resolver with llvm-symbolizer's JSON answers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backtrace/src/symbolize/mod.hpp"

namespace kelm::test::oracle {

/// Runs a shell command; its standard output, or "" with `ok` false.
inline ::std::string run(const ::std::string& cmd, bool* ok = nullptr) {
  ::std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (ok) *ok = status == 0;
  return out;
}

/// A directory under the build tree's temporary space, removed at the end.
struct ScratchDir {
  ::std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/kelm_bt_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { run("rm -rf '" + path + "'"); }
  ::std::string operator/(const ::std::string& name) const { return path + "/" + name; }
};

struct FrameInfo {
  ::std::string name, file;
  unsigned line = 0;  // 0: unknown
  bool operator==(const FrameInfo&) const = default;
};
using Frames = ::std::vector<FrameInfo>;

inline ::std::string show(const Frames& fs) {
  ::std::string s;
  for (const FrameInfo& f : fs) s += "[" + f.name + " @ " + f.file + ":" + ::std::to_string(f.line) + "] ";
  return s;
}

// The subset of JSON that the symbolizer writes: objects, arrays, strings
// and numbers.  Only the fields compared are kept.
class Json {
 public:
  explicit Json(const ::std::string& s) : s_(s) {}
  // Parses one line's object into its frames.
  bool frames(Frames& out) {
    out.clear();
    return object([&](const ::std::string& key) {
      if (key != "Symbol") return value(nullptr);
      return array([&] {
        FrameInfo f;
        const bool ok = object([&](const ::std::string& k) {
          if (k == "FunctionName") return value(&f.name);
          if (k == "FileName") return value(&f.file);
          if (k == "Line") {
            ::std::string n;
            if (!value(&n)) return false;
            f.line = static_cast<unsigned>(::std::stoul(n));
            return true;
          }
          return value(nullptr);
        });
        if (f.name == "??") f.name.clear();
        if (f.file == "??") f.file.clear();
        // For code with only a symbol-table entry the symbolizer names the
        // file symbol preceding it (a bare name, line 0); that is no debug
        // information, and our resolver reports no file there.
        if (f.line == 0 && f.file.find('/') == ::std::string::npos) f.file.clear();
        if (!f.name.empty() || !f.file.empty()) out.push_back(f);
        return ok;
      });
    });
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool string(::std::string* out) {
    if (!eat('"')) return false;
    ::std::string v;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        ++i_;
        const char c = s_[i_];
        v += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        v += s_[i_];
      }
      ++i_;
    }
    ++i_;
    if (out) *out = v;
    return true;
  }
  template <class F>
  bool object(F&& member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      ::std::string key;
      ws();
      if (!string(&key) || !eat(':')) return false;
      if (!member(key)) return false;
    } while (eat(','));
    return eat('}');
  }
  template <class F>
  bool array(F&& element) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (!element()) return false;
    } while (eat(','));
    return eat(']');
  }
  bool value(::std::string* out) {
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return string(out);
    if (c == '{') return object([&](const ::std::string&) { return value(nullptr); });
    if (c == '[') return array([&] { return value(nullptr); });
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
    if (out) *out = s_.substr(start, i_ - start);
    return true;
  }
  const ::std::string& s_;
  size_t i_ = 0;
};

/// The instruction addresses of an object's text, from the disassembler.
inline ::std::vector<unsigned long> instruction_addresses(const ::std::string& obj) {
  ::std::vector<unsigned long> v;
  ::std::istringstream in(run("llvm-objdump-14 -d --no-show-raw-insn '" + obj + "' 2>/dev/null"));
  ::std::string line;
  while (::std::getline(in, line)) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && isxdigit(static_cast<unsigned char>(line[j]))) ++j;
    if (j == i || j >= line.size() || line[j] != ':') continue;
    v.push_back(::std::stoul(line.substr(i, j - i), nullptr, 16));
  }
  return v;
}

/// The symbolizer's frames for each address (raw names).
inline ::std::vector<Frames> symbolizer_frames(const ::std::string& obj, const ::std::vector<unsigned long>& addrs,
                                             const ScratchDir& dir) {
  const ::std::string list = dir / "addresses.txt";
  {
    ::std::ofstream f(list);
    for (unsigned long a : addrs) f << "0x" << ::std::hex << a << "\n";
  }
  ::std::istringstream in(run("llvm-symbolizer-14 --obj='" + obj +
                            "' --inlines --output-style=JSON --no-demangle < '" + list + "'"));
  ::std::vector<Frames> out;
  ::std::string line;
  while (::std::getline(in, line)) {
    if (line.empty()) continue;
    Frames fs;
    Json(line).frames(fs);
    out.push_back(fs);
  }
  return out;
}

/// Our frames at a stated address of a mapped file.
/// `fix_table_name` rewrites names that come from the symbol table.
inline Frames our_frames(backtrace::symbolize::Mapping& m, unsigned long addr,
                         ::std::string (*fix_table_name)(::std::string) = nullptr) {
  Frames fs;
  m.resolve(addr, [&](const backtrace::symbolize::Symbol& s) {
    FrameInfo f;
    if (auto n = s.name_bytes(); n.is_some()) f.name.assign(reinterpret_cast<const char*>(n->as_ptr()), n->len());
    if (auto p = s.filename_raw(); p.is_some())
      f.file.assign(reinterpret_cast<const char*>(p->as_bytes().as_ptr()), p->as_bytes().len());
    if (auto l = s.lineno(); l.is_some()) f.line = *l;
    if (fix_table_name && s.kind() == backtrace::symbolize::Symbol::Kind::Symtab) f.name = fix_table_name(f.name);
    fs.push_back(f);
  });
  return fs;
}

struct Agreement {
  size_t addresses = 0, mismatches = 0;
  // Outermost frames where the symbolizer puts the symbol table's name for
  // the code in place of the function's linkage name from the debug
  // information: split-off parts ("f.cold", "f.part.0"), aliases (a
  // destructor's D1 and D2 at one address) and folded identical twins.
  // Everything else about the frames agrees; we keep the function's own
  // name.
  size_t symtab_named = 0;
  ::std::vector<::std::string> samples;  // the first few mismatches
};

/// Compares our resolver with the symbolizer at every instruction of `obj`
/// (read through `mapped`, which may be the image or its bundle's file).
inline Agreement compare(const ::std::string& obj, const ScratchDir& dir, size_t stride = 1,
                         ::std::string (*fix_name)(::std::string) = nullptr) {
  Agreement a;
  auto m = backtrace::symbolize::Mapping::new_(obj.c_str());
  if (m.is_none()) {
    a.mismatches = 1;
    a.samples.push_back("no mapping for " + obj);
    return a;
  }
  ::std::vector<unsigned long> addrs;
  {
    const auto all = instruction_addresses(obj);
    for (size_t i = 0; i < all.size(); i += stride) addrs.push_back(all[i]);
  }
  const auto theirs = symbolizer_frames(obj, addrs, dir);
  if (theirs.size() != addrs.size()) {
    a.mismatches = 1;
    a.samples.push_back("symbolizer gave " + ::std::to_string(theirs.size()) + " answers for " +
                        ::std::to_string(addrs.size()) + " addresses");
    return a;
  }
  // Each address is looked up twice: first as it is, then again after
  // every other address has passed through the mapping's cache of recent
  // results (a hit, or a slot since taken by another address).
  ::std::vector<Frames> first;
  for (unsigned long addr : addrs) first.push_back(our_frames(**m, addr, fix_name));
  for (size_t i = 0; i < addrs.size(); ++i) {
    Frames ours = our_frames(**m, addrs[i], fix_name);
    if (!(ours == first[i])) {
      ++a.mismatches;
      if (a.samples.size() < 8)
        a.samples.push_back("a second lookup differs\n  first:  " + show(first[i]) + "\n  second: " + show(ours));
      continue;
    }
    ++a.addresses;
    if (!ours.empty() && ours.size() == theirs[i].size() && !(ours == theirs[i])) {
      const auto table = (*m)->search_symtab(addrs[i]);
      Frames fixed = theirs[i];
      fixed.back().name = ours.back().name;
      // Complete- and base-object constructors and destructors (C1/C2,
      // D1/D2) are aliases at one address: either is the table's name.
      auto variant = [](::std::string n) {
        for (const char* from : {"C1E", "D1E"}) {
          const size_t at = n.find(from);
          if (at != ::std::string::npos) n[at + 1] = '2';
        }
        return n;
      };
      if (table.is_some() && ours == fixed &&
          variant(theirs[i].back().name) ==
              variant(::std::string(reinterpret_cast<const char*>(table->as_ptr()), table->len()))) {
        ++a.symtab_named;
        continue;
      }
    }
    if (!(ours == theirs[i])) {
      ++a.mismatches;
      if (a.samples.size() < 8) {
        char hex[32];
        ::std::snprintf(hex, sizeof hex, "0x%lx", addrs[i]);
        a.samples.push_back(::std::string(hex) + "\n  ours:   " + show(ours) + "\n  theirs: " + show(theirs[i]));
      }
    }
  }
  return a;
}

}  // namespace kelm::test::oracle
