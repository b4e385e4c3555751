// The one HTTP exchange of the process. Every request from every thread goes
// through a single libcurl connection pool (HTTP/1.1 keep-alive, shared DNS
// cache) with fixed settings; Execute returns once the answer's headers are in
// and leaves the body on the live connection for the caller to pull and close.
#pragma once

#include "sdk/http/request.h"
#include "sdk/http/response.h"
#include "util/error.h"

namespace rz::sdk::http {

// Sends the request, streaming its body (if any) from request.Body() for
// request.Length() bytes. A failure without answer is an Error of kind
// Transport; the pool then drops its idle connections. A PUT or POST answered
// with status >= 400 drops them too. The per-request time-out and proxy apply
// to this exchange only.
Result<Response> Execute(const Request& request);

}  // namespace rz::sdk::http
