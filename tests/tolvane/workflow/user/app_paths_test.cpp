// Application home folder and per-user paths.
#include "app_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each case passes one path to withTrailingSlash: a path already ending in a slash, including the
// root "/", comes back unchanged, so the slash is never doubled, and a relative name gets one as
// well.
TEST(AppPathsTest, TrailingSlashIsAddedOnce) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/opt/tolvane", "/opt/tolvane/"},
               {"/opt/tolvane/", "/opt/tolvane/"},
               {"/", "/"},
               {"rel", "rel/"}};
  for (const auto& c : cases) EXPECT_EQ(tolvane::withTrailingSlash(c.in), c.out) << c.in;
}

// XDG_DATA_HOME counts only as an absolute path; anything else falls back to
// the folder below the home folder.
TEST(AppPathsTest, UserDataFolderFollowsXdgDataHome) {
  // Each case gives the home folder, the XDG_DATA_HOME value (nullptr for unset) and the folder
  // expected; a trailing slash on either input is not doubled in the result, and "~/data" is taken
  // as written and not expanded, so it falls back like any relative value.
  const struct {
    const char* home;
    const char* xdgDataHome;
    const char* dir;
  } cases[] = {{"/home/ada", nullptr, "/home/ada/.local/share/tolvane"},
               {"/home/ada/", nullptr, "/home/ada/.local/share/tolvane"},
               {"/", nullptr, "/.local/share/tolvane"},
               {"/home/ada", "/srv/data", "/srv/data/tolvane"},
               {"/home/ada", "/srv/data/", "/srv/data/tolvane"},
               {"/home/ada", "/", "/tolvane"},
               {"/home/ada", "", "/home/ada/.local/share/tolvane"},
               {"/home/ada", "data", "/home/ada/.local/share/tolvane"},
               {"/home/ada", "./data", "/home/ada/.local/share/tolvane"},
               {"/home/ada", "~/data", "/home/ada/.local/share/tolvane"}};
  for (const auto& c : cases) {
    EXPECT_EQ(tolvane::userDataDir(c.home, c.xdgDataHome), c.dir)
        << c.home << " with XDG_DATA_HOME " << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
  }
  // recentFilesPath joins "history.txt" onto the data folder it is given.
  EXPECT_EQ(tolvane::recentFilesPath("/home/ada/.local/share/tolvane"),
            "/home/ada/.local/share/tolvane/history.txt");
}

class AppHomeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins gtest's random seed and the current test's name, so each test gets a
    // folder of its own; remove_all before create_directories clears whatever already sits at that
    // name.
    root = fs::temp_directory_path() /
           ("tolvane-paths-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes a one-line script at root/relative, creating its parent folders first; the file is not
  // marked executable.
  fs::path makeExe(const fs::path& relative) {
    const fs::path exe = root / relative;
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    return exe;
  }

  fs::path root;
};

// Both the program's own folder and the configured install hold an images folder here, and the
// program's folder is the one expected.
TEST_F(AppHomeDirTest, BuildTreeUsesTheProgramsFolder) {
  const fs::path exe = makeExe("build/tolvane/tolvane");
  fs::create_directories(root / "build/tolvane/images");
  fs::create_directories(root / "prefix/share/tolvane/images");  // configured install
  EXPECT_EQ(tolvane::appHomeDir(exe, root / "prefix/share/tolvane"),
            (root / "build/tolvane").string());
}

TEST_F(AppHomeDirTest, InstalledProgramUsesShareTolvaneBesideBin) {
  const fs::path exe = makeExe("moved/bin/tolvane");
  fs::create_directories(root / "moved/share/tolvane/images");
  fs::create_directories(root / "prefix/share/tolvane/images");
  // Relative to the program first, so a moved installation finds its own files;
  // the result is normalised (no "..").
  EXPECT_EQ(tolvane::appHomeDir(exe, root / "prefix/share/tolvane"),
            (root / "moved/share/tolvane").string());
}

// First no images folder exists anywhere, so the program's folder is expected; once the configured
// folder gains images, it is chosen over the program's folder, which has none.
TEST_F(AppHomeDirTest, ConfiguredInstallFolderAndFallback) {
  const fs::path exe = makeExe("elsewhere/tolvane");
  EXPECT_EQ(tolvane::appHomeDir(exe, root / "prefix/share/tolvane"), (root / "elsewhere").string())
      << "no images anywhere: the program's folder";
  fs::create_directories(root / "prefix/share/tolvane/images");
  EXPECT_EQ(tolvane::appHomeDir(exe, root / "prefix/share/tolvane"),
            (root / "prefix/share/tolvane").string());
}

// The working folder is switched to root so that "run/tolvane" resolves there, and restored before
// the checks so later tests run in the original folder; the configured install folder is empty.
TEST_F(AppHomeDirTest, RelativeProgramPathGivesAnAbsoluteFolder) {
  makeExe("run/tolvane");
  fs::create_directories(root / "run/images");
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  const std::string home = tolvane::appHomeDir("run/tolvane", "");
  fs::current_path(cwd);
  EXPECT_EQ(home, (root / "run").string());
  EXPECT_TRUE(fs::path(home).is_absolute());
}

}  // namespace
