/*
 * Builds a rirazo configuration folder for the regions the emulator serves. WriteConfigFolder
 * first checks the folder with CheckConfigFolder, then writes credentials and config through
 * WriteFileWhole, each via a temporary sibling renamed into place, and finally drops the endpoint
 * cache. ReachableHostPort turns each bound address into one a client can dial. Every failure
 * comes back as an rz::Error whose message starts with the flag name.
 */
#include "write_config.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace emu {

namespace fs = std::filesystem;

namespace {

rz::Error Bad(std::string text) { return rz::Error::Message(std::move(text)); }

// Written beside the target and renamed over it, so a reader never sees half a
// file and the credentials are never readable by others, not even briefly.
rz::Error WriteFileWhole(const fs::path& path, const std::string& content, bool ownerOnly) {
  // The temporary is the target's name plus ".writing", e.g. config.writing, in the same folder,
  // so the rename stays within one file system.
  fs::path temp = path;
  temp += ".writing";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Bad("--write-config: cannot create " + temp.string());
    std::error_code ec;
    if (ownerOnly) {
      // Replace sets exactly owner read and write, whatever the umask left on the new file.
      fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
      if (ec) return Bad("--write-config: cannot restrict " + temp.string() + ": " + ec.message());
    }
    out << content;
    // Closing before the check catches write errors that only surface when the stream flushes; the
    // partial temporary is then removed.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return Bad("--write-config: cannot write " + temp.string());
    }
  }
  std::error_code ec;
  // The rename replaces an existing target in one step, so the old file stays whole until the new
  // one is complete.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Bad("--write-config: cannot write " + path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

std::string ReachableHostPort(const std::string& host, int port) {
  std::string h = host;
  if (h == "0.0.0.0" || h.empty()) h = "127.0.0.1";
  if (h == "::") h = "::1";
  // Any colon marks an IPv6 literal, which needs brackets so the port separator stays unambiguous.
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

rz::Error CheckConfigFolder(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return Bad("--write-config: " + dir + " is not a folder");
  const fs::path config = fs::path(dir) / "config";
  const fs::path credentials = fs::path(dir) / "credentials";
  // With neither file present, or no folder yet, there is nothing to protect. Otherwise only the
  // first line of config decides, so a folder with credentials but no config is refused.
  if (!fs::exists(config, ec) && !fs::exists(credentials, ec)) return {};
  std::ifstream in(config);
  std::string first;
  if (!in || !std::getline(in, first) || !first.starts_with(kWrittenConfigMark)) {
    return Bad("--write-config: " + dir +
               " already holds a rirazo configuration not written by mox-emulator; name another folder");
  }
  return {};
}

rz::Error WriteConfigFolder(const std::string& dir, const std::vector<ServedRegion>& regions,
                            const std::string& ak, const std::string& sk) {
  if (regions.empty()) return Bad("--write-config: no region to write");
  if (rz::Error refused = CheckConfigFolder(dir)) return refused;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Bad("--write-config: cannot make " + dir + ": " + ec.message());
  // rirazo's own layout: every [Defaults] key, in its order.
  const std::string domain = ReachableHostPort(regions.front().host, regions.front().port);
  std::string config = std::string(kWrittenConfigMark) + "; rewritten at each start\n";
  config += "[Defaults]\nDomain = " + domain + "\nRegion = " + regions.front().name +
            "\nAutoSwitchDomain = yes\nBreakpointFileExpiration = \nHttps = no\nMultiUploadThreadNum = \n"
            "SyncProcessingNum = \nMultiUploadPartSize = \n\n";
  for (const auto& r : regions) {
    config += "[Domains \"" + r.name + "\"]\nEndpoint = " + ReachableHostPort(r.host, r.port) + "\n\n";
  }
  if (rz::Error err = WriteFileWhole(fs::path(dir) / "credentials", "[Defaults]\nAk = " + ak + "\nSk = " + sk + "\n\n",
                                     true)) {
    return err;
  }
  if (rz::Error err = WriteFileWhole(fs::path(dir) / "config", config, false)) return err;
  // Removing a cache file that is not there leaves ec clear; only a real failure stops here.
  fs::remove(fs::path(dir) / "bucket_endpoint_cache", ec);
  if (ec) return Bad("--write-config: cannot remove the stale bucket_endpoint_cache: " + ec.message());
  return {};
}

}  // namespace emu
