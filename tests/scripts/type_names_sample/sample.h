// A file the type-name check must refuse: two of our own types with the T
// prefix that only the system's own types keep; the system's own and a plain
// name pass.
#pragma once

namespace ksl {

struct TSampleRecord {
  int value = 0;
};

class TfrmSampleDialog : public TSampleRecord {};

class TSockServer;
struct TaskPos {};

}  // namespace ksl
