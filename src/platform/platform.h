// What differs between operating systems, in one place: the path separator,
// the home folder, the names of this system and processor for the user agent, and
// how large long-lived buffers are backed.
// Everything else in the program stays portable by going through here.
#pragma once

#include <cstddef>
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

// Memory for a large buffer that is filled again and again: where the system
// allows, backed by huge pages, so that first filling it costs few page faults.
// Not initialised. Null when no memory is left. Free with FreeLargeBuffer(p, size).
char* AllocateLargeBuffer(size_t size);
void FreeLargeBuffer(char* buffer, size_t size);

// What the entry at path is, the final link itself rather than its target.
// Missing covers "no such entry" and a parent that is not a folder.
enum class EntryKind { Missing, Link, Folder, Other, Unreadable };
EntryKind EntryKindOf(const std::string& path);

}  // namespace rz::platform
