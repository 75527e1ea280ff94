// The sensor grid from the keyboard, and which row a run keeps in view: Tab
// leaves the grid, Home and End go to the first and last row, Space ticks,
// Ctrl+H and the Menu key act on the current row; a run scrolls its rows
// into view unless the user moved the view lately.
#pragma once

#include <wx/grid.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"

class GridNavigation {
 public:
  // What the keys ask of the window, each for a row.
  struct Commands {
    std::function<void(int row)> toggleTick;                         // Space
    std::function<void(int row)> showHistory;                        // Ctrl+H
    std::function<void(int row, const wxPoint& where)> showRowMenu;  // Menu key, Shift+F10
  };

  // Binds to the grid's events until destroyed: the window destroys it
  // first, as GTK still reports the focus leaving the grid while the window
  // is torn down.
  GridNavigation(wxGrid& grid, SensorFwuGridTable& table, Commands commands);
  ~GridNavigation();
  GridNavigation(const GridNavigation&) = delete;
  GridNavigation& operator=(const GridNavigation&) = delete;

  // Scrolls `record`'s row into view unless the user moved the view within
  // the hold.
  void bringRowIntoView(const std::shared_ptr<SensorData>& record);
  // Tests shorten it.
  void setViewHold(std::chrono::steady_clock::duration hold) { m_userViewHold = hold; }

 private:
  template <typename Handle>
  void forEachBinding(Handle&& handle);
  void onKeyDown(wxKeyEvent& event);
  void onFocusChanged(wxFocusEvent& event);
  void onWheel(wxMouseEvent& event);
  void onScrolled(wxScrollWinEvent& event);
  void noteUserMovedView() { m_userMovedViewAt = std::chrono::steady_clock::now(); }

  wxGrid& m_grid;
  SensorFwuGridTable& m_table;
  Commands m_commands;
  // When the user last moved the view (keys, wheel, scroll bars); a run
  // leaves the view alone for m_userViewHold after it.
  std::optional<std::chrono::steady_clock::time_point> m_userMovedViewAt;
  std::chrono::steady_clock::duration m_userViewHold = std::chrono::seconds(10);
};
