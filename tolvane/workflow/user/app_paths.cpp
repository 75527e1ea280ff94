/*
 * Works out where the program and its user's files live on Linux. The home directory comes from
 * HOME or the passwd entry, and the program's path from /proc/self/exe or argv0. The app home is
 * the first candidate directory that holds an "images" folder, and the user data directory follows
 * XDG_DATA_HOME when it is absolute.
 */
#include "app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvane {

std::string userHomeDir() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset.
  if (home != nullptr && *home != '\0') return home;
  const passwd* entry = getpwuid(getuid());
  // Returns an empty string when neither HOME nor the passwd entry gives a directory.
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string withTrailingSlash(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir;
  return dir + '/';
}

std::vector<fs::path> appHomeCandidates(const fs::path& exeFile, const fs::path& installDataDir) {
  const fs::path exeDir = fs::absolute(exeFile).parent_path();
  std::vector<fs::path> candidates{exeDir, exeDir / ".." / "share" / "tolvane"};
  if (!installDataDir.empty()) candidates.push_back(fs::absolute(installDataDir));
  return candidates;
}

std::string appHomeDir(const fs::path& exeFile, const fs::path& installDataDir) {
  const auto candidates = appHomeCandidates(exeFile, installDataDir);
  // Falls back to the executable's directory when no candidate has an images folder.
  fs::path home = candidates.front();
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::is_directory(dir / "images", ec)) {
      home = dir;
      break;
    }
  }
  std::string text = home.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

fs::path currentExecutable(const char* argv0) {
  std::error_code ec;
  // Errors are caught in ec, so a missing /proc falls back to argv0.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self;
  return fs::absolute(argv0 != nullptr ? fs::path(argv0) : fs::path("tolvane"));
}

std::string userDataDir(const std::string& homeDir, const char* xdgDataHome) {
  // A relative XDG_DATA_HOME is ignored, and "/x/" gives "/x/tolvane".
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return withTrailingSlash(xdgDataHome) + "tolvane";
  return withTrailingSlash(homeDir) + ".local/share/tolvane";
}

std::string userDataDir(const std::string& homeDir) {
  return userDataDir(homeDir, std::getenv("XDG_DATA_HOME"));
}

std::string recentFilesPath(const std::string& userDataDir) { return userDataDir + "/history.txt"; }

}  // namespace tolvane
