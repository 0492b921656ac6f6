// Keeping a spinner turning for the length of a scope.
#pragma once

#include "pkg/spinner/spinner.h"

namespace qox::spinner {

// Starts a spinner (when there is one) and stops it on the way out of the
// scope, whichever way that is.
class Turning {
 public:
  explicit Turning(Spinner* s) : s_(s) {
    if (s_) s_->Start();
  }
  ~Turning() {
    if (s_) s_->Stop();
  }
  Turning(const Turning&) = delete;
  Turning& operator=(const Turning&) = delete;

 private:
  Spinner* s_;
};

}  // namespace qox::spinner
