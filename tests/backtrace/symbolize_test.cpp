// Resolution in this process: the image list, the four-entry mapping cache
// (eviction of the least recently used, promotion on use), addresses in no
// image, and the instruction address 0.
#include "backtrace/src/symbolize/mod.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unwind.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "core/src/macros.hpp"
#include "std/src/sys_common/backtrace.hpp"

namespace sym = kelm::backtrace::symbolize;
namespace sc = kelm::std::sys_common::backtrace;
using kelm::usize;

namespace {

[[gnu::noinline]] int local_function(int x) {
  asm volatile("");
  return x * 3;
}

std::vector<std::string> names_at(usize ip) {
  std::vector<std::string> out;
  sym::resolve(ip, [&](const sym::Symbol& s) {
    auto n = s.name_bytes();
    out.push_back(n.is_some() ? std::string(reinterpret_cast<const char*>(n->as_ptr()), n->len()) : "<none>");
  });
  return out;
}

TEST(Resolve, FindsThisProgramsOwnFunctionsWithFileAndLine) {
  const auto guard = sc::lock();
  // One past the entry, as a return address would be.
  const usize ip = reinterpret_cast<usize>(&local_function) + 1;
  int calls = 0;
  sym::resolve(ip, [&](const sym::Symbol& s) {
    ++calls;
    ASSERT_TRUE(s.name().is_some());
    const auto text = s.name()->as_str();
    ASSERT_TRUE(text.is_some());
    EXPECT_NE(std::string(text->data(), text->len()).find("local_function"), std::string::npos);
    ASSERT_TRUE(s.filename_raw().is_some());
    const auto file = s.filename_raw()->as_bytes();
    EXPECT_NE(std::string(reinterpret_cast<const char*>(file.as_ptr()), file.len()).find("symbolize_test.cpp"),
              std::string::npos);
    EXPECT_TRUE(s.lineno().is_some());
    EXPECT_TRUE(s.addr().is_some());
  });
  EXPECT_EQ(calls, 1);
}

TEST(Resolve, DebugForms) {
  const kelm::u8 name[] = {'f', 'o', 'o'};
  const kelm::u8 file[] = {'a', '.', 'c'};
  const auto frame = sym::Symbol::frame(0x10, kelm::Some(kelm::Slice<const kelm::u8>(file)), 7u,
                                        kelm::Some(kelm::Slice<const kelm::u8>(name)));
  EXPECT_EQ(std::string(KELM_FORMAT("{:?}", frame).as_str().data(), KELM_FORMAT("{:?}", frame).len()),
            "Symbol { name: foo, addr: 0x10, lineno: 7 }");
  const auto table = sym::Symbol::symtab(0x10, kelm::Slice<const kelm::u8>(name));
  EXPECT_EQ(std::string(KELM_FORMAT("{:?}", table).as_str().data(), KELM_FORMAT("{:?}", table).len()),
            "Symbol { name: foo }");
  const auto bytes = kelm::backtrace::BytesOrWideString::bytes(kelm::Slice<const kelm::u8>(file));
  EXPECT_EQ(std::string(KELM_FORMAT("{:?}", bytes).as_str().data(), KELM_FORMAT("{:?}", bytes).len()),
            "Bytes([97, 46, 99])");
}

TEST(Resolve, AddressesOutsideEveryImageGiveNothing) {
  const auto guard = sc::lock();
  int stack_value = 0;
  EXPECT_TRUE(names_at(0).empty());  // looked up as 0, not as all ones
  EXPECT_TRUE(names_at(1).empty());
  EXPECT_TRUE(names_at(~usize(0)).empty());
  EXPECT_TRUE(names_at(reinterpret_cast<usize>(&stack_value)).empty());
  auto& cache = sym::Cache::global();
  EXPECT_TRUE(cache.avma_to_svma(0).is_none());
  // The executable and this library are in the list, with their paths.
  const auto at = cache.avma_to_svma(reinterpret_cast<usize>(&local_function));
  ASSERT_TRUE(at.is_some());
  const auto& name = cache.libraries()[at->lib].name;
  const std::string path(reinterpret_cast<const char*>(name.as_ptr()), name.len());
  EXPECT_NE(path.find("backtrace_symbolize_test"), std::string::npos) << path;
}

TEST(Cache, KeepsTheFourMostRecentlyUsedImages) {
  const auto guard = sc::lock();
  auto& cache = sym::Cache::global();
  // Functions of five different images (the sanitizer build intercepts
  // some of the C library's in the executable, so candidates are checked).
  const void* candidates[] = {
      reinterpret_cast<const void*>(&local_function),
      reinterpret_cast<const void*>(&sym::native_libraries),
      ::dlsym(RTLD_DEFAULT, "zlibVersion"),
      reinterpret_cast<const void*>(static_cast<void (*)()>(&std::terminate)),
      reinterpret_cast<const void*>(&_Unwind_Backtrace),
      ::dlsym(RTLD_DEFAULT, "getpid"),
      ::dlsym(RTLD_DEFAULT, "sin"),
  };
  std::vector<const void*> fns;
  std::vector<usize> libs;
  for (const void* f : candidates) {
    if (f == nullptr || fns.size() == 5) continue;
    const auto at = cache.avma_to_svma(reinterpret_cast<usize>(f));
    if (at.is_none()) continue;
    bool seen = false;
    for (usize l : libs) seen |= l == at->lib;
    if (seen) continue;
    fns.push_back(f);
    libs.push_back(at->lib);
  }
  ASSERT_EQ(fns.size(), 5u);

  auto cached = [&] {
    std::vector<usize> v;
    for (usize l : cache.cached_libraries()) v.push_back(l);
    return v;
  };
  for (const void* f : fns) ASSERT_FALSE(names_at(reinterpret_cast<usize>(f) + 1).empty());
  EXPECT_EQ(cached(), (std::vector<usize>{libs[4], libs[3], libs[2], libs[1]}));
  // Using a cached image moves it to the front, keeping the others' order.
  (void)names_at(reinterpret_cast<usize>(fns[2]) + 1);
  EXPECT_EQ(cached(), (std::vector<usize>{libs[2], libs[4], libs[3], libs[1]}));
  // The evicted one is mapped again and evicts the least recently used.
  ASSERT_FALSE(names_at(reinterpret_cast<usize>(fns[0]) + 1).empty());
  EXPECT_EQ(cached(), (std::vector<usize>{libs[0], libs[2], libs[4], libs[3]}));
}

}  // namespace
