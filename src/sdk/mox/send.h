// Shared steps of the storage operations: send, turn a refusal into its
// service error, decode a JSON answer, read object metadata from headers.
#pragma once

#include "sdk/core/client.h"
#include "sdk/core/request.h"
#include "sdk/mox/json.h"
#include "sdk/mox/model.h"

namespace rz::sdk::mox::detail {

inline Result<core::ZevResponse> Send(core::Client& client, core::ZevRequest& request) {
  core::ZevResponse response;
  if (Error e = client.SendRequest(request, response)) return std::unexpected(e);
  if (response.IsFail()) return std::unexpected(*response.ServiceError());
  return response;
}

// Sends and closes the answer's body.
inline Error SendAndClose(core::Client& client, core::ZevRequest& request) {
  auto response = Send(client, request);
  if (!response) return response.error();
  response->CloseBody();
  return {};
}

template <class T>
Result<T> Decode(core::ZevResponse& response) {
  T out{};
  Error e = response.ParseJsonBody([&](const std::string& text) { return FromJson(text, out); });
  if (e) return std::unexpected(e);
  return out;
}

template <class T>
Result<T> SendForJson(core::Client& client, core::ZevRequest& request) {
  auto response = Send(client, request);
  if (!response) return std::unexpected(response.error());
  return Decode<T>(*response);
}

inline core::ZevRequest NewRequest(const char* method, std::string uri) {
  core::ZevRequest r;
  r.SetMethod(method);
  r.SetUri(std::move(uri));
  return r;
}

// Leading and trailing double quotes removed.
std::string TrimQuotes(const std::string& etag);
bool IsStorageClass(const std::string& value);
// Fills meta from the answer's headers; Crc32 only when with_crc.
void FillObjectMeta(const core::ZevResponse& response, ObjectMeta& meta, bool with_crc);

}  // namespace rz::sdk::mox::detail
