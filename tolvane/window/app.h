// The window program: its argument handling, start-up checks and the
// application object. The shipped entry (main.cpp) passes no hooks; a
// test-only entry, never installed, passes them.
#pragma once

namespace tolvane {

// Behaviour that only tests and benchmarks ask for.
struct AppHooks {
  // Run the Discover command once the window is shown.
  bool discoverAtStart = false;
  // At the first idle turn after the window is shown, write "Tolvane idle
  // after start-up" and quit through the ordinary path.
  bool exitWhenIdle = false;
};

// The line written, and status 1, when no display is there to open.
inline constexpr const char* NO_DISPLAY_LINE =
    "tolvane needs a graphical display; tolvane-cli does the same job from a terminal";

// Runs the program as `tolvane [FIRMWARE_FILE]` does; the exit status.
// `installDataDir`: where an installation keeps the resource images.
int runWindowProgram(int argc, char** argv, const char* installDataDir, AppHooks hooks = {});

}  // namespace tolvane
