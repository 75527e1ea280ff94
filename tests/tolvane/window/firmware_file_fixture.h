// Window tests around the firmware file and the recent-file list. Each
// test starts without a per-user data folder, so no recent-file list carries over
// from an earlier test of the same process.
#pragma once

#include <wx/filedlg.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.h"

class FirmwareFileTest : public WindowTest {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(dataDir());
    WindowTest::SetUp();
  }

  static std::string dataDir() { return testHomeDir() + "/.local/share/tolvane"; }
  static std::string listPath() { return dataDir() + "/history.txt"; }

  // The list's file's bytes, or "<none>" when there is no file.
  static std::string listBytes() {
    if (!std::filesystem::exists(listPath())) return "<none>";
    std::ifstream in(listPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void writeList(const std::string& bytes) {
    std::filesystem::create_directories(dataDir());
    std::ofstream(listPath(), std::ios::binary) << bytes;
  }

  // The File menu, one text per item: "---" for a separator, else the label
  // and, after " | ", the help string.
  std::vector<std::string> fileMenu() const {
    std::vector<std::string> items;
    for (const wxMenuItem* item : frame->fileMenu->GetMenuItems()) {
      items.push_back(item->IsSeparator()
                          ? std::string("---")
                          : (item->GetItemLabel() + " | " + item->GetHelp()).utf8_string());
    }
    return items;
  }

  // The File menu with `recent` as its recent-file entries, newest first.
  // Apply's help names why it is disabled, which the window's state decides:
  // it is taken as it stands.
  std::vector<std::string> fileMenuWith(const std::vector<std::string>& recent) const {
    std::vector<std::string> items{
        "&Discover\tCtrl+D | Find connected sensors",
        "&Open firmware...\tCtrl+O | Open firmware file",
        "Select &all\tCtrl+A | Select all sensors for update",
        "&Apply updates\tCtrl+U | " + frame->applyUpdatesMenuItem->GetHelp().utf8_string(),
        "S&top\tEsc | Start no further sensor; again: stop waiting for those under way",
        "&Run settings...\tCtrl+R | Sensors at once, canary, failure budget, target version",
        "---",
    };
    for (size_t i = 0; i < recent.size(); ++i) {
      const std::string& path = recent[i];
      const std::string base = path.substr(path.find_last_of('/') + 1);
      items.push_back("&" + std::to_string(i + 1) + ". " + base + (i == 0 ? "\tCtrl+L" : "") +
                      " | " + path);
    }
    if (!recent.empty()) items.push_back("---");
    items.push_back("&Quit\tCtrl+Q | Quit application");
    return items;
  }

  // The recent-file entry numbered `number` (1 is the newest).
  wxMenuItem* recentEntry(int number) const {
    return frame->fileMenu->FindItemByPosition(static_cast<size_t>(6 + number));
  }

  // Chooses a recent-file entry as the menu does.
  void pick(const wxMenuItem* entry) {
    wxCommandEvent event(wxEVT_MENU, entry->GetId());
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
  }
};

// Answers file dialogs with `answer` (cancels when it is empty) and records
// what each one was shown with; message dialogs as DialogCatcher does.
class FileDialogAnswer : public DialogCatcher {
 public:
  struct Shown {
    wxString title;
    wxString wildcard;
    wxString directory;
    bool open;
    bool mustExist;
  };

  wxString answer;
  std::vector<Shown> fileDialogs;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* files = dynamic_cast<wxFileDialog*>(dialog);
    if (files == nullptr) return DialogCatcher::Enter(dialog);
    fileDialogs.push_back({files->GetMessage(), files->GetWildcard(), files->GetDirectory(),
                           files->HasFdFlag(wxFD_OPEN), files->HasFdFlag(wxFD_FILE_MUST_EXIST)});
    if (answer.empty()) return wxID_CANCEL;
    files->SetPath(answer);
    // The GTK chooser selects the file once it has read the folder.
    waitUntil([&] { return files->GetPath() == answer; }, std::chrono::seconds(5));
    return wxID_OK;
  }
};
