// The first-answer rule shared by the provider chains: ask each provider in
// order, return the first answer it knows, and give up with a fatal failure
// when none knows it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conf/values.h"
#include "util/error.h"

namespace rz::conf {

template <typename Interface, typename Method, typename... Args>
auto AskChain(const std::vector<std::shared_ptr<const Interface>>& chain, Method method, const char* none_found,
              const Args&... args) {
  for (const auto& provider : chain) {
    auto answer = ((*provider).*method)(args...);
    if (answer.found) return answer;
  }
  throw FatalFailure(none_found);
}

}  // namespace rz::conf
