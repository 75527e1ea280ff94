#include "current_row_attr_provider.h"

#include <wx/settings.h>

#include "highlight_tint.h"
#include "sensor_fwu_grid_table.h"
#include "theme_colours.h"

CurrentRowAttrProvider::CurrentRowAttrProvider(wxGrid& grid)
    : m_grid(grid), m_errorText(themeErrorColour(grid)), m_warningText(themeWarningColour(grid)) {}

wxColour CurrentRowAttrProvider::markColour(bool focused) {
  // Light enough that grey and normal text both stay readable on it.
  return highlightTint(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW), focused ? 0.40 : 0.18);
}

wxGridCellAttr* CurrentRowAttrProvider::GetAttr(int row, int col,
                                                wxGridCellAttr::wxAttrKind kind) const {
  wxGridCellAttr* attr = wxGridCellAttrProvider::GetAttr(row, col, kind);
  // Only the attribute the grid draws with; the per-cell ones it edits stay
  // untouched, so neither mark sticks to a row.
  if (kind != wxGridCellAttr::Any || row < 0) return attr;
  const bool current = row == m_grid.GetGridCursorRow();
  const auto* table = dynamic_cast<const SensorFwuGridTable*>(m_grid.GetTable());
  const auto record = table != nullptr ? table->GetSensor(row) : nullptr;
  // A greyed row stays grey: it says first that it cannot be ticked.
  const SensorData::Tone tone =
      record && record->isEnabled() ? record->tone() : SensorData::Tone::Normal;
  if (!current && tone == SensorData::Tone::Normal) return attr;
  wxGridCellAttr* marked = attr != nullptr ? attr->Clone() : new wxGridCellAttr();
  if (attr != nullptr) attr->DecRef();
  if (tone == SensorData::Tone::Error) marked->SetTextColour(m_errorText);
  if (tone == SensorData::Tone::Warning) marked->SetTextColour(m_warningText);
  if (current) {
    wxWindow* focus = wxWindow::FindFocus();
    const bool focused = focus != nullptr && (focus == &m_grid || m_grid.IsDescendant(focus));
    marked->SetBackgroundColour(markColour(focused));
  }
  return marked;
}
