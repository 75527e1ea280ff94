// Where the program finds its resources and keeps its per-user files.
// Pure functions on paths and texts, so they are tested without a display.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

// `dir` with "/" appended unless it already ends in one.
std::string withTrailingSlash(const std::string& dir);

// The folders that may hold the resource folder `images`, in the order they
// are tried: the executable's own folder (a build tree or an unpacked copy),
// then `<exe folder>/../share/tolvane` (a relocated installation), then
// `installDataDir` (the folder the installation was configured for).
std::vector<std::filesystem::path> appHomeCandidates(const std::filesystem::path& exeFile,
                                                     const std::filesystem::path& installDataDir);

// The application home folder: the first candidate holding an `images`
// folder, as an absolute, normalised path without a trailing "/". When none
// does, the executable's folder.
std::string appHomeDir(const std::filesystem::path& exeFile,
                       const std::filesystem::path& installDataDir);

// The running program's file (from /proc/self/exe; `argv0` made absolute when
// that cannot be read).
std::filesystem::path currentExecutable(const char* argv0);

// The user's home folder as the bytes of $HOME (the password database when
// it is unset or empty), so a home whose name is not ASCII stays as it is.
std::string userHomeDir();

// Per-user data folder: "<xdgDataHome>/tolvane" when `xdgDataHome` is an
// absolute path (the XDG base directory rule: a relative one is ignored),
// otherwise "<home>/.local/share/tolvane", with exactly one "/" after the
// home folder. `xdgDataHome` may be null.
std::string userDataDir(const std::string& homeDir, const char* xdgDataHome);

// The same with $XDG_DATA_HOME of this process.
std::string userDataDir(const std::string& homeDir);

// The recent-file list inside the per-user data folder.
std::string recentFilesPath(const std::string& userDataDir);

}  // namespace tolvane
