// `CommandEnv`: the changes a command makes to the environment it hands to
// its child, kept apart from the parent's environment until the spawn.
//
//   CommandEnv env;
//   env.set("A", "1");          // the child gets the parent's variables and A=1
//   env.remove("TERM");
//   auto block = env.capture_if_changed();   // none: inherit unchanged
//
// `vars` maps a name to a value (set it) or to none (remove it).  The
// captured environment is an ordered map, so the child's block is sorted by
// name, not in the parent's order.
#pragma once

#include <utility>

#include "alloc/src/collections/btree/map.hpp"
#include "core/src/fmt/builders.hpp"
#include "core/src/iter/protocol.hpp"
#include "core/src/option.hpp"
#include "std/src/ffi/os_str.hpp"

namespace kelm::std::sys_common::process {

using EnvMap = ::kelm::alloc::collections::BTreeMap<::kelm::std::ffi::OsString, ::kelm::std::ffi::OsString>;

/// The recorded changes, in key order: (name, value or none for removal).
/// Exact length; borrows the `CommandEnv` it came from.
class CommandEnvs : public ::kelm::core::iter::RangeFor<CommandEnvs> {
 public:
  using Item = ::std::pair<::kelm::std::ffi::OsStr, Option<::kelm::std::ffi::OsStr>>;
  using Inner = ::kelm::alloc::collections::btree::map::Iter<::kelm::std::ffi::OsString, Option<::kelm::std::ffi::OsString>>;
  explicit CommandEnvs(Inner it) : iter(it) {}

  Option<Item> next() { return iter.next().map([](auto kv) { return convert(kv); }); }
  Option<Item> next_back() { return iter.next_back().map([](auto kv) { return convert(kv); }); }
  usize len() const { return iter.len(); }
  ::kelm::core::iter::SizeHint size_hint() const { return {len(), Some(len())}; }

  Inner iter;

 private:
  static Item convert(::std::pair<const ::kelm::std::ffi::OsString&, const Option<::kelm::std::ffi::OsString>&> kv) {
    Option<::kelm::std::ffi::OsStr> v = None;
    if (kv.second.is_some()) v = Some(kv.second->as_os_str());
    return Item(kv.first.as_os_str(), v);
  }
};

class CommandEnv {
 public:
  CommandEnv() = default;
  CommandEnv(CommandEnv&&) noexcept = default;
  CommandEnv& operator=(CommandEnv&&) noexcept(false) = default;

  /// Records key=value (replacing an earlier change of the same key).
  void set(::kelm::std::ffi::OsStr key, ::kelm::std::ffi::OsStr value);
  /// Records the removal of `key`; after `clear` it only forgets `key`.
  void remove(::kelm::std::ffi::OsStr key);
  /// Starts the child from an empty environment; forgets earlier changes.
  void clear();

  /// Whether the child's `PATH` may differ from the parent's.
  bool have_changed_path() const { return saw_path || clear_; }
  /// No change at all: the child inherits the parent's environment.
  bool is_unchanged() const { return !clear_ && vars.is_empty(); }

  /// The child's whole environment, or none when nothing changed.  Reads
  /// the parent's environment (under its lock) unless `clear` was called.
  Option<EnvMap> capture_if_changed() const;
  /// The child's whole environment, always.
  EnvMap capture() const;

  CommandEnvs iter() const { return CommandEnvs(vars.iter()); }
  bool is_cleared() const { return clear_; }

  bool clear_ = false;
  bool saw_path = false;
  ::kelm::alloc::collections::BTreeMap<::kelm::std::ffi::OsString, Option<::kelm::std::ffi::OsString>> vars;

 private:
  void maybe_saw_path(::kelm::std::ffi::OsStr key);
};

}  // namespace kelm::std::sys_common::process

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sys_common::process::CommandEnv> {
  static Result fmt(const ::kelm::std::sys_common::process::CommandEnv& e, Formatter& f) {
    return f.debug_struct("CommandEnv")
        .field("clear", e.clear_)
        .field("saw_path", e.saw_path)
        .field("vars", e.vars)
        .finish();
  }
};
template <>
struct Debug<::kelm::std::sys_common::process::CommandEnvs::Inner> {
  static Result fmt(const ::kelm::std::sys_common::process::CommandEnvs::Inner& it, Formatter& f) {
    auto copy = it;
    return f.debug_list().entries(copy).finish();
  }
};
template <>
struct Debug<::kelm::std::sys_common::process::CommandEnvs> {
  static Result fmt(const ::kelm::std::sys_common::process::CommandEnvs& e, Formatter& f) {
    return f.debug_struct("CommandEnvs").field("iter", e.iter).finish();
  }
};
}  // namespace kelm::core::fmt
