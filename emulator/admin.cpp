// The admin endpoint: fault rules, the request log, legacy marking of objects
// and seeding buckets and objects, as JSON over HTTP on a loopback address.
#include <cstdio>
#include <functional>
#include <map>

#include "call.h"
#include "errors.h"
#include "service.h"
#include "util/digest.h"

namespace emu {

namespace {

// Serialises the body as compact JSON. Invalid UTF-8 is replaced instead of raising an exception.
// The status defaults to 200.
void Reply(http::Response& res, const nlohmann::json& body, int status = 200) {
  res.status = status;
  res.SetContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// Service errors keep their own code, message and status. Any other error becomes a 400
// InvalidArgument carrying its text.
void ReplyError(http::Response& res, const rz::Error& err) {
  Reply(res, {{"code", err.IsService() ? err.code() : "InvalidArgument"}, {"message", err.IsService() ? err.message() : err.text()}},
        err.IsService() ? err.status() : 400);
}

// Always consumes the whole body. Once it would exceed 16 MiB (16777216 bytes), appending stops
// but reading continues, and the sticky flag records it. An incomplete body is reported before an
// oversized one. Parsing does not throw and reports bad JSON as MalformedJson.
rz::Result<nlohmann::json> Body(http::Request& req) {
  std::string text;
  bool too_large = false;
  bool ok = req.ReadBody([&](const char* data, size_t size) {
    too_large = too_large || text.size() + size > (16 << 20);
    if (!too_large) text.append(data, size);
    return true;
  });
  if (!ok) return std::unexpected(Refusal(400, "IncompleteBody", "The request body ended early"));
  if (too_large) return std::unexpected(Refusal(400, "EntityTooLarge", "The request body is too large"));
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected(MalformedJson("The body is not valid JSON"));
  return json;
}

using Route = std::function<void(http::Request&, http::Response&)>;

}  // namespace

http::Handler MakeAdminHandler(ServiceContext& ctx) {
  std::map<std::pair<std::string, std::string>, Route> routes;
  // Routes match on method and exact path. The dispatcher strips any query string before the
  // lookup.
  routes[{"GET", "/faults"}] = [&ctx](http::Request&, http::Response& res) { Reply(res, ctx.faults.ToJson()); };
  routes[{"POST", "/faults"}] = [&ctx](http::Request& req, http::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    std::vector<FaultRule> rules;
    // Accepts one rule object or an array of them by wrapping a single object. Every item is
    // converted before any is added, so one bad item leaves the fault rules unchanged.
    for (const auto& item : json->is_array() ? *json : nlohmann::json::array({*json})) {
      auto rule = FaultRuleFromJson(item);
      if (!rule) return ReplyError(res, rule.error());
      rules.push_back(*rule);
    }
    nlohmann::json ids = nlohmann::json::array();
    for (auto& r : rules) ids.push_back(ctx.faults.Add(r));
    // The reply mirrors the input: an array gets {"ids": [...]}, which is empty for an empty
    // array, and a single object gets {"id": n}.
    Reply(res, json->is_array() ? nlohmann::json{{"ids", ids}} : nlohmann::json{{"id", ids[0]}});
  };
  routes[{"DELETE", "/faults"}] = [&ctx](http::Request&, http::Response& res) {
    ctx.faults.Clear();
    Reply(res, nlohmann::json::object());
  };
  routes[{"GET", "/log"}] = [&ctx](http::Request& req, http::Response& res) {
    std::string_view target = req.target;
    size_t q = target.find('?');
    // The endpoint filter comes from the query string. A missing query, an unparsable query or a
    // missing parameter passes an empty string to ToJson.
    auto params = ParseQuery(q == std::string_view::npos ? "" : target.substr(q + 1));
    const std::string* endpoint = params ? FindParam(*params, "endpoint") : nullptr;
    Reply(res, ctx.log.ToJson(endpoint ? *endpoint : ""));
  };
  routes[{"DELETE", "/log"}] = [&ctx](http::Request&, http::Response& res) {
    ctx.log.Clear();
    Reply(res, nlohmann::json::object());
  };
  routes[{"POST", "/legacy"}] = [&ctx](http::Request& req, http::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    if (!json->is_object() || !(*json)["bucket"].is_string() || !(*json)["key"].is_string()) {
      return ReplyError(res, InvalidArgument("give \"bucket\" and \"key\""));
    }
    if (auto err = ctx.store.MarkLegacy((*json)["bucket"], (*json)["key"])) return ReplyError(res, err);
    Reply(res, nlohmann::json::object());
  };
  routes[{"POST", "/buckets"}] = [&ctx](http::Request& req, http::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    if (!json->is_object() || !(*json)["name"].is_string()) return ReplyError(res, InvalidArgument("give \"name\""));
    BucketMeta meta;
    meta.name = (*json)["name"];
    // Defaults are the first configured region, the first access key in map order (or empty when
    // there are none), and "private".
    meta.region = json->value("region", ctx.regions.front());
    meta.owner = json->value("owner", ctx.keys.empty() ? std::string() : ctx.keys.begin()->first);
    meta.canned_acl = json->value("acl", "private");
    // Checks run in a fixed order: name, then region, then canned ACL. Creation happens only when
    // all three pass.
    if (!IsValidBucketName(meta.name)) return ReplyError(res, Refusal(400, "InvalidBucketName", "invalid bucket name"));
    if (std::find(ctx.regions.begin(), ctx.regions.end(), meta.region) == ctx.regions.end()) {
      return ReplyError(res, InvalidArgument("unknown region " + meta.region));
    }
    if (meta.canned_acl != "private" && meta.canned_acl != "public-read" && meta.canned_acl != "public-read-write") {
      return ReplyError(res, InvalidArgument("unknown canned ACL " + meta.canned_acl));
    }
    if (auto err = ctx.store.CreateBucket(meta)) return ReplyError(res, err);
    Reply(res, {{"name", meta.name}, {"region", meta.region}, {"owner", meta.owner}, {"acl", meta.canned_acl}});
  };
  // Many objects at once, for benchmarks that need more than signed requests
  // can seed in reasonable time: prefix + zero-padded index, all alike.
  routes[{"POST", "/seed"}] = [&ctx](http::Request& req, http::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    if (!json->is_object() || !(*json)["bucket"].is_string()) return ReplyError(res, InvalidArgument("give \"bucket\""));
    const std::string bucket = (*json)["bucket"];
    const std::string prefix = json->value("prefix", "");
    const int64_t count = json->value("count", int64_t{0});
    const int64_t size = json->value("size", int64_t{0});
    const int width = json->value("width", 8);
    // A width of at most 19 keeps the formatted index plus its terminator inside the 24-byte
    // buffer below.
    if (count < 0 || count > 10'000'000 || size < 0 || size > (1 << 20) || width < 1 || width > 19) {
      return ReplyError(res, InvalidArgument("count 0..10000000, size 0..1048576, width 1..19"));
    }
    // The content, its hex MD5 ETag and its CRC32 are computed once and copied into every object's
    // metadata.
    const std::string content(static_cast<size_t>(size), 'x');
    ObjectMeta proto;
    proto.size = size;
    proto.etag = rz::digest::HexEncode(rz::digest::Md5Of(content));
    proto.crc32 = rz::digest::Crc32Bytes(content.data(), content.size());
    // Each object gets its own staging file, written and then committed. A failure returns the
    // error at once, and objects committed before it remain.
    for (int64_t i = 0; i < count; ++i) {
      char index[24];
      // For example, with width 8, prefix "k/" and i = 42, the key is "k/00000042". Indices with
      // more digits than the width simply grow longer.
      std::snprintf(index, sizeof index, "%0*lld", width, static_cast<long long>(i));
      auto staging = ctx.store.NewStaging();
      if (!staging) return ReplyError(res, staging.error());
      if (!staging->Append(content.data(), content.size())) {
        return ReplyError(res, Refusal(500, "InternalError", "cannot write " + staging->path()));
      }
      ObjectMeta meta = proto;
      meta.key = prefix + index;
      if (auto committed = ctx.store.CommitObject(bucket, std::move(meta), *staging); !committed) {
        return ReplyError(res, committed.error());
      }
    }
    Reply(res, {{"seeded", count}});
  };
  // The handler owns the route table by move but holds ctx by reference, so the context must
  // outlive the handler.
  return [&ctx, routes = std::move(routes)](http::Request& req, http::Response& res) {
    std::string path = req.target.substr(0, req.target.find('?'));
    auto route = routes.find({req.method, path});
    if (route == routes.end()) {
      // An unknown route still consumes and discards the body before the 404 reply.
      req.ReadBody([](const char*, size_t) { return true; });
      return Reply(res, {{"code", "NotFound"}, {"message", req.method + " " + path + " is not an admin request"}}, 404);
    }
    route->second(req, res);
  };
}

}  // namespace emu
