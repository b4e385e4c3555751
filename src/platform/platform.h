// What differs between operating systems, in one place: the path separator,
// the home folder, and the names of this system and processor for the user agent.
// Everything else in the program stays portable by going through here.
#pragma once

#include <expected>
#include <string>

namespace rz::platform {

// The separator of local paths on this system ("/" here, "\\" on Windows).
const std::string& PathSeparator();

// The home folder of the user running the program: $HOME when it is set and
// not empty, else the user database's entry (as Unix tools do).
std::expected<std::string, std::string> HomeDir();

// The current folder.
std::expected<std::string, std::string> CurrentDir();

// Operating system and processor names as they appear in the user agent
// ("linux", "amd64"; "windows", "amd64" on the Windows build).
std::string OsName();
std::string ArchName();

}  // namespace rz::platform
