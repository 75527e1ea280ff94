// The sensor grid from the keyboard, and which row a run keeps in view.
#include <wx/grid.h>

#include <algorithm>
#include <utility>

#include "grid_navigation.h"

namespace {

bool isNavigationKey(int key) {
  switch (key) {
    case WXK_UP: case WXK_DOWN: case WXK_LEFT: case WXK_RIGHT:
    case WXK_PAGEUP: case WXK_PAGEDOWN: case WXK_HOME: case WXK_END:
    case WXK_NUMPAD_UP: case WXK_NUMPAD_DOWN: case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_PAGEUP: case WXK_NUMPAD_PAGEDOWN: case WXK_NUMPAD_HOME: case WXK_NUMPAD_END:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The grid's focus and view events, each with the window that reports it.
template <typename Handle>
void GridNavigation::forEachBinding(Handle&& handle) {
  wxWindow* cells = m_grid.GetGridWindow();
  for (wxWindow* focusable : {static_cast<wxWindow*>(&m_grid), cells}) {
    handle(*focusable, wxEVT_SET_FOCUS, &GridNavigation::onFocusChanged);
    handle(*focusable, wxEVT_KILL_FOCUS, &GridNavigation::onFocusChanged);
  }
  handle(*cells, wxEVT_MOUSEWHEEL, &GridNavigation::onWheel);
  for (const auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                          wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP,
                          wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                          wxEVT_SCROLLWIN_THUMBRELEASE}) {
    handle(*static_cast<wxWindow*>(&m_grid), type, &GridNavigation::onScrolled);
  }
  handle(*static_cast<wxWindow*>(&m_grid), wxEVT_KEY_DOWN, &GridNavigation::onKeyDown);
}

GridNavigation::GridNavigation(wxGrid& grid, SensorFwuGridTable& table, Commands commands)
    : m_grid(grid), m_table(table), m_commands(std::move(commands)) {
  forEachBinding([this](wxWindow& window, const auto& type, auto handler) {
    window.Bind(type, handler, this);
  });
}

GridNavigation::~GridNavigation() {
  forEachBinding([this](wxWindow& window, const auto& type, auto handler) {
    window.Unbind(type, handler, this);
  });
}

void GridNavigation::onFocusChanged(wxFocusEvent& event) {
  event.Skip();
  // A grid reached with Tab always has a current row to act on.
  if (event.GetEventType() == wxEVT_SET_FOCUS && m_grid.GetGridCursorRow() < 0 &&
      m_grid.GetNumberRows() > 0) {
    m_grid.SetGridCursor(0, SensorFwuGridTable::COL_UPDATE);
  }
  // The current row is drawn stronger while the grid has focus.
  m_grid.GetGridWindow()->Refresh();
}

// Only the user's own moves of the view hold it: the scroll bars and the
// wheel report none of the run's own scrolling.
void GridNavigation::onWheel(wxMouseEvent& event) {
  event.Skip();
  noteUserMovedView();
}

void GridNavigation::onScrolled(wxScrollWinEvent& event) {
  event.Skip();
  noteUserMovedView();
}

void GridNavigation::onKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // Tab moves on to the next control, not to the next cell: each row is
  // one sensor, so the grid is one stop of the window's tab order.
  if (key == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
    m_grid.Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                           : wxNavigationKeyEvent::IsForward);
    return;
  }
  // The current row's history (Ctrl+H), or its context menu (the Menu key,
  // Shift+F10), as a right click gives it.
  const int current = m_grid.GetGridCursorRow();
  if (current >= 0 && key == 'H' && event.GetModifiers() == wxMOD_CONTROL) {
    m_commands.showHistory(current);
    return;
  }
  if (current >= 0 && (key == WXK_WINDOWS_MENU || (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT))) {
    const wxRect cell = m_grid.CellToRect(current, SensorFwuGridTable::COL_SERIAL);
    m_commands.showRowMenu(current, m_grid.CalcScrolledPosition(cell.GetBottomLeft()) +
                                        m_grid.GetGridWindow()->GetPosition());
    return;
  }
  if (event.HasAnyModifiers()) {
    event.Skip();
    return;
  }
  if (key == WXK_SPACE || key == WXK_NUMPAD_SPACE) {
    // Not passed on: the grid would select the row, which a click never does.
    m_commands.toggleTick(m_grid.GetGridCursorRow());
    return;
  }
  if (!isNavigationKey(key)) {
    event.Skip();
    return;
  }
  noteUserMovedView();
  const int rows = m_grid.GetNumberRows();
  // Home and End go to the first and last row; the grid's own would go to
  // the first and last column of a row that shows one sensor.
  if (key == WXK_HOME || key == WXK_NUMPAD_HOME || key == WXK_END || key == WXK_NUMPAD_END ||
      (current < 0 && rows > 0)) {
    if (rows == 0) return;
    const bool toEnd = key == WXK_END || key == WXK_NUMPAD_END;
    m_grid.GoToCell(toEnd ? rows - 1 : 0, std::max(0, m_grid.GetGridCursorCol()));
    return;
  }
  event.Skip();
}

void GridNavigation::bringRowIntoView(const std::shared_ptr<SensorData>& record) {
  if (m_userMovedViewAt && std::chrono::steady_clock::now() - *m_userMovedViewAt < m_userViewHold) {
    return;
  }
  const int row = m_table.GetRowOf(record);
  if (row >= 0) m_grid.MakeCellVisible(row, SensorFwuGridTable::COL_UPDATE);
}
