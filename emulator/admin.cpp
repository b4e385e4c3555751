// The admin endpoint: fault rules, the request log, legacy marking of objects
// and seeding buckets, as JSON over HTTP on a loopback address.
#include "call.h"
#include "errors.h"
#include "service.h"

namespace emu {

namespace {

void Reply(httplib::Response& res, const nlohmann::json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void ReplyError(httplib::Response& res, const rz::Error& err) {
  Reply(res, {{"code", err.IsService() ? err.code() : "InvalidArgument"}, {"message", err.IsService() ? err.message() : err.text()}},
        err.IsService() ? err.status() : 400);
}

rz::Result<nlohmann::json> Body(const httplib::Request& req) {
  auto json = nlohmann::json::parse(req.body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(MalformedJson("The body is not valid JSON"));
  return json;
}

}  // namespace

void InstallAdmin(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/faults", [&ctx](const httplib::Request&, httplib::Response& res) { Reply(res, ctx.faults.ToJson()); });
  server.Post("/faults", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    std::vector<FaultRule> rules;
    for (const auto& item : json->is_array() ? *json : nlohmann::json::array({*json})) {
      auto rule = FaultRuleFromJson(item);
      if (!rule) return ReplyError(res, rule.error());
      rules.push_back(*rule);
    }
    nlohmann::json ids = nlohmann::json::array();
    for (auto& r : rules) ids.push_back(ctx.faults.Add(r));
    Reply(res, json->is_array() ? nlohmann::json{{"ids", ids}} : nlohmann::json{{"id", ids[0]}});
  });
  server.Delete("/faults", [&ctx](const httplib::Request&, httplib::Response& res) {
    ctx.faults.Clear();
    Reply(res, nlohmann::json::object());
  });
  server.Get("/log", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Reply(res, ctx.log.ToJson(req.has_param("endpoint") ? req.get_param_value("endpoint") : ""));
  });
  server.Delete("/log", [&ctx](const httplib::Request&, httplib::Response& res) {
    ctx.log.Clear();
    Reply(res, nlohmann::json::object());
  });
  server.Post("/legacy", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    if (!json->is_object() || !(*json)["bucket"].is_string() || !(*json)["key"].is_string()) {
      return ReplyError(res, InvalidArgument("give \"bucket\" and \"key\""));
    }
    if (auto err = ctx.store.MarkLegacy((*json)["bucket"], (*json)["key"])) return ReplyError(res, err);
    Reply(res, nlohmann::json::object());
  });
  server.Post("/buckets", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto json = Body(req);
    if (!json) return ReplyError(res, json.error());
    if (!json->is_object() || !(*json)["name"].is_string()) return ReplyError(res, InvalidArgument("give \"name\""));
    BucketMeta meta;
    meta.name = (*json)["name"];
    meta.region = json->value("region", ctx.regions.front());
    meta.owner = json->value("owner", ctx.keys.empty() ? std::string() : ctx.keys.begin()->first);
    meta.canned_acl = json->value("acl", "private");
    if (!IsValidBucketName(meta.name)) return ReplyError(res, Refusal(400, "InvalidBucketName", "invalid bucket name"));
    if (std::find(ctx.regions.begin(), ctx.regions.end(), meta.region) == ctx.regions.end()) {
      return ReplyError(res, InvalidArgument("unknown region " + meta.region));
    }
    if (meta.canned_acl != "private" && meta.canned_acl != "public-read" && meta.canned_acl != "public-read-write") {
      return ReplyError(res, InvalidArgument("unknown canned ACL " + meta.canned_acl));
    }
    if (auto err = ctx.store.CreateBucket(meta)) return ReplyError(res, err);
    Reply(res, {{"name", meta.name}, {"region", meta.region}, {"owner", meta.owner}, {"acl", meta.canned_acl}});
  });
}

}  // namespace emu
