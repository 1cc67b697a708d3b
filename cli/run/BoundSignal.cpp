// SPDX-License-Identifier: MIT
#include "run/BoundSignal.h"

#include "sock/ForwardingSockets.h"

namespace quillmere::cli {
namespace {

class TBoundSignal final : public TForwardingSockets {
 public:
  TBoundSignal(std::shared_ptr<TSockApi> inner, std::function<void()> bound)
      : TForwardingSockets(std::move(inner)), FBound(std::move(bound)) {}

  int Bind(int fd, const TSockAddress& address) override {
    const int result = Under().Bind(fd, address);
    if (result == 0) FBound();
    return result;
  }

 private:
  const std::function<void()> FBound;
};

}  // namespace

std::shared_ptr<TSockApi> SignalBound(std::shared_ptr<TSockApi> inner,
                                      std::function<void()> bound) {
  return std::make_shared<TBoundSignal>(std::move(inner), std::move(bound));
}

}  // namespace quillmere::cli
