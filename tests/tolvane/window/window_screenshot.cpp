/*
 * Captures a window by running ImageMagick's `import` on the X root window, cropped to the
 * window's screen rectangle, after the toolkit has repainted it; the child is spawned directly and
 * waited for, and only a normal exit with status 0 counts as saved.
 */
#include "window_screenshot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <wx/app.h>

#include <string>
#include <vector>

extern char** environ;

bool saveWindowScreenshot(wxWindow& window, const std::string& path) {
  window.Update();
  wxTheApp->ProcessIdle();
  const wxRect rect = window.GetScreenRect();
  // The crop geometry is WIDTHxHEIGHT+X+Y in screen coordinates, so a 640x480 window at (10, 20)
  // gives "640x480+10+20".
  const std::string geometry = std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                               "+" + std::to_string(rect.x) + "+" + std::to_string(rect.y);
  std::vector<std::string> args{"import", "-window", "root", "-crop", geometry, "+repage", path};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Spawned, not run through a shell: the path may hold any character.
  pid_t pid = 0;
  // Passing `environ` hands the child this process's environment, DISPLAY included, so `import`
  // reaches the same X server; a failed spawn returns false before any wait.
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
