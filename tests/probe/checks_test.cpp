// The upload and download checks over a fake probeSdk: validation codes,
// endpoint choice, object and local file names, and how a transfer's outcome
// becomes a code, an error, a response and a detail.
#include "probe/checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/process.h"

namespace rz::probe {
namespace {

using rz::test::ReadFile;
using rz::test::TempDir;
using rz::test::WriteFile;

// The shape of a generated name: "probe", fourteen digits, one to three more digits, then ".temp".
// Matches are replaced by RANDOM, so calls that carry a generated name can be compared with the
// tables.
const std::regex kRandomName(R"(probe\d{14}\d{1,3}\.temp)");

// The n-th blank-separated word of a recorded call.
std::string Word(const std::string& call, size_t n) {
  std::istringstream in(call);
  std::string w;
  // Reading n + 1 words leaves the n-th one, counted from zero, in w. For "putObjectFromFile b
  // dir/a.txt ./a.txt", n = 2 gives dir/a.txt.
  for (size_t i = 0; i <= n; ++i) in >> w;
  return w;
}

// Records each call; downloads write `content` to the local file.
class FakeSdk : public probeSdk {
 public:
  sdkAnswer getObject(const std::string& bucket, const std::string& object, const std::string& localFile) override {
    calls.push_back("getObject " + bucket + " " + object + " " + localFile);
    return Download(localFile);
  }
  sdkAnswer getObjectFromUrl(const std::string& url, const std::string& localFile) override {
    calls.push_back("getObjectFromUrl " + url + " " + localFile);
    return Download(localFile);
  }
  // Returns firstObject through objectName unless listFailure is set; in that case objectName is
  // left untouched and only the error comes back.
  sdkAnswer getOneObjectFromBucket(const std::string& bucket, std::string& objectName) override {
    calls.push_back("getOneObjectFromBucket " + bucket);
    if (listFailure) return {std::nullopt, *listFailure};
    objectName = firstObject;
    return {serviceResp{200, "list", ""}, {}};
  }
  sdkAnswer putObjectFromFile(const std::string& bucket, const std::string& object,
                              const std::string& filePath) override {
    calls.push_back("putObjectFromFile " + bucket + " " + object + " " + filePath);
    return answer;
  }
  sdkAnswer putObjectFromString(const std::string& bucket, const std::string& object,
                                const std::string& content) override {
    // Records the content's length instead of its bytes, so the generated upload shows as 1048576.
    calls.push_back("putObjectFromString " + bucket + " " + object + " " + std::to_string(content.size()));
    return answer;
  }

  // Both download calls end here. The content is written only when the set answer carries no
  // error, so a failing answer leaves no local file.
  sdkAnswer Download(const std::string& localFile) {
    if (!answer.err) WriteFile(localFile, content);
    return answer;
  }

  // The answer every transfer call returns. It defaults to status 200 and request id "req" with no
  // error, and tests replace it to make a transfer fail.
  sdkAnswer answer{serviceResp{200, "req", "dbg"}, {}};
  std::string content = "downloaded";
  std::string firstObject = "dir/first.txt";
  std::optional<Error> listFailure;
  std::vector<std::string> calls;
};

// Runs each case in its own folder, the check's relative paths inside it.
class InTempFolder : public ::testing::Test {
 protected:
  // The destructor body runs before dir_ is destroyed, so the process has already left the folder
  // when it is removed. Files the check writes by relative name land in dir_ and go with it.
  InTempFolder() : saved_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InTempFolder() override { std::filesystem::current_path(saved_); }
  TempDir dir_;
  std::filesystem::path saved_;
};

// Fills the request fields that the tests vary. An empty endpoint means none was given.
UploadCheckRes Upload(std::string bucket, std::string object, std::string local, std::string endpoint = "") {
  UploadCheckRes r;
  r.BucketName = std::move(bucket);
  r.ObjectName = std::move(object);
  r.LocalPath = std::move(local);
  r.Endpoint = std::move(endpoint);
  return r;
}

DownloadCheckRes Download(std::string url, std::string bucket, std::string object, std::string local,
                          std::string endpoint = "") {
  DownloadCheckRes r;
  r.FileUrl = std::move(url);
  r.BucketName = std::move(bucket);
  r.ObjectName = std::move(object);
  r.LocalPath = std::move(local);
  r.Endpoint = std::move(endpoint);
  return r;
}

TEST(Checks, RequestsOfTheOtherKindAreRefused) {
  UploadCheck upload;
  DownloadCheck download;
  EXPECT_EQ(upload.requestInit(DownloadCheckRes{}), "ProbeInitRequestFailed");
  EXPECT_EQ(download.requestInit(UploadCheckRes{}), "ProbeInitRequestFailed");
  EXPECT_EQ(upload.requestInit(UploadCheckRes{}), "CheckSuccess");
  EXPECT_EQ(upload.getCheckType(), "上传");
  EXPECT_EQ(download.getCheckType(), "下载");
}

TEST(Checks, ValidationCodes) {
  struct Case {
    const char* name;
    std::optional<UploadCheckRes> upload;
    std::optional<DownloadCheckRes> download;
    std::string code;
  };
  const std::string url = "http://127.0.0.1/b/k";
  // An upload needs only a bucket. For a download, a URL excludes a bucket, an object and an
  // endpoint, checked in that order: url_bucket_object has both a bucket and an object but reports
  // the bucket. An object with neither a bucket nor a URL reports the missing bucket, and a URL
  // with a non-numeric port is invalid.
  for (const auto& c : std::vector<Case>{
           {"upload_ok", Upload("b", "", ""), {}, "CheckSuccess"},
           {"upload_no_bucket", Upload("", "o", "f"), {}, "ClientArgsNoBucket"},
           {"url_alone", {}, Download(url, "", "", "./t"), "CheckSuccess"},
           {"bucket_alone", {}, Download("", "b", "", ""), "CheckSuccess"},
           // The first conflict found wins.
           {"url_bucket_object", {}, Download(url, "b", "o", ""), "ClientArgsBothUrlBucketExist"},
           {"url_object_endpoint", {}, Download(url, "", "o", "", "e"), "ClientArgsBothUrlObjectExist"},
           {"url_endpoint", {}, Download(url, "", "", "", "e"), "ClientArgsBothUrlEndpointExist"},
           {"nothing", {}, Download("", "", "o", ""), "ClientArgsNoBucketOrUrl"},
           {"bad_url", {}, Download("http://h:x/", "", "", ""), "ClientProbeUrlIsInvalid"},
       }) {
    if (c.upload) {
      UploadCheck check;
      // requestInit accepts any request of the matching type, even ones that requestCheck then
      // refuses.
      ASSERT_EQ(check.requestInit(*c.upload), "CheckSuccess");
      EXPECT_EQ(check.requestCheck(), c.code) << c.name;
    } else {
      DownloadCheck check;
      ASSERT_EQ(check.requestInit(*c.download), "CheckSuccess");
      EXPECT_EQ(check.requestCheck(), c.code) << c.name;
    }
  }
}

TEST(Checks, EndpointChoice) {
  int lookups = 0;
  // Stands in for the bucket-location lookup and always refuses. The count shows which endpoint
  // choices reach it.
  service::BucketLocationFunc refuse = [&](const std::string&) -> Result<std::string> {
    ++lookups;
    return std::unexpected(Error::Service("AccessDenied", "no", "r", 403));
  };

  UploadCheck given;
  given.requestInit(Upload("b", "", "", "h:1"));
  // An endpoint given in the request is used as it is, with no lookup.
  auto choice = given.getEndpoint(conf::Folder{}, refuse);
  EXPECT_EQ(choice.code, "CheckSuccess");
  EXPECT_EQ(choice.endpoint, "h:1");

  UploadCheck lookedUp;
  lookedUp.requestInit(Upload("b-not-cached", "", ""));
  // With an empty conf::Folder the bucket is looked up. The refusal becomes
  // ClientGetEndpointOfBucketFailed, and the service's own code is kept in err.
  choice = lookedUp.getEndpoint(conf::Folder{}, refuse);
  EXPECT_EQ(choice.code, "ClientGetEndpointOfBucketFailed");
  EXPECT_EQ(choice.err.code(), "AccessDenied");
  EXPECT_EQ(lookups, 1);

  DownloadCheck byUrl;
  byUrl.requestInit(Download("http://10.0.0.1:9000/b/k", "", "", ""));
  choice = byUrl.getEndpoint(conf::Folder{}, refuse);
  EXPECT_EQ(choice.code, "CheckSuccess");
  EXPECT_EQ(choice.endpoint, "10.0.0.1");

  DownloadCheck hostless;
  hostless.requestInit(Download("b/k", "", "", ""));
  choice = hostless.getEndpoint(conf::Folder{}, refuse);
  EXPECT_EQ(choice.code, "ClientProbeUrlIsInvalid");
  EXPECT_EQ(choice.err.text(), "can't get host name of b/k, url must start with http:// or https://");

  DownloadCheck byBucket;
  byBucket.requestInit(Download("", "b-not-cached", "", ""));
  EXPECT_EQ(byBucket.getEndpoint(conf::Folder{}, refuse).code, "ClientGetEndpointOfBucketFailed");

  DownloadCheck nothing;
  nothing.requestInit(Download("", "", "", ""));
  choice = nothing.getEndpoint(conf::Folder{}, refuse);
  EXPECT_EQ(choice.code, "ClientArgsNoBucketOrUrl");
  EXPECT_EQ(choice.err.text(), "bucketName is empty");
  // Only the two bucket cases reached the lookup; the given-endpoint, URL and empty cases never
  // did.
  EXPECT_EQ(lookups, 2);
}

TEST_F(InTempFolder, UploadNamesTheObject) {
  WriteFile("a.txt", "hello");
  struct Case {
    std::string object, local;
    std::string call;  // the transfer the check made; "RANDOM" stands for a generated name
  };
  // An object ending in "/" is a prefix that takes the local file's name, with its leading "./"
  // dropped. An empty object takes the local name as it is. Without a local file, a 1048576-byte
  // string is uploaded under a generated name, and any prefix is kept.
  for (const auto& c : std::vector<Case>{
           {"given/name", "a.txt", "putObjectFromFile b given/name a.txt"},
           {"dir/", "./a.txt", "putObjectFromFile b dir/a.txt ./a.txt"},
           {"", "a.txt", "putObjectFromFile b a.txt a.txt"},
           {"", "", "putObjectFromString b RANDOM 1048576"},
           {"dir/", "", "putObjectFromString b dir/RANDOM 1048576"},
       }) {
    FakeSdk sdk;
    UploadCheck check;
    check.requestInit(Upload("b", c.object, c.local));
    auto outcome = check.checkImpl(sdk);
    ASSERT_EQ(sdk.calls.size(), 1u);
    // Generated names differ on each run, so they are replaced before the comparison.
    const std::string call = std::regex_replace(sdk.calls[0], kRandomName, "RANDOM");
    EXPECT_EQ(call, c.call);
    EXPECT_EQ(outcome.code, "CheckSuccess");
    ASSERT_TRUE(outcome.detail);
    // The detail's size is the number of bytes sent: 5 for "hello", or 1048576 for the generated
    // string.
    EXPECT_EQ(outcome.detail->objectSize, c.local.empty() ? 1048576 : 5);
    // The detail names the object as it was sent, which is the third word of the recorded call.
    EXPECT_EQ(outcome.detail->objectName, Word(sdk.calls[0], 2));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->requestId, "req");
  }
}

TEST_F(InTempFolder, UploadFailures) {
  std::filesystem::create_directory("folder");
  // A missing path and a folder both fail before any transfer call is made.
  for (const std::string local : {"missing.txt", "folder"}) {
    FakeSdk sdk;
    UploadCheck check;
    check.requestInit(Upload("b", "", local));
    auto outcome = check.checkImpl(sdk);
    EXPECT_EQ(outcome.code, "ClientLocalFileNotExist") << local;
    EXPECT_TRUE(sdk.calls.empty());
  }

  // A service refusal keeps its own code and response; other errors are the client's.
  FakeSdk refused;
  refused.answer = {serviceResp{403, "r", "d"}, Error::Service("AccessDenied", "no", "r", 403)};
  UploadCheck check;
  check.requestInit(Upload("b", "k", ""));
  auto outcome = check.checkImpl(refused);
  EXPECT_EQ(outcome.code, "AccessDenied");
  EXPECT_EQ(outcome.err.code(), "AccessDenied");
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->status, 403);
  EXPECT_FALSE(outcome.detail);

  FakeSdk broken;
  broken.answer = {std::nullopt, Error::Client("execute http request failed! Retried 0 times, error: x")};
  // The same check runs again with another fake; only the SDK's answer differs.
  outcome = check.checkImpl(broken);
  EXPECT_EQ(outcome.code, "CleintZevError");
  EXPECT_FALSE(outcome.response);
}

TEST_F(InTempFolder, DownloadChoosesTheLocalFile) {
  std::filesystem::create_directory("existing");
  struct Case {
    const char* name;
    DownloadCheckRes request;
    std::string call;  // "RANDOM" stands for a generated name
    std::string file;  // where the bytes end up
  };
  // Without a local path, the last element of the object goes into the current folder. An existing
  // folder, or a path ending in "/", receives that name, and any other path is the file itself. An
  // empty object takes the bucket's first listed object. A URL names the file by its last path
  // element with the query dropped. A key or URL with no usable last element gets a generated
  // name.
  for (const auto& c : std::vector<Case>{
           {"object_into_current_folder", Download("", "b", "dir/k.txt", ""), "getObject b dir/k.txt k.txt", "k.txt"},
           {"object_into_existing_folder", Download("", "b", "dir/k.txt", "existing"),
            "getObject b dir/k.txt existing/k.txt", "existing/k.txt"},
           {"object_into_new_folder", Download("", "b", "k.txt", "made/"), "getObject b k.txt made/k.txt",
            "made/k.txt"},
           {"object_to_a_path", Download("", "b", "k.txt", "deep/er/name.bin"),
            "getObject b k.txt deep/er/name.bin", "deep/er/name.bin"},
           {"first_object", Download("", "b", "", ""), "getObject b dir/first.txt first.txt", "first.txt"},
           // A key whose last element is no file name cannot lead out of the folder.
           {"dot_dot_key", Download("", "b", "a/..", "existing"), "getObject b a/.. existing/RANDOM", ""},
           {"url_names_the_file", Download("http://h/b/x/u.txt?q=1", "", "", ""),
            "getObjectFromUrl http://h/b/x/u.txt?q=1 u.txt", "u.txt"},
           {"url_to_a_path", Download("http://h/b/u.txt", "", "", "mine.txt"),
            "getObjectFromUrl http://h/b/u.txt mine.txt", "mine.txt"},
           {"url_without_path", Download("http://h", "", "", ""), "getObjectFromUrl http://h RANDOM", ""},
       }) {
    FakeSdk sdk;
    DownloadCheck check;
    check.requestInit(c.request);
    auto outcome = check.checkImpl(sdk);
    EXPECT_EQ(outcome.code, "CheckSuccess") << c.name << outcome.err.text();
    ASSERT_FALSE(sdk.calls.empty()) << c.name;
    // In the first-object case a listing comes before the download, so the download is always the
    // last call.
    EXPECT_EQ(std::regex_replace(sdk.calls.back(), kRandomName, "RANDOM"), c.call) << c.name;
    ASSERT_TRUE(outcome.detail) << c.name;
    // Cases with a generated name leave file empty because that name is not known ahead; only the
    // size is checked for them.
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(c.file), "downloaded") << c.name;
      EXPECT_EQ(outcome.detail->objectName, c.file) << c.name;
    }
    // Ten bytes, the length of the fake's "downloaded".
    EXPECT_EQ(outcome.detail->objectSize, 10) << c.name;
  }
}

TEST_F(InTempFolder, DownloadFailures) {
  // The listing's failure ends the download.
  FakeSdk unlisted;
  unlisted.listFailure = Error::Service("ServerReturnEmptyObjectList", "Mox return a empty object list", "r", 200);
  DownloadCheck check;
  check.requestInit(Download("", "b", "", ""));
  auto outcome = check.checkImpl(unlisted);
  // The listing's own error code becomes the outcome's code.
  EXPECT_EQ(outcome.code, "ServerReturnEmptyObjectList");
  EXPECT_EQ(unlisted.calls, std::vector<std::string>{"getOneObjectFromBucket b"});

  // A file where the folder should be.
  WriteFile("blocker", "x");
  FakeSdk sdk;
  DownloadCheck blocked;
  // "blocker/" asks for a folder where a file stands. The check fails with the client code before
  // any transfer, and there is no detail.
  blocked.requestInit(Download("", "b", "k", "blocker/"));
  outcome = blocked.checkImpl(sdk);
  EXPECT_EQ(outcome.code, "CleintZevError");
  EXPECT_TRUE(sdk.calls.empty());
  EXPECT_FALSE(outcome.detail);
}

TEST(Names, RandomFileNameAndLocalNames) {
  EXPECT_TRUE(std::regex_match(generateRandomFileName(), kRandomName));
  EXPECT_EQ(localNameOf("dir/k.txt"), "k.txt");
  // localNameOf keeps the last element that names a file and ignores a trailing slash, so "dir/"
  // gives dir. Names that are empty, dot entries or only slashes get a generated name instead.
  EXPECT_EQ(localNameOf("dir/"), "dir");
  for (const std::string bad : {"", ".", "..", "/", "a/..", "//"}) {
    EXPECT_TRUE(std::regex_match(localNameOf(bad), kRandomName)) << bad;
  }
}

}  // namespace
}  // namespace rz::probe
