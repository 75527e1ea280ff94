/*
 * Adapts a list of shared SensorData records to wxGrid. Each getter looks up the row's record
 * under the list's mutex, then reads the field from the record, whose own lock covers the value.
 * AddSensor and DeleteSensor bracket the list edit with BeginBatch and EndBatch and send the grid
 * a rows message plus a request to re-read values. Values are read-only, and typed access is
 * offered only where the asked type matches the column's declared type.
 */
#include "sensor_fwu_grid_table.h"

#include <wx/translation.h>

#include <algorithm>
#include <utility>

namespace {
using Lock = std::lock_guard<std::mutex>;

// Text form of the bool columns, returned when the grid asks for strings.
wxString boolText(bool value) { return value ? wxString("1") : wxString("0"); }
}  // namespace

// Labels and types are indexed by ColumnId, so both lists must keep the enum's order and its
// eleven entries. The untranslated labels are those of columns 5 to 8.
SensorFwuGridTable::SensorFwuGridTable()
    : columns{wxGetTranslation("Update"),
              wxGetTranslation("Serial number"),
              wxGetTranslation("Model"),
              wxGetTranslation("Current firmware"),
              wxGetTranslation("Status"),
              "Status",
              "Update progress",
              "Family",
              "Enabled",
              wxGetTranslation("Reason"),
              wxGetTranslation("ID")},
      dataTypes{wxGRID_VALUE_BOOL,   wxGRID_VALUE_STRING, wxGRID_VALUE_STRING,
                wxGRID_VALUE_STRING, wxGRID_VALUE_STRING, wxGRID_VALUE_NUMBER,
                wxGRID_VALUE_NUMBER, wxGRID_VALUE_NUMBER, wxGRID_VALUE_BOOL,
                wxGRID_VALUE_STRING, wxGRID_VALUE_STRING} {}

int SensorFwuGridTable::GetNumberRows() {
  Lock lock(dataModelMutex);
  return static_cast<int>(dataModel.size());
}

int SensorFwuGridTable::GetNumberCols() { return static_cast<int>(columns.size()); }

// Out-of-range columns fall back to string, so dataTypes is never indexed past its end.
wxString SensorFwuGridTable::GetTypeName(int /*row*/, int col) {
  return isColumn(col) ? dataTypes[col] : wxString(wxGRID_VALUE_STRING);
}

wxString SensorFwuGridTable::GetColLabelValue(int col) {
  return isColumn(col) ? columns[col] : wxString();
}

wxString SensorFwuGridTable::GetValue(int row, int col) {
  // GetSensor returns a shared_ptr copy and releases the list lock first, so a row deleted
  // meanwhile still reads from a live record.
  const auto sensor = GetSensor(row);
  if (!sensor || !isColumn(col)) return {};
  switch (static_cast<ColumnId>(col)) {
    case COL_UPDATE:
      return boolText(sensor->update());
    case COL_SERIAL:
      return sensor->serial();
    case COL_MODEL:
      return sensor->model();
    case COL_CURRENT_FW:
      return sensor->currentFw();
    case COL_STATUS_STR:
      return sensor->statusStr();
    case COL_STATUS:
      return wxString::Format("%d", static_cast<int>(sensor->status()));
    case COL_UPDATE_PROGRESS:
      return wxString::Format("%d", sensor->updateProgress());
    case COL_FAMILY:
      return wxString::Format("%d", static_cast<int>(sensor->family()));
    case COL_ENABLED:
      return boolText(sensor->isEnabled());
    case COL_REASON:
      // Depends on the table's firmware family, so changing the opened firmware alters this column
      // for every row.
      return sensor->reasonText(firmwareFamily);
    case COL_ID:
      return sensor->id();
  }
  return {};
}

void SensorFwuGridTable::SetValue(int /*row*/, int /*col*/, const wxString& /*value*/) {}

bool SensorFwuGridTable::CanGetValueAs(int /*row*/, int col, const wxString& typeName) {
  // For example, GetValueAsBool is offered for COL_UPDATE but not for COL_SERIAL.
  return isColumn(col) && typeName == dataTypes[col];
}

bool SensorFwuGridTable::GetValueAsBool(int row, int col) {
  const auto sensor = GetSensor(row);
  if (!sensor) return false;
  if (col == COL_UPDATE) return sensor->update();
  if (col == COL_ENABLED) return sensor->isEnabled();
  return false;
}

long SensorFwuGridTable::GetValueAsLong(int row, int col) {
  const auto sensor = GetSensor(row);
  if (!sensor) return 0;
  if (col == COL_STATUS) return sensor->status();
  if (col == COL_UPDATE_PROGRESS) return sensor->updateProgress();
  if (col == COL_FAMILY) return sensor->family();
  return 0;
}

void SensorFwuGridTable::AddSensor(std::shared_ptr<SensorData> sensorData) {
  if (!sensorData) return;
  wxGrid* view = GetView();
  // The batch keeps the grid from repainting between the append and the value refresh.
  if (view) view->BeginBatch();
  {
    Lock lock(dataModelMutex);
    dataModel.push_back(std::move(sensorData));
  }
  if (view) {
    sendToView(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, 1);
    UpdateValues();
    view->EndBatch();
  }
}

void SensorFwuGridTable::DeleteSensor(int rowIndex) {
  // The bounds check and the erase take the lock separately. This relies on rows being removed
  // only on the GUI thread.
  if (rowIndex < 0 || rowIndex >= GetNumberRows()) return;
  wxGrid* view = GetView();
  if (view) {
    view->BeginBatch();
    // The grid learns of the removal first; the open batch keeps it from
    // reading the table until the row is really gone.
    sendToView(wxGRIDTABLE_NOTIFY_ROWS_DELETED, rowIndex, 1);
  }
  {
    Lock lock(dataModelMutex);
    dataModel.erase(dataModel.begin() + rowIndex);
  }
  // Sent even without a view; sendToView then returns at once.
  UpdateValues();
  if (view) view->EndBatch();
}

// Deletes row 0 repeatedly, so the grid gets one deletion message per row.
void SensorFwuGridTable::Clear() {
  while (GetNumberRows() > 0) DeleteSensor(0);
}

std::shared_ptr<SensorData> SensorFwuGridTable::GetSensor(int rowIndex) const {
  Lock lock(dataModelMutex);
  if (rowIndex < 0 || rowIndex >= static_cast<int>(dataModel.size())) return nullptr;
  return dataModel[static_cast<std::size_t>(rowIndex)];
}

std::shared_ptr<SensorData> SensorFwuGridTable::GetSensorById(const wxString& sensorId) const {
  Lock lock(dataModelMutex);
  for (const auto& sensor : dataModel) {
    // id() locks each record while the list lock is held, so record locks nest inside the list
    // lock here.
    if (sensor->id() == sensorId) return sensor;
  }
  return nullptr;
}

int SensorFwuGridTable::GetRowOf(const std::shared_ptr<SensorData>& sensor) const {
  Lock lock(dataModelMutex);
  // Compares pointers, not contents, so a different record with equal fields is not found.
  const auto it = std::find(dataModel.begin(), dataModel.end(), sensor);
  return it == dataModel.end() ? -1 : static_cast<int>(it - dataModel.begin());
}

void SensorFwuGridTable::UpdateValues() { sendToView(wxGRIDTABLE_REQUEST_VIEW_GET_VALUES); }

void SensorFwuGridTable::sendToView(int kind, int commandInt, int commandInt2) {
  wxGrid* view = GetView();
  // Without an attached view the message is dropped.
  if (!view) return;
  wxGridTableMessage message(this, kind, commandInt, commandInt2);
  view->ProcessTableMessage(message);
}
