#include "alloc/src/fmt.hpp"

namespace kelm::alloc::fmt {

String format(const core::fmt::Arguments& args) {
  String out = String::with_capacity(args.estimated_capacity());
  string::StringWriter w(out);
  core::fmt::write(w, args).expect("a formatting trait implementation returned an error",
                                   Location::internal_constructor("library/alloc/src/fmt", 577, 32));
  return out;
}

}  // namespace kelm::alloc::fmt
