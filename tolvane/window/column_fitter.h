// The sensor grid's column widths: each shown column as wide as its header
// and its texts need at the grid's fonts, never below its standard width;
// the Reason column capped (a row's tooltip has a long reason whole).
#pragma once

#include <wx/grid.h>

#include <optional>

#include "sensor_fwu_grid_table.h"

class ColumnFitter {
 public:
  ColumnFitter(wxGrid& grid, SensorFwuGridTable& table) : m_grid(grid), m_table(table) {}

  // Widths of the shown columns: their headers and the texts of every row.
  void fitAll() { fit(0, m_table.GetNumberRows(), false); }
  // Widens the columns that one row's new texts no longer fit.
  void widenForRow(int row);
  // Widens the Reason column for reasons a new firmware file gave the rows.
  void widenReason();

 private:
  // Every shown column, or only `onlyCol`, over rows [firstRow, endRow).
  void fit(int firstRow, int endRow, bool growOnly, std::optional<int> onlyCol = std::nullopt);

  wxGrid& m_grid;
  SensorFwuGridTable& m_table;
};
