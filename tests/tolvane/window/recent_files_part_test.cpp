// The window's recent-files part on a menu of its own: no frame, no firmware
// files, only the list, its file and the entries it builds.
#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/menu.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "recent_files_menu.h"

namespace fs = std::filesystem;

namespace {

// Each test starts with no list file and a menu holding only Open and Quit; the part puts its
// entries after Open and before Quit.
class RecentFilesPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing the folder first keeps an earlier run's list from being loaded; TearDown removes it
    // again.
    fs::remove_all(folder);
    menu.Append(wxID_ANY, "&Open");
    quit = menu.Append(wxID_ANY, "&Quit");
  }
  void TearDown() override { fs::remove_all(folder); }

  RecentFilesMenu part() {
    return RecentFilesMenu(owner, menu, *quit, listFile, [](wxCommandEvent&) {});
  }

  // Renders each item as "label | help" and a separator as "---", in menu order; an entry's label
  // is its numbered name and its help is the full path.
  std::vector<std::string> items() const {
    std::vector<std::string> texts;
    for (const wxMenuItem* item : menu.GetMenuItems()) {
      texts.push_back(item->IsSeparator() ? std::string("---")
                                          : (item->GetItemLabel() + " | " + item->GetHelp()).utf8_string());
    }
    return texts;
  }

  // Reads the list file as raw bytes so line ends compare exactly; a missing file gives an empty
  // string.
  std::string bytes() const {
    std::ifstream in(listFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  const std::string folder = testHomeDir() + "/recent-files-part";
  // In a folder not made yet: saving makes it.
  const std::string listFile = folder + "/sub/history.txt";
  wxEvtHandler owner;
  wxMenu menu;
  wxMenuItem* quit = nullptr;
};

// menuWith({}) is {"&Open | ", "&Quit | "}; any entries follow Open, with one separator between
// them and Quit.
std::vector<std::string> menuWith(const std::vector<std::string>& entries) {
  std::vector<std::string> texts{"&Open | "};
  texts.insert(texts.end(), entries.begin(), entries.end());
  if (!entries.empty()) texts.push_back("---");
  texts.push_back("&Quit | ");
  return texts;
}

TEST_F(RecentFilesPartTest, RememberKeepsFiveNewestSavesThemAndListsThemNewestFirstAboveQuit) {
  std::vector<std::string> clicked;
  {
    // The handler holds recent by reference and is only called inside this block, while recent is
    // alive.
    RecentFilesMenu recent(owner, menu, *quit, listFile, [&](wxCommandEvent& event) {
      clicked.push_back(recent.pathOf(event.GetId()).value_or("<none>").utf8_string());
    });
    EXPECT_TRUE(recent.load().empty()) << "no file yet";
    recent.rebuild();
    EXPECT_EQ(items(), menuWith({})) << "an empty list adds nothing, not even a separator";

    // Remembers /p/1.frm to /p/7.frm (even numbers .bin). Only 3 to 7 stay, and 4.bin then moves
    // last. files() and the file run oldest first, the menu newest first, and only the first entry
    // gets Ctrl+L.
    for (int i = 1; i <= 7; ++i) {
      recent.remember(wxString::Format("/p/%d.%s", i, i % 2 == 0 ? "bin" : "frm"));
    }
    recent.remember("/p/4.bin");  // again: moves to the newest place
    EXPECT_EQ(recent.files(), (std::vector<std::string>{"/p/3.frm", "/p/5.frm", "/p/6.bin", "/p/7.frm", "/p/4.bin"}));
    EXPECT_EQ(bytes(), "/p/3.frm\n/p/5.frm\n/p/6.bin\n/p/7.frm\n/p/4.bin\n");
    const std::vector<std::string> expected{"&1. 4.bin\tCtrl+L | /p/4.bin", "&2. 7.frm | /p/7.frm",
                                            "&3. 6.bin | /p/6.bin", "&4. 5.frm | /p/5.frm",
                                            "&5. 3.frm | /p/3.frm"};
    EXPECT_EQ(items(), menuWith(expected));
    EXPECT_EQ(recent.menuItems().size(), 6u) << "a separator and five entries";

    // A click on an entry reaches the owner's handler with that entry's path.
    wxCommandEvent event(wxEVT_MENU, menu.FindItemByPosition(2)->GetId());
    // Position 0 is Open and 1 the newest entry, so position 2 is 7.frm.
    EXPECT_TRUE(owner.ProcessEvent(event));
    EXPECT_EQ(clicked, std::vector<std::string>{"/p/7.frm"});
    EXPECT_EQ(recent.pathOf(quit->GetId()), std::nullopt) << "Quit is not an entry";

    // A rebuild replaces the entries it made; it never adds a second set.
    recent.rebuild();
    EXPECT_EQ(items(), menuWith(expected));
  }
}

TEST_F(RecentFilesPartTest, LoadReadsTheFileAnotherPartSaved) {
  fs::create_directories(fs::path(listFile).parent_path());
  std::ofstream(listFile, std::ios::binary) << "/p/1.bin\n/p/2.bin\n/p/3.bin\n/p/4.bin\n/p/5.frm\n/p/6.bin\n/p/7.frm\n";
  {
    RecentFilesMenu recent = part();
    EXPECT_EQ(recent.load().size(), 7u) << "every line is read; the list is trimmed when saved";
    recent.rebuild();
    // After rebuild, files() holds the five last lines, 3.bin to 7.frm, although load returned
    // seven.
    EXPECT_EQ(recent.files().size(), 5u);
    // The five placeholders only set the count: Open, five entries, a separator and Quit make
    // eight.
    EXPECT_EQ(items().size(), menuWith(std::vector<std::string>(5)).size());
    EXPECT_EQ(items()[1], "&1. 7.frm\tCtrl+L | /p/7.frm");
    EXPECT_EQ(items()[5], "&5. 3.bin | /p/3.bin");
    EXPECT_EQ(bytes(), "/p/1.bin\n/p/2.bin\n/p/3.bin\n/p/4.bin\n/p/5.frm\n/p/6.bin\n/p/7.frm\n")
        << "reading and showing never write";
    recent.save();
    // Saving writes only the five kept, oldest first, so 1.bin and 2.bin are gone.
    EXPECT_EQ(bytes(), "/p/3.bin\n/p/4.bin\n/p/5.frm\n/p/6.bin\n/p/7.frm\n");
  }
}

}  // namespace
