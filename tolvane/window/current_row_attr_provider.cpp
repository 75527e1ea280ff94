#include "current_row_attr_provider.h"

#include <wx/settings.h>

wxColour CurrentRowAttrProvider::markColour(bool focused) {
  const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  // Light enough that grey and normal text both stay readable on it.
  const double strength = focused ? 0.40 : 0.18;
  return {wxColour::AlphaBlend(mark.Red(), back.Red(), strength),
          wxColour::AlphaBlend(mark.Green(), back.Green(), strength),
          wxColour::AlphaBlend(mark.Blue(), back.Blue(), strength)};
}

wxGridCellAttr* CurrentRowAttrProvider::GetAttr(int row, int col,
                                                wxGridCellAttr::wxAttrKind kind) const {
  wxGridCellAttr* attr = wxGridCellAttrProvider::GetAttr(row, col, kind);
  // Only the attribute the grid draws with; the per-cell ones it edits stay
  // untouched, so the mark never sticks to a row.
  if (kind != wxGridCellAttr::Any || row < 0 || row != m_grid.GetGridCursorRow()) return attr;
  wxGridCellAttr* marked = attr != nullptr ? attr->Clone() : new wxGridCellAttr();
  if (attr != nullptr) attr->DecRef();
  wxWindow* focus = wxWindow::FindFocus();
  const bool focused = focus != nullptr && (focus == &m_grid || m_grid.IsDescendant(focus));
  marked->SetBackgroundColour(markColour(focused));
  return marked;
}
