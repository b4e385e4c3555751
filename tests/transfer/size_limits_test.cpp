// Where one request ends and parts begin, one byte either side of each line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transfer/transfers.h"

namespace rz::transfer::test {
namespace {

struct LimitCase {
  const char* name;
  bool (*oneRequest)(int64_t);
  int64_t lastInOneRequest;  // the largest size that still goes in one request
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizeLimit, OneRequestUpToTheLineAndPartsBeyond) {
  const LimitCase& c = GetParam();
  EXPECT_TRUE(c.oneRequest(0));
  EXPECT_TRUE(c.oneRequest(c.lastInOneRequest));
  EXPECT_FALSE(c.oneRequest(c.lastInOneRequest + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeLimit,
    ::testing::Values(LimitCase{"UtilUploadFile", FileGoesUpInOneRequest, 33554432},
                      LimitCase{"UploadObject", HandedInFileGoesUpInOneRequest, 33554431},
                      LimitCase{"UtilCopyObject", ObjectIsCopiedInOneRequest, 104857600},
                      LimitCase{"CopyObject", HandedInObjectIsCopiedInOneRequest, 104857599},
                      LimitCase{"Download", ObjectComesDownInOneRequest, 104857599}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rz::transfer::test
