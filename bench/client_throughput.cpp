// Raw throughput of the service client beside the curl tool against the same
// service: one large PUT, one whole GET and a series of ranged GETs, each
// reported in MB/s and as the ratio client / curl.
//
// usage: rz_bench_client ENDPOINT ACCESS_KEY SECRET_KEY [SIZE_MIB=1024] [RANGE_MIB=64]
// ENDPOINT names the service by a host that also resolves with the bucket in
// front (localhost:PORT), since the curl side uses presigned URLs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/mox/api.h"
#include "sdk/mox/client.h"
#include "util/digest.h"

// The process environment, handed unchanged to every curl that RunCurl spawns.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using rz::sdk::mox::Client;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Takes args by value so it can put "curl" in front as argv[0] and hand out writable char pointers
// that stay valid until the spawn. It blocks until curl exits, so a timed call includes curl's
// process start. It returns curl's exit status, or -1 when the spawn fails or curl ends by a
// signal.
int RunCurl(std::vector<std::string> args) {
  args.insert(args.begin(), "curl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes mib copies of one random MiB block. The first byte of each copy is set to the low eight
// bits of its index, so neighbouring MiBs differ. A short write closes the file and returns false.
// A mib of 0 leaves an empty file.
bool WriteTestFile(const std::string& path, int64_t mib) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::string block = rz::digest::RandomBytes(1 << 20);
  for (int64_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(fd);
      return false;
    }
  }
  return ::close(fd) == 0;
}

// Reads and drops the whole body; the byte count.
int64_t Drain(rz::sdk::ReadCloser& body) {
  std::vector<char> buf(256 * 1024);
  int64_t total = 0;
  for (;;) {
    auto n = body.Read(buf.data(), buf.size());
    // A failed read (no value) ends the loop just like end of body, so callers notice errors only
    // by comparing the count with the size they expect.
    if (!n || *n == 0) break;
    total += static_cast<int64_t>(*n);
  }
  body.Close();
  return total;
}

// The URL is valid for 3600 seconds and is signed from the client's current configuration and
// signer, so curl reaches the same service with the same credentials.
std::string Presign(Client& client, const std::string& bucket, const std::string& key, const std::string& method) {
  return rz::sdk::mox::api::GeneratePresignedUrl(client.Zev().Snapshot(), *client.Zev().Signer, bucket, key, 3600, method, nullptr,
                                                 nullptr);
}

// Rates are in decimal MB per second. A ratio above 1 means the client was faster than curl.
void Report(const char* what, double mb, double client_s, double curl_s) {
  double client_rate = mb / client_s;
  double curl_rate = mb / curl_s;
  std::printf("%-14s client %9.1f MB/s   curl %9.1f MB/s   ratio %.2f\n", what, client_rate, curl_rate,
              client_rate / curl_rate);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ENDPOINT ACCESS_KEY SECRET_KEY [SIZE_MIB=1024] [RANGE_MIB=64]\n", argv[0]);
    return 2;
  }
  // atoll yields 0 for text that is not a number.
  const int64_t size_mib = argc > 4 ? std::atoll(argv[4]) : 1024;
  const int64_t range_mib = argc > 5 ? std::atoll(argv[5]) : 64;
  auto made = rz::sdk::mox::NewClient(argv[2], argv[3], argv[1]);
  if (!made) {
    std::fprintf(stderr, "client: %s\n", made.error().text().c_str());
    return 1;
  }
  Client& client = **made;
  // Four random bytes give eight hex characters, so separate runs use different buckets. The same
  // name also names the temporary file.
  const std::string bucket = "bench-" + rz::digest::HexEncode(rz::digest::RandomBytes(4));
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + bucket + ".bin";
  // Converts MiB to decimal MB, e.g. 1024 MiB becomes 1073.741824 MB.
  const double mb = static_cast<double>(size_mib) * 1048576.0 / 1e6;
  int failures = 0;
  // Records a failure but lets the run go on, so every phase is still timed and reported and the
  // exit status reflects it.
  auto fail = [&](const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    ++failures;
  };

  if (auto e = client.PutBucket(bucket); !e) {
    std::fprintf(stderr, "create bucket: %s\n", e.error().text().c_str());
    return 1;
  }
  if (!WriteTestFile(file, size_mib)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }

  auto start = Clock::now();
  if (auto etag = client.PutObjectFromFile(bucket, "client", file, nullptr); !etag) fail("client put", etag.error().text());
  double client_put = Seconds(start);
  start = Clock::now();
  // An empty "Expect:" header stops curl from sending Expect: 100-continue and waiting for it.
  // With -f, an HTTP error becomes a non-zero exit. The URL is presigned inside the timed span
  // here.
  if (RunCurl({"-sS", "-f", "-H", "Expect:", "-T", file, "-o", "/dev/null", Presign(client, bucket, "curl", "PUT")}) != 0) {
    fail("curl put", "curl failed");
  }
  double curl_put = Seconds(start);
  Report("PUT", mb, client_put, curl_put);

  start = Clock::now();
  if (auto got = client.GetObject(bucket, "client", nullptr, {}); got) {
    if (Drain(*got->Body) != size_mib * 1048576) fail("client get", "short body");
  } else {
    fail("client get", got.error().text());
  }
  double client_get = Seconds(start);
  // Signed once, outside the timing, and reused for the whole GET and every curl ranged GET. All
  // reads use the object the client uploaded.
  const std::string get_url = Presign(client, bucket, "client", "GET");
  start = Clock::now();
  if (RunCurl({"-sS", "-f", "-o", "/dev/null", get_url}) != 0) fail("curl get", "curl failed");
  double curl_get = Seconds(start);
  Report("GET", mb, client_get, curl_get);

  // Ranges are inclusive byte spans. For example, size 100 MiB with range 64 MiB gives two
  // requests, for MiB 0–63 and 64–99, because the last range is clamped to the total.
  const int64_t range = range_mib * 1048576;
  const int64_t total = size_mib * 1048576;
  start = Clock::now();
  for (int64_t first = 0; first < total; first += range) {
    int64_t last = std::min(first + range, total) - 1;
    auto got = client.GetObject(bucket, "client", nullptr, {first, last});
    if (!got) {
      fail("client ranged get", got.error().text());
      // Stops at the first failed request, and the time so far is still reported.
      break;
    }
    if (Drain(*got->Body) != last - first + 1) fail("client ranged get", "short range");
  }
  double client_ranged = Seconds(start);
  start = Clock::now();
  for (int64_t first = 0; first < total; first += range) {
    int64_t last = std::min(first + range, total) - 1;
    std::string r = std::to_string(first) + "-" + std::to_string(last);
    // Each range spawns a separate curl process, so curl's ranged time includes one process start
    // per range.
    if (RunCurl({"-sS", "-f", "-r", r, "-o", "/dev/null", get_url}) != 0) {
      fail("curl ranged get", "curl failed");
      break;
    }
  }
  double curl_ranged = Seconds(start);
  Report("ranged GET", mb, client_ranged, curl_ranged);

  // Cleanup results are ignored. Both uploaded keys are deleted before the bucket.
  client.DeleteMultipleObjectsFromKeyList(bucket, {"client", "curl"});
  client.DeleteBucket(bucket);
  ::unlink(file.c_str());
  return failures == 0 ? 0 : 1;
}
