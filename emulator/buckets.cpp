// Bucket operations: create, head, delete, location, ACL, logging, lifecycle,
// storage class, and the listing of all buckets.
#include "call.h"
#include "errors.h"

namespace emu {

namespace {

// The access key serves as both the owner id and the display name, since the listing has no other
// identity to show.
nlohmann::json OwnerJson(const std::string& access_key) { return {{"id", access_key}, {"displayName", access_key}}; }

// Reads through ReadSmallBody and parses without exceptions. A read failure (early end, too large)
// passes through unchanged, and a parse failure becomes MalformedJSON. The result may be any JSON
// value, not only an object, so callers still check its shape.
rz::Result<nlohmann::json> ParseJsonBody(Call& call) {
  auto body = ReadSmallBody(call);
  if (!body) return std::unexpected(body.error());
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(MalformedJson("The request body is not valid JSON"));
  return json;
}

// Checks the shape of an accessControlList before it is stored verbatim. Each grant must be an
// object with a grantee array whose entries carry a string id, and a non-empty permission array of
// strings. An empty outer list and an empty grantee list both pass. Permission texts are not
// checked against a set, and the first failing grant decides the message.
rz::Error CheckGrants(const nlohmann::json& list) {
  if (!list.is_array()) return InvalidArgument("\"accessControlList\" must be a list of grants");
  for (const auto& grant : list) {
    if (!grant.is_object() || !grant.contains("grantee") || !grant["grantee"].is_array() ||
        !grant.contains("permission") || !grant["permission"].is_array() || grant["permission"].empty()) {
      return InvalidArgument("every grant needs a \"grantee\" list and a \"permission\" list");
    }
    for (const auto& g : grant["grantee"]) {
      if (!g.is_object() || !g.contains("id") || !g["id"].is_string()) {
        return InvalidArgument("every grantee needs an \"id\"");
      }
    }
    for (const auto& p : grant["permission"]) {
      if (!p.is_string()) return InvalidArgument("permissions are texts");
    }
  }
  return {};
}

// Stored grants, once set, replace the canned ACL entirely. Otherwise a list is built: the owner
// gets FULL_CONTROL, and "*" gets READ for public-read or READ and WRITE for public-read-write.
// Example: canned "public-read" with owner AK1 gives two grants, while "private" gives only the
// owner's grant.
nlohmann::json AclJson(const BucketMeta& b) {
  nlohmann::json list = nlohmann::json::array();
  if (b.acl_grants.is_array()) {
    list = b.acl_grants;
  } else {
    list.push_back({{"grantee", {{{"id", b.owner}}}}, {"permission", {"FULL_CONTROL"}}});
    if (b.canned_acl == "public-read") list.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ"}}});
    if (b.canned_acl == "public-read-write") {
      list.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ", "WRITE"}}});
    }
  }
  return {{"accessControlList", list}, {"owner", {{"id", b.owner}}}};
}

bool IsCannedAcl(const std::string& text) {
  return text == "private" || text == "public-read" || text == "public-read-write";
}

// The body is drained first so that every refusal below leaves the connection usable. The
// anonymous check comes before the name check, so an anonymous request with a bad name gets
// AccessDenied.
void CreateBucket(Call& call) {
  DrainBody(call);
  if (call.caller.anonymous) return Fail(call, AccessDenied("Anonymous users cannot create buckets"));
  if (!IsValidBucketName(call.bucket)) {
    return Fail(call, Refusal(400, "InvalidBucketName",
                              "Bucket names are 3 to 63 lower-case letters, digits and hyphens, starting and ending "
                              "with a letter or digit: " + call.bucket));
  }
  // The owner comes from the signed caller and the region from the endpoint that received the
  // request; Access later uses that region to decide which endpoint serves the bucket.
  BucketMeta meta;
  meta.name = call.bucket;
  meta.owner = call.caller.access_key;
  meta.region = call.region;
  // An unknown canned ACL refuses the creation before anything is stored; any error from the store
  // is answered unchanged.
  if (auto acl = call.Header("x-zev-acl")) {
    if (!IsCannedAcl(*acl)) return Fail(call, InvalidArgument("Unknown canned ACL " + *acl));
    meta.canned_acl = *acl;
  }
  if (auto err = call.store.CreateBucket(meta)) return Fail(call, err);
  // The client reports this as the region the bucket was made in.
  call.res.SetHeader("Location", call.region);
  SendEmpty(call);
}

// The body is read even when the header is present, so that giving both can be refused. Either
// form clears the other, so at most one is in effect: a canned ACL nulls acl_grants, and a grant
// list empties canned_acl.
void PutAcl(Call& call) {
  auto canned = call.Header("x-zev-acl");
  auto body = ReadSmallBody(call);
  if (!body) return Fail(call, body.error());
  if (canned && !body->empty()) {
    return Fail(call, InvalidArgument("A canned ACL and an ACL body cannot be given together"));
  }
  if (canned) {
    if (!IsCannedAcl(*canned)) return Fail(call, InvalidArgument("Unknown canned ACL " + *canned));
    auto err = call.store.UpdateBucket(call.bucket, [&](BucketMeta& b) {
      b.canned_acl = *canned;
      b.acl_grants = nullptr;
    });
    return err ? Fail(call, err) : SendEmpty(call);
  }
  // Neither form was given, so there is nothing to store.
  if (body->empty()) return Fail(call, InvalidArgument("Give a canned ACL in x-zev-acl or an ACL body"));
  auto json = nlohmann::json::parse(*body, nullptr, false);
  // Top-level arrays and scalars are refused together with text that does not parse.
  if (json.is_discarded() || !json.is_object()) return Fail(call, MalformedJson("The ACL body is not a JSON object"));
  if (!json.contains("accessControlList")) return Fail(call, InvalidArgument("\"accessControlList\" is missing"));
  if (auto err = CheckGrants(json["accessControlList"])) return Fail(call, err);
  auto err = call.store.UpdateBucket(call.bucket, [&](BucketMeta& b) {
    b.canned_acl = "";
    b.acl_grants = json["accessControlList"];
  });
  err ? Fail(call, err) : SendEmpty(call);
}

// The target must exist and be owned by the same caller, and a missing target and a foreign one
// get the same answer. targetPrefix is optional and defaults to empty.
void PutLogging(Call& call) {
  auto json = ParseJsonBody(call);
  if (!json) return Fail(call, json.error());
  // Indexing a missing field inserts null, which fails is_string, so an absent targetBucket and a
  // wrongly typed one get the same refusal.
  if (!json->is_object() || !(*json)["targetBucket"].is_string() || (*json)["targetBucket"].empty()) {
    return Fail(call, InvalidArgument("\"targetBucket\" is required"));
  }
  std::string target = (*json)["targetBucket"];
  std::string prefix = json->value("targetPrefix", "");
  auto target_meta = call.store.Bucket(target);
  if (!target_meta || target_meta->owner != call.caller.access_key) {
    return Fail(call, Refusal(400, "InvalidTargetBucketForLogging",
                              "The target bucket " + target + " does not exist or is not yours"));
  }
  // A stored logging block always has status enabled; the disabled state is represented by null,
  // which GET answers separately.
  auto err = call.store.UpdateBucket(call.bucket, [&](BucketMeta& b) {
    b.logging = {{"status", "enabled"}, {"targetBucket", target}, {"targetPrefix", prefix}};
  });
  err ? Fail(call, err) : SendEmpty(call);
}

// Each rule needs string id and status fields and an action object with a string name; status must
// be enabled or disabled. resource, if present, must be an array, but its elements are not
// checked. An optional storageClass inside action must pass IsStorageClass. Action names
// themselves are not checked against a set.
rz::Error CheckLifecycle(const nlohmann::json& json) {
  if (!json.is_object() || !json.contains("rule") || !json["rule"].is_array() || json["rule"].empty()) {
    return InvalidArgument("A lifecycle needs a non-empty \"rule\" list");
  }
  for (const auto& rule : json["rule"]) {
    if (!rule.is_object() || !rule.value("id", nlohmann::json()).is_string() ||
        !rule.value("status", nlohmann::json()).is_string() || !rule.contains("action") ||
        !rule["action"].is_object() || !rule["action"].value("name", nlohmann::json()).is_string()) {
      return InvalidArgument("Every rule needs an \"id\", a \"status\" and an \"action\" with a \"name\"");
    }
    std::string status = rule["status"];
    if (status != "enabled" && status != "disabled") {
      return InvalidArgument("A rule's status is enabled or disabled");
    }
    if (rule.contains("resource") && !rule["resource"].is_array()) {
      return InvalidArgument("\"resource\" is a list of texts");
    }
    std::string cls = rule["action"].value("storageClass", "");
    if (!cls.empty() && !IsStorageClass(cls)) return InvalidArgument("Unknown storage class " + cls);
  }
  return {};
}

// Only the rule list is kept, so any other top-level fields are dropped, and it replaces the
// previous lifecycle whole.
void PutLifecycle(Call& call) {
  auto json = ParseJsonBody(call);
  if (!json) return Fail(call, json.error());
  if (auto err = CheckLifecycle(*json)) return Fail(call, err);
  auto err = call.store.UpdateBucket(call.bucket, [&](BucketMeta& b) { b.lifecycle = {{"rule", (*json)["rule"]}}; });
  err ? Fail(call, err) : SendEmpty(call);
}

// A non-object body or a missing field yields "", which IsStorageClass rejects. Matching is
// case-sensitive: {"storageClass":"COLD"} is accepted, {"storageClass":"cold"} is refused.
void PutStorageClass(Call& call) {
  auto json = ParseJsonBody(call);
  if (!json) return Fail(call, json.error());
  std::string cls = json->is_object() ? json->value("storageClass", "") : "";
  if (!IsStorageClass(cls)) {
    return Fail(call, Refusal(400, "InvalidStorageClass", "The storage class \"" + cls + "\" is not valid"));
  }
  auto err = call.store.UpdateBucket(call.bucket, [&](BucketMeta& b) { b.storage_class = cls; });
  err ? Fail(call, err) : SendEmpty(call);
}

}  // namespace

// Only the caller's own buckets are listed, from every region, whichever endpoint answers. The
// order follows store.Buckets().
void HandleListBuckets(Call& call) {
  if (call.received.method != "GET") return Fail(call, Refusal(405, "MethodNotAllowed", "Use GET on /"));
  if (call.caller.anonymous) return Fail(call, AccessDenied("Anonymous users cannot list buckets"));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& b : call.store.Buckets()) {
    if (b.owner != call.caller.access_key) continue;
    list.push_back({{"name", b.name}, {"location", b.region}, {"creationDate", FormatIso8601(b.created)}});
  }
  SendJson(call, {{"owner", OwnerJson(call.caller.access_key)}, {"buckets", list}});
}

// The order of these checks matters. Creation, object listing and multi-delete are dispatched
// before any access check here and make their own. HEAD and location accept any region. Every
// other operation needs Need::Owner, and Allows never grants that, so ACL grants never open bucket
// configuration to anyone but the owner.
void HandleBucket(Call& call) {
  const std::string& m = call.received.method;
  // Only a PUT without query parameters creates; a PUT with ?acl or similar goes through the owner
  // check below.
  if (m == "PUT" && call.received.params.empty()) return CreateBucket(call);
  if (m == "GET" && !call.Has("location") && !call.Has("acl") && !call.Has("logging") && !call.Has("lifecycle") &&
      !call.Has("storageClass")) {
    return HandleListObjects(call);
  }
  if (m == "POST" && call.Has("delete")) return HandleMultiDelete(call);

  // Head and location work through any endpoint: that is how a client finds the bucket's region.
  if (m == "HEAD") {
    auto b = Access(call, Need::Read, true);
    return b ? SendEmpty(call) : Fail(call, b.error());
  }
  if (m == "GET" && call.Has("location")) {
    auto b = Access(call, Need::Read, true);
    return b ? SendJson(call, {{"locationConstraint", (*b)->region}}) : Fail(call, b.error());
  }

  // b is a snapshot taken before any update; the GET branches below answer from it.
  auto access = Access(call, Need::Owner);
  if (!access) return Fail(call, access.error());
  const auto& b = *access;
  // A DELETE carrying any query parameter does not delete the bucket; it falls through to the
  // sub-resource branches or to 405.
  if (m == "DELETE" && call.received.params.empty()) {
    auto err = call.store.DeleteBucket(call.bucket);
    return err ? Fail(call, err) : SendEmpty(call);
  }
  if (m == "PUT" && call.Has("acl")) return PutAcl(call);
  if (m == "GET" && call.Has("acl")) return SendJson(call, AclJson(*b));
  if (m == "PUT" && call.Has("logging")) return PutLogging(call);
  if (m == "GET" && call.Has("logging")) {
    // A null logging block (never set, or deleted) is answered as status disabled rather than as a
    // 404, unlike lifecycle below.
    return SendJson(call, b->logging.is_null() ? nlohmann::json{{"status", "disabled"}} : b->logging);
  }
  if (m == "DELETE" && call.Has("logging")) {
    auto err = call.store.UpdateBucket(call.bucket, [](BucketMeta& meta) { meta.logging = nullptr; });
    return err ? Fail(call, err) : SendEmpty(call);
  }
  if (m == "PUT" && call.Has("lifecycle")) return PutLifecycle(call);
  if (m == "GET" && call.Has("lifecycle")) {
    // A missing lifecycle is a 404 NoSuchLifecycleConfiguration, not an empty document.
    if (b->lifecycle.is_null()) {
      return Fail(call, Refusal(404, "NoSuchLifecycleConfiguration", "The bucket " + b->name + " has no lifecycle"));
    }
    return SendJson(call, b->lifecycle);
  }
  if (m == "DELETE" && call.Has("lifecycle")) {
    auto err = call.store.UpdateBucket(call.bucket, [](BucketMeta& meta) { meta.lifecycle = nullptr; });
    return err ? Fail(call, err) : SendEmpty(call);
  }
  if (m == "PUT" && call.Has("storageClass")) return PutStorageClass(call);
  if (m == "GET" && call.Has("storageClass")) return SendJson(call, {{"storageClass", b->storage_class}});
  // Reached by any method and parameter mix not matched above, after the owner check has passed.
  Fail(call, Refusal(405, "MethodNotAllowed", "The operation is not supported on a bucket"));
}

}  // namespace emu
