// Fault rules set through the admin endpoint: which requests they match and what
// they do to them (answer an error, reset the connection, cut the body short,
// delay). Tests use them to prove the client's retries and resumes. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_text.h"
#include "util/error.h"

namespace emu {

struct FaultRule {
  int id = 0;
  // Matching; empty texts match anything.
  std::string endpoint;  // region name
  std::string method;
  std::string bucket;
  std::string key_prefix;
  std::vector<std::string> query;  // names that must all be present
  int nth = 0;    // act only on the n-th matching request (1-based); 0: on every match
  int limit = 0;  // with nth 0: act at most this many times; 0: no limit
  // Action: "error", "reset", "truncate", "delay", "keyError" (in a
  // multi-delete, keys under key_prefix fail with code and message and stay),
  // "shortBody" (a well-formed answer whose body, and Content-Length, stop
  // after truncate_after bytes), "wrongCrc" (the answer names a CRC-32 that
  // is not the content's), "noLength" (the answer has no Content-Length;
  // its body ends at the close), "vanish" (the request's object is removed
  // first, then the request is served) or "emptyJson" (a successful answer's
  // body becomes "{}": well-formed JSON holding none of the fields asked for).
  std::string action;
  int status = 500;
  std::string code = "InternalError";
  std::string message = "We encountered an internal error. Please try again.";
  int64_t delay_ms = 0;
  int64_t truncate_after = -1;  // body bytes sent before the cut or kept; -1: half of the body
  // Counters.
  int matched = 0;
  int fired = 0;
};

rz::Result<FaultRule> FaultRuleFromJson(const nlohmann::json& json);
nlohmann::json FaultRuleToJson(const FaultRule& rule);

class FaultRules {
 public:
  int Add(FaultRule rule);
  void Clear();
  nlohmann::json ToJson() const;
  // Counts the request against every matching rule; returns the first rule that acts on it.
  std::optional<FaultRule> Match(const std::string& endpoint, const std::string& method, const std::string& bucket,
                                 const std::string& key, const QueryParams& params);

 private:
  mutable std::mutex mu_;
  int next_id_ = 1;
  std::vector<FaultRule> rules_;
};

}  // namespace emu
