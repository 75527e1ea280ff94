// Firmware file selection and the recent-file history.
//
// Interim: until the firmware-file workflow lands, a file only becomes the
// current path (no family from its extension, no panel text, no history) and
// the history stays empty. The workflow replaces this file as a whole.
#include "main_frame.h"

bool MainFrame::setFirmwareFile(const wxString& fileName) {
  m_currentFirmwareFileName = fileName;
  updateWidgetsEnabled();
  return true;
}

std::vector<wxString> MainFrame::loadRecentFiles() { return {}; }

void MainFrame::updateRecentFilesMenu() {}
