/*
 * Stores and serves the request log under one mutex. Add numbers each entry from a counter that
 * Clear never resets, and drops the oldest entry once there are more than kMaxEntries. ToJson
 * lists the entries oldest first, optionally of one endpoint.
 */
#include "request_log.h"

namespace emu {

void RequestLog::Add(LogEntry entry) {
  std::lock_guard lock(mu_);
  entries_.emplace_back(next_seq_++, std::move(entry));
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

void RequestLog::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

nlohmann::json RequestLog::ToJson(const std::string& endpoint) const {
  std::lock_guard lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [seq, e] : entries_) {
    if (!endpoint.empty() && e.endpoint != endpoint) continue;
    list.push_back({{"seq", seq},
                    {"endpoint", e.endpoint},
                    {"method", e.method},
                    {"path", e.path},
                    {"query", e.query},
                    {"status", e.status},
                    {"bytesIn", e.bytes_in},
                    {"bytesOut", e.bytes_out},
                    {"requestId", e.request_id},
                    {"range", e.range}});
  }
  return {{"entries", list}};
}

RequestStats& CurrentStats() {
  // Each serving thread has its own instance, which StartAnswer in the service resets at the start
  // of every answer.
  thread_local RequestStats stats;
  return stats;
}

}  // namespace emu
