// mox mb --region for a region the settings give no endpoint of its own: the
// bucket is made wherever the Domain leads, so the run says so and names the
// section that would send it to the region asked for.
#include <gtest/gtest.h>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

TEST(MbRegion, WarnsWhenTheRegionHasNoEndpointOfItsOwn) {
  struct Case {
    const char* name;
    bool gzSection;
    bool autoSwitch;
    std::string region;
    std::string answer;
    bool warned;
    std::string madeIn;  // the emulator region that got the PUT
  };
  const Case cases[] = {
      {"own_section_auto_switch", true, true, "gz", "", false, "gz"},
      {"no_section_auto_switch", false, true, "gz", "", true, "bj"},
      {"no_section_auto_switch_off", false, false, "gz", "y\n", true, "bj"},
      {"own_section_auto_switch_off", true, false, "gz", "y\n", false, "bj"},
      {"configured_region", false, true, "bj", "", false, "bj"},
  };
  RirazoEnv env;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = env.confFolder() + "/config";
    std::string text = "[Defaults]\nDomain = " + env.emulator().HostPort("bj") +
                       "\nRegion = bj\nAutoSwitchDomain = " + (c.autoSwitch ? "yes" : "no") + "\nHttps = no\n";
    if (c.gzSection) text += "[Domains \"gz\"]\nEndpoint = " + env.emulator().HostPort("gz") + "\n";
    WriteFile(config, text);
    env.ClearLog();
    const std::string bucket = "newb" + std::to_string(++n);

    auto r = env.Run({"mox", "mb", "mox:/" + bucket, "-r", c.region}, c.answer);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const bool warned = r.err.find("Warning: region " + c.region + " has no endpoint of its own") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << r.err;
    if (c.warned) {
      EXPECT_NE(r.err.find("add to " + config + ":\n[Domains \"" + c.region + "\"]\nEndpoint = "), std::string::npos)
          << r.err;
    }
    auto puts = env.LogOf("PUT", "");
    std::string madeIn;
    for (const auto& e : puts) {
      if (e.path == "/" + bucket || e.path == "/" + bucket + "/") madeIn = e.endpoint;
    }
    EXPECT_EQ(madeIn, c.madeIn);
  }
}

}  // namespace
}  // namespace rz::test
