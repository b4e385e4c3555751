#include "commands/run_context.h"

namespace rz::commands {

transfer::Environment RunContext::Transfers() const {
  transfer::Environment env;
  env.now = now;
  env.breakpointFolder = [config = config] { return config->MultiuploadFolder; };
  // Before a folder is loaded no setting is known.
  env.settings = [config = config]() -> std::shared_ptr<const conf::ServerConfigProviderInterface> {
    return config->ServerConfigProvider;
  };
  env.flushPeriod = flushPeriod;
  return env;
}

}  // namespace rz::commands
