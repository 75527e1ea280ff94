// The grid table that serves SensorData records to the main window's grid.
#pragma once

#include <wx/grid.h>

#include <memory>
#include <mutex>
#include <vector>

#include "sensor_data.h"

// One row per record, eleven columns (four of them hidden by the window).
// Rows are added and removed on the GUI thread only; the row list has a lock
// of its own so that a progress-polling thread can look a record up safely.
class SensorFwuGridTable : public wxGridTableBase {
 public:
  enum ColumnId : int {
    COL_UPDATE = 0,
    COL_SERIAL = 1,
    COL_MODEL = 2,
    COL_CURRENT_FW = 3,
    COL_STATUS_STR = 4,
    COL_STATUS = 5,
    COL_UPDATE_PROGRESS = 6,
    COL_FAMILY = 7,
    COL_ENABLED = 8,
    // After the columns above: why a row cannot be ticked or did not
    // complete, and the sensor's ID as the command line and reports name it.
    COL_REASON = 9,
    COL_ID = 10,
  };

  SensorFwuGridTable();

  int GetNumberRows() override;
  int GetNumberCols() override;
  wxString GetTypeName(int row, int col) override;
  wxString GetColLabelValue(int col) override;
  // Empty when `row` or `col` lies outside the table.
  wxString GetValue(int row, int col) override;
  // Editing is off; a value handed in anyway is dropped.
  void SetValue(int row, int col, const wxString& value) override;
  bool CanGetValueAs(int row, int col, const wxString& typeName) override;
  bool GetValueAsBool(int row, int col) override;
  long GetValueAsLong(int row, int col) override;

  void AddSensor(std::shared_ptr<SensorData> sensorData);
  void DeleteSensor(int rowIndex);
  void Clear() override;
  std::shared_ptr<SensorData> GetSensor(int rowIndex) const;
  // First record in row order whose id equals `sensorId` exactly.
  std::shared_ptr<SensorData> GetSensorById(const wxString& sensorId) const;
  // The row that shows `sensor`; -1 when no row does.
  int GetRowOf(const std::shared_ptr<SensorData>& sensor) const;
  void UpdateValues();
  // The opened firmware's family, which the Reason column judges rows by
  // (GUI thread).
  void setFirmwareFamily(SensorData::Family family) { firmwareFamily = family; }

 private:
  bool isColumn(int col) const { return col >= 0 && col < static_cast<int>(columns.size()); }
  // The two numbers are the message's command ints (see wxGridTableMessage).
  void sendToView(int kind, int commandInt = -1, int commandInt2 = -1);

  std::vector<wxString> columns;
  std::vector<wxString> dataTypes;
  mutable std::mutex dataModelMutex;
  std::vector<std::shared_ptr<SensorData>> dataModel;
  SensorData::Family firmwareFamily = SensorData::Unknown;
};
