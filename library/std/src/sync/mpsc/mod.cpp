/*
 * Maps each receive error to a fixed text; any value other than Empty or Timeout yields the text
 * for a closed channel.
 */
#include "std/src/sync/mpsc/mod.hpp"

namespace kelm::std::sync::mpsc {

Str description(TryRecvError e) {
  return e == TryRecvError::Empty ? Str("receiving on an empty channel") : Str("receiving on a closed channel");
}

Str description(RecvTimeoutError e) {
  return e == RecvTimeoutError::Timeout ? Str("timed out waiting on channel")
                                        : Str("channel is empty and sending half is closed");
}

}  // namespace kelm::std::sync::mpsc
