// The synchronous channel's queue of blocked senders.  Each node lives on
// the stack of the thread it stands for; the queue only links them, oldest
// first.
#pragma once

#include "core/src/fmt/mod.hpp"
#include "core/src/option.hpp"
#include "std/src/sync/mpsc/blocking.hpp"

namespace kelm::std::sync::mpsc::sync {

/// Why a synchronous receive gave nothing.
enum class Failure : u8 { Empty = 0, Disconnected = 1 };

struct Node {
  Option<blocking::SignalToken> token;
  Node* next = nullptr;
};

class Queue {
 public:
  /// Links `node` at the tail with fresh tokens for the calling thread
  /// (any token it held is dropped) and returns the thread's wait token.
  blocking::WaitToken enqueue(Node& node);
  /// The signal token of the oldest node, unlinked; None when empty.
  /// Panics (unwrap) on a linked node without a token.
  Option<blocking::SignalToken> dequeue();
  bool is_empty() const { return head_ == nullptr; }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

}  // namespace kelm::std::sync::mpsc::sync

namespace kelm::core::fmt {
template <>
struct Debug<::kelm::std::sync::mpsc::sync::Failure> {
  static Result fmt(const ::kelm::std::sync::mpsc::sync::Failure& f, Formatter& out) {
    return out.write_str(f == ::kelm::std::sync::mpsc::sync::Failure::Empty ? Str("Empty") : Str("Disconnected"));
  }
};
}  // namespace kelm::core::fmt
