// Presigned URLs for the peer tools of the benchmarks (curl, aria2c): one key per
// line on standard input, one URL per line on standard output, valid for a day.
//
// usage: rz_bench_presign ENDPOINT ACCESS_KEY SECRET_KEY BUCKET [METHOD, default PUT]
// ENDPOINT names the service by a host that also resolves with the bucket in
// front (localhost:PORT).
#include <cstdio>
#include <iostream>
#include <string>

#include "sdk/mox/api.h"
#include "sdk/mox/client.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s ENDPOINT ACCESS_KEY SECRET_KEY BUCKET [METHOD]\n", argv[0]);
    return 2;
  }
  auto made = rz::sdk::mox::NewClient(argv[2], argv[3], argv[1]);
  if (!made) {
    std::fprintf(stderr, "client: %s\n", made.error().text().c_str());
    return 1;
  }
  auto& zev = (*made)->Zev();
  const auto config = zev.Snapshot();
  const std::string method = argc == 6 ? argv[5] : "PUT";
  for (std::string key; std::getline(std::cin, key);) {
    auto url = rz::sdk::mox::api::GeneratePresignedUrl(config, *zev.Signer, argv[4], key, 86400, method, nullptr,
                                                       nullptr);
    if (!url) {
      std::fprintf(stderr, "presign %s: %s\n", key.c_str(), url.error().text().c_str());
      return 1;
    }
    std::cout << *url << '\n';
  }
  return 0;
}
