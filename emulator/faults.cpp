/*
 * Validates fault-injection rules given as JSON and keeps them in a mutex-guarded list that
 * assigns ids and counts matches and firings. Match runs per request with endpoint, method,
 * bucket, key and query parameters; empty filter fields match anything. Every rule that passes its
 * filters has its match count raised, and the first one in insertion order that fires is returned
 * as a copy.
 */
#include "faults.h"

#include <algorithm>

#include "errors.h"

namespace emu {

namespace {

template <typename T>
bool Take(const nlohmann::json& json, const char* name, T& out, std::string& error) {
  // An absent field keeps the default; a present one of the wrong type makes get throw, which
  // becomes a message naming the field.
  if (!json.contains(name)) return true;
  try {
    out = json.at(name).get<T>();
    return true;
  } catch (const nlohmann::json::exception&) {
    error = std::string("fault rule field \"") + name + "\" has the wrong type";
    return false;
  }
}

}  // namespace

rz::Result<FaultRule> FaultRuleFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(InvalidArgument("a fault rule is a JSON object"));
  static const std::vector<std::string> kKnown = {"endpoint", "method",  "bucket", "keyPrefix", "query",
                                                  "nth",      "limit",   "action", "status",    "code",
                                                  "message",  "delayMs", "truncateAfter"};
  // Only the listed fields are accepted, so the id, matched and fired fields written by
  // FaultRuleToJson cannot be fed back in.
  for (const auto& [name, value] : json.items()) {
    if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end()) {
      return std::unexpected(InvalidArgument("unknown fault rule field \"" + name + "\""));
    }
  }
  FaultRule r;
  std::string error;
  // Evaluation stops at the first bad field, so only that field is reported.
  if (!Take(json, "endpoint", r.endpoint, error) || !Take(json, "method", r.method, error) ||
      !Take(json, "bucket", r.bucket, error) || !Take(json, "keyPrefix", r.key_prefix, error) ||
      !Take(json, "query", r.query, error) || !Take(json, "nth", r.nth, error) ||
      !Take(json, "limit", r.limit, error) || !Take(json, "action", r.action, error) ||
      !Take(json, "status", r.status, error) || !Take(json, "code", r.code, error) ||
      !Take(json, "message", r.message, error) || !Take(json, "delayMs", r.delay_ms, error) ||
      !Take(json, "truncateAfter", r.truncate_after, error)) {
    return std::unexpected(InvalidArgument(error));
  }
  if (r.action != "error" && r.action != "reset" && r.action != "truncate" && r.action != "delay" &&
      r.action != "keyError" && r.action != "shortBody" && r.action != "wrongCrc" && r.action != "noLength" &&
      r.action != "vanish" && r.action != "emptyJson") {
    return std::unexpected(InvalidArgument("\"action\" must be error, reset, truncate, delay, keyError, shortBody, "
                                           "wrongCrc, noLength, vanish or emptyJson"));
  }
  if (r.nth < 0 || r.limit < 0 || r.delay_ms < 0 || r.delay_ms > 600000) {
    return std::unexpected(InvalidArgument("\"nth\", \"limit\" and \"delayMs\" (at most 600000) must not be negative"));
  }
  if (r.action == "error" && (r.status < 400 || r.status > 599)) {
    return std::unexpected(InvalidArgument("\"status\" of an error must be from 400 to 599"));
  }
  return r;
}

nlohmann::json FaultRuleToJson(const FaultRule& r) {
  return {{"id", r.id},         {"endpoint", r.endpoint}, {"method", r.method},   {"bucket", r.bucket},
          {"keyPrefix", r.key_prefix}, {"query", r.query}, {"nth", r.nth},      {"limit", r.limit},
          {"action", r.action}, {"status", r.status},     {"code", r.code},       {"message", r.message},
          {"delayMs", r.delay_ms}, {"truncateAfter", r.truncate_after}, {"matched", r.matched},
          {"fired", r.fired}};
}

// Ids come from next_id_, which Clear leaves untouched, so ids are never reused. The counters are
// reset, so a rule starts with no history.
int FaultRules::Add(FaultRule rule) {
  std::lock_guard lock(mu_);
  rule.id = next_id_++;
  rule.matched = 0;
  rule.fired = 0;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

void FaultRules::Clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

nlohmann::json FaultRules::ToJson() const {
  std::lock_guard lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rules_) list.push_back(FaultRuleToJson(r));
  return {{"rules", list}};
}

std::optional<FaultRule> FaultRules::Match(const std::string& endpoint, const std::string& method,
                                           const std::string& bucket, const std::string& key,
                                           const QueryParams& params) {
  std::lock_guard lock(mu_);
  std::optional<FaultRule> acting;
  for (auto& r : rules_) {
    if (!r.endpoint.empty() && r.endpoint != endpoint) continue;
    if (!r.method.empty() && r.method != method) continue;
    if (!r.bucket.empty() && r.bucket != bucket) continue;
    // A keyError rule's prefix picks keys inside a multi-delete, not the request.
    if (r.action != "keyError" && !r.key_prefix.empty() && !key.starts_with(r.key_prefix)) continue;
    bool all = true;
    // Each named parameter must be present; values are ignored, and an empty list passes.
    for (const auto& name : r.query) all = all && FindParam(params, name) != nullptr;
    if (!all) continue;
    ++r.matched;
    // With nth set, a rule fires only on exactly its nth match. Example: nth 3 lets requests 1 and
    // 2 pass, faults the third, and never fires again. Otherwise a limit of 0 means no limit. A
    // rule matched after an earlier one has already fired still counts the match, so its nth
    // chance can pass unused.
    bool fires = r.nth > 0 ? r.matched == r.nth : (r.limit == 0 || r.fired < r.limit);
    if (fires && !acting) {
      ++r.fired;
      acting = r;
    }
  }
  return acting;
}

}  // namespace emu
