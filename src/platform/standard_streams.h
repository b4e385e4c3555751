// The standard streams as the program expects them on every system: bytes in
// and out unchanged (a line ends in "\n" alone, as the messages say, and a
// piped upload or download keeps every byte, on Windows too), and a console
// shows UTF-8 text as such.
#pragma once

namespace rz::platform {

// Call first thing in main, before anything is written.
void PrepareStandardStreams();

}  // namespace rz::platform
