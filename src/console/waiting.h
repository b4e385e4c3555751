// The small rotating indicator shown while the program waits on something that
// prints nothing itself (the connectivity probe's network test and check).
#pragma once

#include <functional>
#include <string_view>

#include "util/channel.h"

namespace rz::console {

using ConsoleText = std::function<void(std::string_view text)>;

// Redraws "\r<text> /" and "\r<text> \" in turn, half a second each, until done
// delivers a value or is closed, then leaves "\r<text> " for the caller's next
// words. Returns within half a second of the value. write defaults to stdout.
void PrintWaiting(std::string_view text, util::Channel<bool>& done, const ConsoleText& write = {});

}  // namespace rz::console
