// Firmware file selection and the recent-file history of the File menu.
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <zsdk/log.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "main_frame.h"
#include "file_digest.h"
#include "firmware_file.h"
#include "firmware_path.h"
#include "recent_files.h"

namespace {

// The compatibility label of each firmware family, looked up once.
const std::map<SensorData::Family, wxString>& sensorSupportList() {
  static const std::map<SensorData::Family, wxString> labels{
      {SensorData::Unknown, wxGetTranslation("Unknown")},
      {SensorData::G2, wxGetTranslation("QVRxx0x series (QVR305, QVR2700, QVR2701, QVR3400)")},
      {SensorData::G3, wxGetTranslation("QVRxx2x series (QVR2720, QVR3420)")},
  };
  return labels;
}

// `format` comes translated, with one %s for the path.
void showFileError(wxWindow* parent, const wxString& format, const wxString& path) {
  wxMessageDialog(parent, wxString::Format(format, path),
                  wxGetTranslation("Error opening firmware file"), wxOK | wxICON_ERROR)
      .ShowModal();
}

wxString baseName(const wxString& path) {
  const size_t slash = path.find_last_of('/');
  return slash == wxString::npos ? path : path.substr(slash + 1);
}

}  // namespace

void MainFrame::onOpenFirmwareClicked(wxCommandEvent& /*event*/) {
  wxFileDialog dialog(this, wxGetTranslation("Open firmware"), m_lastUsedDirectory, wxEmptyString,
                      wxGetTranslation("All supported firmware types (*.frm, *.bin)|*.frm;*.bin|"
                                       "QVRxx2x sensor firmware (*.frm)|*.frm|"
                                       "QVRxx0x sensor firmware (*.bin)|*.bin"),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_CANCEL) return;
  const wxString path = dialog.GetPath();
  m_lastUsedDirectory = wxFileName(path).GetPath();
  setFirmwareFile(path);
}

bool MainFrame::setFirmwareFile(const wxString& fileName) {
  // The file of a run is the one it began with: a pick from the recent files
  // while sensors are being updated would otherwise reach the later sensors.
  if (m_isUpdating) {
    zsdk::writeLine("Firmware file not changed during an update run: " + fileName.utf8_string());
    SetStatusText(wxString::Format(
        wxGetTranslation("Firmware file can't be changed while an update runs: %s"), fileName));
    return false;
  }
  const std::string path = fileName.utf8_string();
  switch (tolvane::firmwarePathFault(path)) {
    case tolvane::FirmwarePathFault::ControlCharacter:
      // Shown escaped: a line break would split the dialog's text.
      zsdk::writeLine("Firmware path refused, it holds a control character: " +
                      tolvane::visiblePath(path));
      showFileError(this, wxGetTranslation("Unknown firmware file: %s"),
                    wxString::FromUTF8(tolvane::visiblePath(path)));
      return false;
    case tolvane::FirmwarePathFault::Missing:
      showFileError(this, wxGetTranslation("Firmware file %s doesn't exist"), fileName);
      return false;
    case tolvane::FirmwarePathFault::NotRegularFile:
      zsdk::writeLine("Firmware path refused, it is not a regular file: " + path);
      showFileError(this, wxGetTranslation("Firmware file %s is not a regular file"), fileName);
      return false;
    case tolvane::FirmwarePathFault::UnknownType:
      showFileError(this, wxGetTranslation("Unknown firmware file: %s"), fileName);
      return false;
    case tolvane::FirmwarePathFault::None:
      break;
  }
  // A file the policy refuses is neither taken nor remembered.
  const auto policy = readFirmwarePolicy();
  if (!policy) return false;
  const auto sha = tolvane::fileSha256(path);
  if (!sha) {
    showFileError(this, wxGetTranslation("Firmware file %s can't be read"), fileName);
    return false;
  }
  if (const auto verdict = tolvane::fileVerdict(*policy, *sha); !verdict.allowed()) {
    zsdk::writeLine("Firmware file refused by the firmware policy: " + path + ": " + verdict.text());
    wxMessageDialog(this,
                    wxString::Format(wxGetTranslation("Firmware file %s is refused by the firmware policy: %s"),
                                     fileName, wxString::FromUTF8(verdict.text())),
                    wxGetTranslation("Error opening firmware file"), wxOK | wxICON_ERROR)
        .ShowModal();
    return false;
  }
  const auto family = tolvane::firmwareFamily(path);
  m_currentFirmwareFamily = *family;
  zsdk::writeLine(tolvane::firmwareOpenedLine(*family));

  compatibilityText->SetLabel(sensorSupportList().at(m_currentFirmwareFamily));
  m_currentFirmwareFileName = fileName;
  firmwareFileNameTextCtrl->SetValue(fileName);
  SetStatusText(wxString::Format(wxGetTranslation("Firmware opened: %s"), fileName));

  std::erase(m_fileHistory, fileName);
  m_fileHistory.push_back(fileName);
  saveRecentFiles();
  updateRecentFilesMenu();
  sensorGrid->ForceRefresh();
  updateWidgetsEnabled();
  return true;
}

std::shared_ptr<const tolvane::FirmwarePolicy> MainFrame::readFirmwarePolicy() {
  const char* further = std::getenv("TOLVANE_POLICY");
  tolvane::PolicyRead read = tolvane::loadPolicy(m_systemPolicyPath, further != nullptr ? further : "");
  if (!read.policy) {
    zsdk::writeLine("ERROR: " + read.error);
    wxMessageDialog(this, wxString::FromUTF8(read.error), wxGetTranslation("Firmware policy error"),
                    wxOK | wxICON_ERROR)
        .ShowModal();
    return nullptr;
  }
  return std::make_shared<const tolvane::FirmwarePolicy>(std::move(*read.policy));
}

std::vector<wxString> MainFrame::loadRecentFiles() {
  const std::string path = m_historyFile.utf8_string();
  const tolvane::HistoryRead read = tolvane::readHistoryFile(path);
  if (!read.error.empty()) {
    zsdk::writeLine("WARNING: couldn't read the recent-file history: " + read.error);
  }
  if (read.skippedLines > 0) {
    zsdk::writeLine("WARNING: skipped " + std::to_string(read.skippedLines) +
                    " unreadable lines of the recent-file history " + path);
  }
  m_fileHistory.clear();
  for (const auto& entry : read.entries) m_fileHistory.push_back(wxString::FromUTF8(entry));
  return m_fileHistory;
}

void MainFrame::saveRecentFiles() {
  while (m_fileHistory.size() > tolvane::FILE_HISTORY_SIZE) m_fileHistory.erase(m_fileHistory.begin());
  std::vector<std::string> entries;
  entries.reserve(m_fileHistory.size());
  for (const auto& entry : m_fileHistory) entries.push_back(entry.utf8_string());
  const std::string path = m_historyFile.utf8_string();
  std::error_code ec;
  const bool hadOne = std::filesystem::exists(path, ec);
  if (const auto error = tolvane::writeHistoryFile(path, std::move(entries))) {
    zsdk::writeLine(std::string("ERROR: couldn't save the recent-file history") +
                    (hadOne ? ", the previous one is kept: " : ": ") + *error);
  }
}

void MainFrame::updateRecentFilesMenu() {
  for (wxMenuItem* item : m_fileHistoryMenuItems) {
    Unbind(wxEVT_MENU, &MainFrame::onRecentFileClicked, this, item->GetId());
    fileMenu->Destroy(item);
  }
  m_fileHistoryMenuItems.clear();
  while (m_fileHistory.size() > tolvane::FILE_HISTORY_SIZE) m_fileHistory.erase(m_fileHistory.begin());

  if (!m_fileHistory.empty()) {
    m_fileHistoryMenuItems.push_back(new wxMenuItem(fileMenu, wxID_SEPARATOR));
  }
  const size_t count = m_fileHistory.size();
  for (size_t index = 0; index < count; ++index) {
    const wxString& path = m_fileHistory[index];
    wxString label = wxString::Format("&%zu. ", count - index) + baseName(path);
    if (index + 1 == count) label += "\tCtrl+L";
    m_fileHistoryMenuItems.push_back(new wxMenuItem(fileMenu, wxID_ANY, label, path));
  }

  size_t quitPosition = 0;
  fileMenu->FindChildItem(quitMenuItem->GetId(), &quitPosition);
  for (wxMenuItem* item : m_fileHistoryMenuItems) {
    fileMenu->Insert(quitPosition, item);
    if (!item->IsSeparator()) {
      Bind(wxEVT_MENU, &MainFrame::onRecentFileClicked, this, item->GetId());
    }
  }
  fileMenu->UpdateUI();
}

void MainFrame::onRecentFileClicked(wxCommandEvent& menuEvent) {
  const wxMenuItem* item = fileMenu->FindItem(menuEvent.GetId());
  if (item == nullptr) return;
  // Copied: setFirmwareFile rebuilds the menu and destroys this item.
  const wxString path = item->GetHelp();
  setFirmwareFile(path);
}
