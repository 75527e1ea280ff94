/*
 * Keeps the recent-file list in memory, loads and saves it through the recent_files helpers, and
 * mirrors it as File menu items inserted above the Quit item. remember adds a path, saves, then
 * rebuilds. rebuild unbinds and destroys the items it inserted last time before inserting new
 * ones, so m_fileHistoryMenuItems must hold exactly the items currently in the menu. pathOf maps a
 * clicked item's id back to the path stored as that item's help text.
 */
#include "recent_files_menu.h"

#include <zsdk/log.h>

#include <filesystem>
#include <system_error>

#include "recent_files.h"

namespace {

// Splits only at '/', and a path with no '/' is returned whole.
wxString baseName(const wxString& path) {
  const size_t slash = path.find_last_of('/');
  return slash == wxString::npos ? path : path.substr(slash + 1);
}

}  // namespace

RecentFilesMenu::RecentFilesMenu(wxEvtHandler& owner, wxMenu& fileMenu, wxMenuItem& quitItem,
                                 std::string listFile, std::function<void(wxCommandEvent&)> onClicked)
    : m_owner(owner),
      m_fileMenu(fileMenu),
      m_quitItem(quitItem),
      m_historyFile(std::move(listFile)),
      m_onClicked(std::move(onClicked)) {}

const std::vector<std::string>& RecentFilesMenu::load() {
  const tolvane::RecentFilesRead read = tolvane::readRecentFiles(m_historyFile);
  if (!read.error.empty()) {
    zsdk::writeLine("WARNING: couldn't read the recent-file list: " + read.error);
  }
  if (read.skippedLines > 0) {
    zsdk::writeLine("WARNING: skipped " + std::to_string(read.skippedLines) +
                    " unreadable lines of the recent-file list " + m_historyFile);
  }
  m_fileHistory = read.entries;
  return m_fileHistory;
}

void RecentFilesMenu::save() {
  tolvane::trimRecentFiles(m_fileHistory);
  std::error_code ec;
  // Checked before writing, so the error can say whether an earlier list is still on disk; if the
  // check itself fails, `hadOne` is false.
  const bool hadOne = std::filesystem::exists(m_historyFile, ec);
  if (const auto error = tolvane::writeRecentFiles(m_historyFile, m_fileHistory)) {
    zsdk::writeLine(std::string("ERROR: couldn't save the recent-file list") +
                    (hadOne ? ", the previous one is kept: " : ": ") + *error);
  }
}

void RecentFilesMenu::remember(const wxString& path) {
  tolvane::rememberFile(m_fileHistory, path.utf8_string());
  save();
  rebuild();
}

void RecentFilesMenu::rebuild() {
  for (wxMenuItem* item : m_fileHistoryMenuItems) {
    m_owner.Unbind(wxEVT_MENU, &RecentFilesMenu::onMenu, this, item->GetId());
    // Destroy deletes the item, so the stored pointers are cleared right after the loop.
    m_fileMenu.Destroy(item);
  }
  m_fileHistoryMenuItems.clear();
  tolvane::trimRecentFiles(m_fileHistory);

  if (!m_fileHistory.empty()) {
    // The separator is added only when there are files to list.
    m_fileHistoryMenuItems.push_back(new wxMenuItem(&m_fileMenu, wxID_SEPARATOR));
  }
  const size_t count = m_fileHistory.size();
  for (size_t index = 0; index < count; ++index) {
    const wxString path = wxString::FromUTF8(m_fileHistory[index]);
    // The list is oldest first, so numbering counts down; with three files the oldest gets "&3."
    // and the newest, the last index, gets "&1." and Ctrl+L.
    wxString label = wxString::Format("&%zu. ", count - index) + baseName(path);
    if (index + 1 == count) label += "\tCtrl+L";
    m_fileHistoryMenuItems.push_back(new wxMenuItem(&m_fileMenu, wxID_ANY, label, path));
  }

  size_t quitPosition = 0;
  // If Quit is not found, the position stays 0 and the entries go to the top of the menu.
  m_fileMenu.FindChildItem(m_quitItem.GetId(), &quitPosition);
  for (wxMenuItem* item : m_fileHistoryMenuItems) {
    // Each item goes in at the same position and pushes the earlier ones down. The separator ends
    // up just above Quit, with the newest entry on top.
    m_fileMenu.Insert(quitPosition, item);
    if (!item->IsSeparator()) {
      m_owner.Bind(wxEVT_MENU, &RecentFilesMenu::onMenu, this, item->GetId());
    }
  }
  m_fileMenu.UpdateUI();
}

std::optional<wxString> RecentFilesMenu::pathOf(int id) const {
  for (const wxMenuItem* item : m_fileHistoryMenuItems) {
    // The path was stored as the item's help string when rebuild created it.
    if (!item->IsSeparator() && item->GetId() == id) return item->GetHelp();
  }
  return std::nullopt;
}
