// The row's context menu: the sensor's history, and Release of a hold of a run
// that no longer runs; the store client carries both out.
#include <wx/menu.h>
#include <wx/translation.h>

#include "main_frame.h"

void MainFrame::onGridContextMenu(wxGridEvent& event) {
  const int row = event.GetRow();
  // A negative row means no sensor row was hit, so no menu is shown.
  if (row < 0) return;
  // The row is made current first, so the menu belongs to the row the grid cursor marks.
  makeRowCurrent(row, event.GetCol());
  popupRowMenu(row, event.GetPosition());
}

void MainFrame::popupRowMenu(int row, const wxPoint& position) {
  // The unique_ptr owns the menu only while PopupMenu shows it; each handler captures the row by
  // value.
  const auto menu = rowMenu(row);
  sensorGrid->PopupMenu(menu.get(), position);
}

std::unique_ptr<wxMenu> MainFrame::rowMenu(int row) {
  auto menu = std::make_unique<wxMenu>();
  const int historyId = wxWindow::NewControlId();
  menu->Append(historyId, wxGetTranslation("Sensor &history...\tCtrl+H"),
               wxGetTranslation("Every update of this sensor across runs"));
  menu->Bind(wxEVT_MENU, [this, row](wxCommandEvent&) { m_storeClient->showSensorHistory(row); }, historyId);
  // Release is added only when the store client accepts the row's record; its help text takes the
  // run number from the record's hold.
  if (const auto record = sensorTable->GetSensor(row); m_storeClient->canRelease(record)) {
    const int releaseId = wxWindow::NewControlId();
    menu->Append(releaseId, wxGetTranslation("&Release..."),
                 wxString::Format(wxGetTranslation("Let go of the sensors run %lld holds; they may still be flashing"),
                                  static_cast<long long>(record->heldBy()->run)));
    menu->Bind(wxEVT_MENU, [this, row](wxCommandEvent&) { m_storeClient->releaseHoldOf(row); }, releaseId);
  }
  return menu;
}
