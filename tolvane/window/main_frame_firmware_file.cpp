// Firmware file selection; the File menu's recent files (recent_files_menu.h).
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

namespace {

// The compatibility label of each firmware family, looked up once.
const std::map<SensorData::Family, wxString>& sensorSupportList() {
  // Every family that setFirmwareFile can store needs an entry here, since the label is read with
  // at().
  static const std::map<SensorData::Family, wxString> labels{
      {SensorData::Unknown, wxGetTranslation("Unknown")},
      {SensorData::G2, wxGetTranslation("QVRxx0x series (QVR305, QVR2700, QVR2701, QVR3400)")},
      {SensorData::G3, wxGetTranslation("QVRxx2x series (QVR2720, QVR3420)")},
  };
  return labels;
}

// `format` comes translated, with one %s for the path.
void showFileError(wxWindow* parent, const wxString& format, const wxString& path) {
  // Blocks until the user dismisses the dialog.
  wxMessageDialog(parent, wxString::Format(format, path),
                  wxGetTranslation("Error opening firmware file"), wxOK | wxICON_ERROR)
      .ShowModal();
}

}  // namespace

void MainFrame::onOpenFirmwareClicked(wxCommandEvent& /*event*/) {
  // The dialog opens in the folder of the last file picked, and its filter shows both firmware
  // extensions at once.
  wxFileDialog dialog(this, wxGetTranslation("Open firmware"), m_lastUsedDirectory, wxEmptyString,
                      wxGetTranslation("All supported firmware types (*.frm, *.bin)|*.frm;*.bin|"
                                       "QVRxx2x sensor firmware (*.frm)|*.frm|"
                                       "QVRxx0x sensor firmware (*.bin)|*.bin"),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancel leaves both the firmware file and the remembered folder as they were.
  if (dialog.ShowModal() == wxID_CANCEL) return;
  const wxString path = dialog.GetPath();
  // The folder is remembered even if setFirmwareFile then refuses the file.
  m_lastUsedDirectory = wxFileName(path).GetPath();
  setFirmwareFile(path);
}

// The checks run in a fixed order: no update run under way, no path fault, a readable policy, a
// readable hash, and a policy verdict that allows the file. Any refusal returns false and leaves
// the previous file in place; only a file that passes all of them is shown, stored and added to
// the recent files.
bool MainFrame::setFirmwareFile(const wxString& fileName) {
  // The file of a run is the one it began with: a pick from the recent files
  // while sensors are being updated would otherwise reach the later sensors.
  if (m_windowRun->isUpdating()) {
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
  // readFirmwarePolicy has already logged the error and shown a dialog.
  if (!policy) return false;
  // The policy judges the file by its SHA-256 content hash, so a file that can't be read is
  // reported apart from one the policy refuses.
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

  // The compatibility label is set from the family table before the file name is stored and shown.
  compatibilityText->SetLabel(sensorSupportList().at(m_currentFirmwareFamily));
  m_currentFirmwareFileName = fileName;
  firmwareFileNameTextCtrl->SetValue(fileName);
  SetStatusText(wxString::Format(wxGetTranslation("Firmware opened: %s"), fileName));

  m_recentFiles->remember(fileName);
  // Repaints the grid and updates which controls are enabled, so both reflect the new file.
  sensorGrid->ForceRefresh();
  updateWidgetsEnabled();
  return true;
}

std::shared_ptr<const tolvane::FirmwarePolicy> MainFrame::readFirmwarePolicy() {
  // TOLVANE_POLICY is optional: when it is unset, an empty string is passed along with the system
  // policy path.
  const char* further = std::getenv("TOLVANE_POLICY");
  tolvane::PolicyRead read = tolvane::loadPolicy(m_systemPolicyPath, further != nullptr ? further : "");
  if (!read.policy) {
    zsdk::writeLine("ERROR: " + read.error);
    wxMessageDialog(this, wxString::FromUTF8(read.error), wxGetTranslation("Firmware policy error"),
                    wxOK | wxICON_ERROR)
        .ShowModal();
    return nullptr;
  }
  // The policy is read again each time a file is chosen and is handed out as a shared, immutable
  // object.
  return std::make_shared<const tolvane::FirmwarePolicy>(std::move(*read.policy));
}

// The recent-files list is kept by m_recentFiles, and these three methods only forward to it.
const std::vector<std::string>& MainFrame::loadRecentFiles() { return m_recentFiles->load(); }

void MainFrame::saveRecentFiles() { m_recentFiles->save(); }

void MainFrame::updateRecentFilesMenu() { m_recentFiles->rebuild(); }

void MainFrame::onRecentFileClicked(wxCommandEvent& menuEvent) {
  // Copied: setFirmwareFile rebuilds the menu and destroys this item.
  if (const auto path = m_recentFiles->pathOf(menuEvent.GetId())) setFirmwareFile(*path);
}
