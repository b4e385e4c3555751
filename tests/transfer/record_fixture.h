// A breakpoint record of one transfer, on disk in the fixture's folder.
#pragma once

#include <memory>
#include <string>

#include "transfer/breakpoint_record.h"
#include "transfer/transfer_fixture.h"

namespace rz::transfer::test {

struct Transfer {
  std::string srcBucket;
  std::string srcKey = "/data/big.iso";
  std::string dstBucket = "b";
  std::string dstKey = "dir/big.iso";
  std::string srcType = kTypeLocal;
  std::string dstType = kTypeMox;
  std::string md5 = "0123456789abcdef0123456789abcdef";
  int64_t size = 25 * MiB;
  int64_t mtime = 1600000000;
};

class RecordTest : public TransferFixture {
 protected:
  std::shared_ptr<MultiTaskContent> Init(const Transfer& t, bool restart = false, int64_t partSize = 10 * MiB,
                                         Error* error = nullptr) {
    auto record = std::make_shared<MultiTaskContent>(env);
    Error err = record->init(t.srcBucket, t.srcKey, t.dstBucket, t.dstKey, t.srcType, t.dstType, t.md5, t.size,
                             t.mtime, restart, partSize);
    if (error != nullptr) {
      *error = err;
    } else {
      EXPECT_FALSE(err) << err.text();
    }
    return record;
  }
  // A record on disk with the first and the last of three parts, written at the current time.
  std::shared_ptr<MultiTaskContent> Written(const Transfer& t, const std::string& uploadId = "upload-1") {
    auto record = Init(t);
    record->setUploadId(uploadId);
    EXPECT_FALSE(record->finishPart(1, "e1"));
    EXPECT_FALSE(record->finishPart(3, "e3"));
    EXPECT_FALSE(record->Flush());
    return record;
  }
  std::string PathOf(const Transfer& t) const {
    return RecordPath(t.srcKey, MoxLocation(t.dstBucket, t.dstKey));
  }
};

}  // namespace rz::transfer::test
