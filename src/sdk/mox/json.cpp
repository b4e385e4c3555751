/*
 * Converts the storage records to and from JSON text. Each record's keys are listed once, as a
 * Describe template made by RZ_JSON_FIELDS, and both directions walk that list: Writer visits it
 * to build an ordered_json, and Reader visits it to fill fields from a parsed json. ToJson builds
 * the tree through Writer::Value, recursing into lists and nested records, dumps it compactly and
 * then applies HtmlSafe. FromJson parses without exceptions and decodes through Decode and Reader;
 * a type mismatch throws JsonError, which it turns into an Error. Only the record types
 * instantiated at the end of the file can be linked.
 */
#include "sdk/mox/json.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <type_traits>

#include "sdk/http/uri.h"

namespace rz::sdk::mox {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Bit flags tested with "&". kOmitEmpty changes only writing, because Reader ignores its flags
// argument.
enum Flags { kPlain = 0, kOmitEmpty = 1 };

// A type of its own, so that FromJson catches only the type mismatches raised by Decode and lets
// any other exception pass.
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Each record lists its fields once; the reader and the writer walk the list.
#define RZ_JSON_FIELDS(Type, ...)                    \
  template <class V>                                 \
  void Describe(V& v, Type& r) {                     \
    __VA_ARGS__;                                     \
  }                                                  \
  template <class V>                                 \
  void Describe(V& v, const Type& r) {               \
    __VA_ARGS__;                                     \
  }                                                  \
  template <>                                        \
  struct IsRecord<Type> : std::true_type {};

// The macro above specializes this to true for each listed record. The record overloads of
// Writer::Value and Decode require it, which keeps plain strings, integers and lists out of those
// overloads.
template <class T>
struct IsRecord : std::false_type {};

// Each quoted key is the wire name for both reading and writing, so renaming one changes both
// directions. Order in the list is the key order of the written JSON.
RZ_JSON_FIELDS(OwnerType, v("id", r.Id); v("displayName", r.DisplayName))
RZ_JSON_FIELDS(BucketSummaryType, v("name", r.Name); v("location", r.Location); v("creationDate", r.CreationDate))
RZ_JSON_FIELDS(ListBucketsResult, v("owner", r.Owner); v("buckets", r.Buckets))
RZ_JSON_FIELDS(LocationType, v("locationConstraint", r.LocationConstraint))
RZ_JSON_FIELDS(StorageClassType, v("storageClass", r.StorageClass))
RZ_JSON_FIELDS(ObjectSummaryType, v("key", r.Key); v("lastModified", r.LastModified); v("eTag", r.ETag);
               v("size", r.Size); v("storageClass", r.StorageClass); v("owner", r.Owner))
RZ_JSON_FIELDS(PrefixType, v("prefix", r.Prefix))
RZ_JSON_FIELDS(ListObjectsResult, v("name", r.Name); v("prefix", r.Prefix); v("delimiter", r.Delimiter);
               v("marker", r.Marker); v("nextMarker", r.NextMarker, kOmitEmpty); v("maxKeys", r.MaxKeys);
               v("isTruncated", r.IsTruncated); v("contents", r.Contents); v("commonPrefixes", r.CommonPrefixes))
RZ_JSON_FIELDS(GranteeType, v("id", r.Id))
RZ_JSON_FIELDS(AclRefererType, v("stringLike", r.StringLike); v("stringEquals", r.StringEquals))
RZ_JSON_FIELDS(AclCondType, v("ipAddress", r.IpAddress); v("referer", r.Referer))
RZ_JSON_FIELDS(GrantType, v("grantee", r.Grantee); v("permission", r.Permission); v("resource", r.Resource, kOmitEmpty);
               v("notResource", r.NotResource, kOmitEmpty); v("condition", r.Condition))
RZ_JSON_FIELDS(AclOwnerType, v("id", r.Id))
RZ_JSON_FIELDS(GetBucketAclResult, v("accessControlList", r.AccessControlList); v("owner", r.Owner))
RZ_JSON_FIELDS(PutBucketAclArgs, v("accessControlList", r.AccessControlList))
RZ_JSON_FIELDS(PutBucketLoggingArgs, v("targetBucket", r.TargetBucket); v("targetPrefix", r.TargetPrefix))
RZ_JSON_FIELDS(GetBucketLoggingResult, v("status", r.Status); v("targetBucket", r.TargetBucket, kOmitEmpty);
               v("targetPrefix", r.TargetPrefix))
RZ_JSON_FIELDS(LifecycleConditionTimeType, v("dateGreaterThan", r.DateGreaterThan))
RZ_JSON_FIELDS(LifecycleConditionType, v("time", r.Time))
RZ_JSON_FIELDS(LifecycleActionType, v("name", r.Name); v("storageClass", r.StorageClass, kOmitEmpty))
RZ_JSON_FIELDS(LifecycleRuleType, v("id", r.Id); v("status", r.Status); v("resource", r.Resource);
               v("condition", r.Condition); v("action", r.Action))
RZ_JSON_FIELDS(GetBucketLifecycleResult, v("rule", r.Rule))
RZ_JSON_FIELDS(CopyObjectResult, v("lastModified", r.LastModified); v("eTag", r.ETag))
RZ_JSON_FIELDS(DeleteObjectArgs, v("key", r.Key))
RZ_JSON_FIELDS(DeleteMultipleObjectsArgs, v("objects", r.Objects))
RZ_JSON_FIELDS(DeleteObjectResult, v("key", r.Key); v("code", r.Code); v("message", r.Message))
RZ_JSON_FIELDS(DeleteMultipleObjectsResult, v("errors", r.Errors))
RZ_JSON_FIELDS(InitiateMultipartUploadResult, v("bucket", r.Bucket); v("key", r.Key); v("uploadId", r.UploadId))
RZ_JSON_FIELDS(UploadInfoType, v("partNumber", r.PartNumber); v("eTag", r.ETag))
RZ_JSON_FIELDS(CompleteMultipartUploadArgs, v("parts", r.Parts))
RZ_JSON_FIELDS(CompleteMultipartUploadResult, v("location", r.Location); v("bucket", r.Bucket); v("key", r.Key);
               v("eTag", r.ETag))

#undef RZ_JSON_FIELDS

// ---- writing

struct Writer {
  // The object being filled. A nested record gets its own Writer bound to a fresh object.
  ordered_json& out;

  static ordered_json Value(const std::string& s) { return s; }
  static ordered_json Value(int64_t n) { return n; }
  static ordered_json Value(bool b) { return b; }
  template <class T>
  static ordered_json Value(const List<T>& list) {
    // An absent list is written as null. A present but empty list is written as [], so the two
    // cases stay distinct in the output.
    if (!list) return nullptr;
    ordered_json array = ordered_json::array();
    for (const auto& item : *list) array.push_back(Value(item));
    return array;
  }
  template <class T>
    requires IsRecord<T>::value
  static ordered_json Value(const T& record) {
    // Each nested record becomes a separate JSON object, filled by walking that record's own field
    // list.
    ordered_json object = ordered_json::object();
    Writer w{object};
    Describe(w, record);
    return object;
  }

  template <class T>
  void operator()(const char* key, const T& field, int flags = kPlain) {
    // With kOmitEmpty, an empty string is skipped, and a list is skipped when absent or empty;
    // other field types ignore the flag. For example, a ListObjectsResult with NextMarker "" has
    // no "nextMarker" key at all.
    if (flags & kOmitEmpty) {
      if constexpr (std::is_same_v<T, std::string>) {
        if (field.empty()) return;
      } else if constexpr (requires { field.has_value(); }) {
        if (!field || field->empty()) return;
      }
    }
    // ordered_json keeps insertion order, so the keys come out in the order Describe lists them.
    out[key] = Value(field);
  }
};

// The escapes a browser-safe JSON writer uses; these bytes only ever occur
// inside strings, so replacing them in the finished text is exact.
std::string HtmlSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes that have just been replaced by one escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- reading

const json* Find(const json& object, std::string_view key) {
  // An exact key match wins. Only when there is none does the loop accept a key that differs in
  // case, and then the first one in the object's iteration order is used. For example, "NAME"
  // satisfies a lookup for "name".
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (http::EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

std::string TypeError(const json& value, const char* want) {
  // Produces messages such as "json: cannot unmarshal string into int64".
  return std::string("json: cannot unmarshal ") + value.type_name() + " into " + want;
}

void Decode(const json& value, std::string& out) {
  if (!value.is_string()) throw JsonError(TypeError(value, "string"));
  out = value.get<std::string>();
}
void Decode(const json& value, int64_t& out) {
  // Integers in either signed or unsigned form pass this check; a number such as 1.5 is refused.
  if (!value.is_number_integer()) throw JsonError(TypeError(value, "int64"));
  out = value.get<int64_t>();
}
void Decode(const json& value, bool& out) {
  if (!value.is_boolean()) throw JsonError(TypeError(value, "bool"));
  out = value.get<bool>();
}
template <class T>
  requires IsRecord<T>::value
void Decode(const json& value, T& out);
template <class T>
void Decode(const json& value, List<T>& out) {
  if (!value.is_array()) throw JsonError(TypeError(value, "array"));
  // Makes the list present even when the array is empty. A null item becomes a default-constructed
  // element instead of an error.
  out.emplace();
  for (const auto& item : value) {
    T element{};
    if (!item.is_null()) Decode(item, element);
    out->push_back(std::move(element));
  }
}

struct Reader {
  const json& object;
  template <class T>
  void operator()(const char* key, T& field, int = kPlain) {
    const json* value = Find(object, key);
    // A missing key or a null value leaves the field as the caller set it, so defaults already
    // held in the record survive.
    if (value == nullptr || value->is_null()) return;
    Decode(*value, field);
  }
};

template <class T>
  requires IsRecord<T>::value
void Decode(const json& value, T& out) {
  // A record must come from a JSON object; an array or a scalar in its place is a type error.
  if (!value.is_object()) throw JsonError(TypeError(value, "object"));
  Reader r{value};
  Describe(r, out);
}

}  // namespace

template <class T>
std::string ToJson(const T& record) {
  // The indent of -1 gives compact output with no spaces. With ensure_ascii set to false,
  // non-ASCII text is written raw, and the replace handler puts U+FFFD in place of invalid UTF-8
  // instead of throwing.
  return HtmlSafe(Writer::Value(record).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

template <class T>
Error FromJson(std::string_view text, T& record) {
  // Parsing with exceptions off returns a discarded value on malformed text, which the next line
  // checks for.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error::Message("json: invalid document");
  // A document that is just "null" counts as success and leaves the record untouched.
  if (doc.is_null()) return {};
  try {
    Decode(doc, record);
  } catch (const JsonError& e) {
    return Error::Message(e.what());
  }
  return {};
}

// Explicit instantiations. A record type missing from this list compiles against json.h but fails
// at link time.
#define RZ_JSON_INSTANTIATE(Type)                         \
  template std::string ToJson<Type>(const Type&);        \
  template Error FromJson<Type>(std::string_view, Type&);

RZ_JSON_INSTANTIATE(OwnerType)
RZ_JSON_INSTANTIATE(BucketSummaryType)
RZ_JSON_INSTANTIATE(ListBucketsResult)
RZ_JSON_INSTANTIATE(LocationType)
RZ_JSON_INSTANTIATE(StorageClassType)
RZ_JSON_INSTANTIATE(ObjectSummaryType)
RZ_JSON_INSTANTIATE(PrefixType)
RZ_JSON_INSTANTIATE(ListObjectsResult)
RZ_JSON_INSTANTIATE(GranteeType)
RZ_JSON_INSTANTIATE(AclRefererType)
RZ_JSON_INSTANTIATE(AclCondType)
RZ_JSON_INSTANTIATE(GrantType)
RZ_JSON_INSTANTIATE(AclOwnerType)
RZ_JSON_INSTANTIATE(GetBucketAclResult)
RZ_JSON_INSTANTIATE(PutBucketAclArgs)
RZ_JSON_INSTANTIATE(PutBucketLoggingArgs)
RZ_JSON_INSTANTIATE(GetBucketLoggingResult)
RZ_JSON_INSTANTIATE(LifecycleConditionTimeType)
RZ_JSON_INSTANTIATE(LifecycleConditionType)
RZ_JSON_INSTANTIATE(LifecycleActionType)
RZ_JSON_INSTANTIATE(LifecycleRuleType)
RZ_JSON_INSTANTIATE(GetBucketLifecycleResult)
RZ_JSON_INSTANTIATE(CopyObjectResult)
RZ_JSON_INSTANTIATE(DeleteObjectArgs)
RZ_JSON_INSTANTIATE(DeleteMultipleObjectsArgs)
RZ_JSON_INSTANTIATE(DeleteObjectResult)
RZ_JSON_INSTANTIATE(DeleteMultipleObjectsResult)
RZ_JSON_INSTANTIATE(InitiateMultipartUploadResult)
RZ_JSON_INSTANTIATE(UploadInfoType)
RZ_JSON_INSTANTIATE(CompleteMultipartUploadArgs)
RZ_JSON_INSTANTIATE(CompleteMultipartUploadResult)

}  // namespace rz::sdk::mox
