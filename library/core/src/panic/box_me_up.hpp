// `BoxMeUp`: how a panic payload is handed to the unwinding machinery.  The
// hook borrows it (`get`); the unwinder start moves it to the heap once
// (`take_box`).  The core layer has no heap, so the box travels as its two
// raw words; the layers above rebuild their `Box<Any>` from them.
#pragma once

#include "core/src/any.hpp"

namespace kelm::core::panic {

/// An owned, heap-allocated value of any type, as two machine words: the
/// value's address and the address of its type's operation table.
struct RawAnyBox {
  void* data;
  const void* vtable;
};

class BoxMeUp {
 public:
  /// Moves the payload onto the heap and gives up ownership of it.  Called
  /// at most once, by the unwinder start.
  virtual RawAnyBox take_box() = 0;
  /// Borrows the payload (for the panic hook).
  virtual AnyRef get() = 0;

 protected:
  ~BoxMeUp() = default;
};

}  // namespace kelm::core::panic
