// Draws the Update column's check box cells. What the stock renderer draws
// for a cell is kept as a bitmap per state, size, alignment and background
// and copied at every later paint: GTK's default theme draws a ticked box
// from an SVG icon that it parses again each time, a few milliseconds per
// visible ticked row, which stalled the window at every repaint of a grid
// full of ticked rows.
#pragma once

#include <wx/bitmap.h>
#include <wx/grid.h>

#include <cstdint>
#include <map>
#include <tuple>

class TickCellRenderer : public wxGridCellBoolRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer* Clone() const override { return new TickCellRenderer; }

 private:
  // ticked, width, height, horizontal and vertical alignment, background RGBA
  using Key = std::tuple<bool, int, int, int, int, std::uint32_t>;
  std::map<Key, wxBitmap> m_cells;
};
