#include "current_row_attr_provider.h"

#include <wx/settings.h>

#include "highlight_tint.h"

wxColour CurrentRowAttrProvider::markColour(bool focused) {
  // Light enough that grey and normal text both stay readable on it.
  return highlightTint(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW), focused ? 0.40 : 0.18);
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
