/*
 * An intrusive first-in, first-out list: enqueue leaves a signal token in the node, and dequeue
 * hands it out.
 */
#include "std/src/sync/mpsc/sync.hpp"

namespace kelm::std::sync::mpsc::sync {

blocking::WaitToken Queue::enqueue(Node& node) {
  auto [wait, signal] = blocking::tokens();
  node.token = ::std::move(signal);
  node.next = nullptr;
  if (tail_ == nullptr) {
    head_ = &node;
  } else {
    tail_->next = &node;
  }
  tail_ = &node;
  return ::std::move(wait);
}

Option<blocking::SignalToken> Queue::dequeue() {
  if (head_ == nullptr) return None;
  Node* node = head_;
  head_ = node->next;
  // Without this, the next enqueue would link behind the removed node and leave the head null.
  if (head_ == nullptr) tail_ = nullptr;
  node->next = nullptr;
  return Option<blocking::SignalToken>(node->token.take().unwrap());
}

}  // namespace kelm::std::sync::mpsc::sync
