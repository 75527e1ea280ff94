// The File menu's recent firmware files: the list (oldest first, newest
// last), its file in the user's data folder, and the menu entries built from
// it above Quit. The list is the workflow's (recent_files.h); this part only
// shows it and reports a click.
#pragma once

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class RecentFilesMenu {
 public:
  // `owner` receives the menu's events; `onChosen` gets the path of a
  // clicked entry. `listFile` is where the list is kept.
  RecentFilesMenu(wxEvtHandler& owner, wxMenu& fileMenu, wxMenuItem& quitItem, std::string listFile,
                  std::function<void(wxCommandEvent&)> onClicked);
  RecentFilesMenu(const RecentFilesMenu&) = delete;
  RecentFilesMenu& operator=(const RecentFilesMenu&) = delete;

  // Reads the list from its file, naming on standard output what could not
  // be read; a missing file gives an empty list.
  const std::vector<std::string>& load();
  // Writes the list (trimmed to FILE_HISTORY_SIZE) whole or not at all.
  void save();
  // Takes `path` as the newest entry, saves the list and rebuilds the menu.
  void remember(const wxString& path);
  // Replaces the entries the last rebuild inserted with one per file, the
  // newest first and on Ctrl+L.
  void rebuild();
  // The path of the entry with menu id `id`, if it is one of ours.
  std::optional<wxString> pathOf(int id) const;

  const std::vector<std::string>& files() const { return m_fileHistory; }
  const std::vector<wxMenuItem*>& menuItems() const { return m_fileHistoryMenuItems; }
  const std::string& listFile() const { return m_historyFile; }

 private:
  void onMenu(wxCommandEvent& event) { m_onClicked(event); }

  wxEvtHandler& m_owner;
  wxMenu& m_fileMenu;
  wxMenuItem& m_quitItem;
  std::string m_historyFile;
  std::function<void(wxCommandEvent&)> m_onClicked;
  // UTF-8 paths, oldest first.
  std::vector<std::string> m_fileHistory;
  // The separator and entries the last rebuild inserted, in insertion order.
  std::vector<wxMenuItem*> m_fileHistoryMenuItems;
};
