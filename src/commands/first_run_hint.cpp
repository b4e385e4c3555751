/*
 * Decides whether a failure gets the first-run hint. There is no hint when there is no error, for
 * a service answer or the program's own message, when no settings were loaded, or when the
 * settings name a default Domain or any [Domains] entry. The suggested command names the folder
 * only when it differs from the default one.
 */
#include "commands/first_run_hint.h"

#include <fmt/printf.h>

#include "conf/config.h"
#include "util/fs.h"

namespace rz::commands {

std::string noEndpointConfiguredHint(const Error& err, const conf::Folder& config) {
  // A service answer, or a refusal of the program's own, asked no host.
  if (!err || err.IsService() || err.kind() == Error::Kind::Message) return "";
  const auto& settings = config.serverConfigFileProvider;
  if (!settings) return "";
  const auto& cfg = settings->cfg();
  if (!cfg.Defaults.Domain.empty() || !cfg.Domains.empty()) return "";
  const std::string& folder = config.configFolder;
  auto defaultFolder = util::Abs("~/.go-zevcli");
  // If the default path cannot be made absolute, the folder is always named in the command.
  const std::string arg = defaultFolder && *defaultFolder == folder ? "" : " " + folder;
  return fmt::sprintf(
      "No service endpoint is configured in %s, so the built-in service host was asked. "
      "Run `rirazo -c%s` (or `rirazo --configure%s`) to set the Domain and the keys.\n",
      folder, arg, arg);
}

}  // namespace rz::commands
