// The Update column's check boxes come from a cache of what the stock
// renderer draws: every cell must look exactly as the stock renderer draws
// it, whatever its value, place and alignment, also after the value changed.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/image.h>

#include <cstring>
#include <string>

#include "gui_test_support.h"
#include "tick_cell_renderer.h"

namespace {

constexpr int kWidth = 70;
constexpr int kHeight = 30;

class TickCellRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "ticks");
    grid = new wxGrid(frame, wxID_ANY);
    grid->CreateGrid(1, 1);
    grid->SetColSize(0, kWidth);
    grid->SetRowSize(0, kHeight);
    frame->Show();
    flushEvents();
  }

  void TearDown() override {
    frame->Destroy();
    flushEvents();
  }

  void setTicked(bool ticked) { grid->SetCellValue(0, 0, ticked ? "1" : ""); }

  // The cell drawn by `renderer` at `place` into a canvas of `canvas` size.
  wxImage draw(wxGridCellRenderer& renderer, const wxRect& place,
               wxSize canvas = wxSize(kWidth, kHeight)) {
    wxBitmap bitmap(canvas);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxRED_BRUSH);  // shows any pixel a renderer leaves out
      dc.Clear();
      wxGridCellAttrPtr attr = grid->GetOrCreateCellAttrPtr(0, 0);
      renderer.Draw(*grid, *attr, dc, place, 0, 0, false);
    }
    return bitmap.ConvertToImage();
  }

  static bool samePixels(const wxImage& a, const wxImage& b) {
    return a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3) == 0;
  }

  wxFrame* frame = nullptr;
  wxGrid* grid = nullptr;
  wxGridCellBoolRenderer stock;
  TickCellRenderer cached;
};

TEST_F(TickCellRendererTest, DrawsWhatTheStockRendererDrawsForBothValues) {
  const wxRect cell(0, 0, kWidth, kHeight);
  grid->GetOrCreateCellAttrPtr(0, 0)->SetAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
  setTicked(true);
  const wxImage tickedStock = draw(stock, cell);
  setTicked(false);
  const wxImage untickedStock = draw(stock, cell);
  ASSERT_FALSE(samePixels(tickedStock, untickedStock)) << "a tick must show";

  // Both values twice, alternating: the first draw of each fills the cache,
  // the second comes from it, and the value picks the right entry.
  for (int pass = 0; pass < 2; ++pass) {
    setTicked(true);
    EXPECT_TRUE(samePixels(draw(cached, cell), tickedStock)) << "ticked, pass " << pass;
    setTicked(false);
    EXPECT_TRUE(samePixels(draw(cached, cell), untickedStock)) << "unticked, pass " << pass;
  }
}

TEST_F(TickCellRendererTest, HonoursEveryAlignmentAndThePlaceOfTheCell) {
  setTicked(true);
  const wxSize canvas(kWidth + 20, kHeight + 20);
  const wxRect cell(7, 11, kWidth, kHeight);
  for (int hAlign : {wxALIGN_LEFT, wxALIGN_CENTRE_HORIZONTAL, wxALIGN_RIGHT}) {
    for (int vAlign : {wxALIGN_TOP, wxALIGN_CENTRE_VERTICAL, wxALIGN_BOTTOM}) {
      grid->GetOrCreateCellAttrPtr(0, 0)->SetAlignment(hAlign, vAlign);
      const wxImage expected = draw(stock, cell, canvas);
      EXPECT_TRUE(samePixels(draw(cached, cell, canvas), expected))
          << "alignment " << hAlign << "/" << vAlign;
    }
  }
}

TEST_F(TickCellRendererTest, FollowsTheCellsSizeAndBackground) {
  setTicked(true);
  const wxRect wide(0, 0, kWidth, kHeight);
  const wxRect narrow(0, 0, kWidth / 2, kHeight - 10);
  EXPECT_TRUE(samePixels(draw(cached, wide), draw(stock, wide)));
  EXPECT_TRUE(samePixels(draw(cached, narrow), draw(stock, narrow)));

  grid->GetOrCreateCellAttrPtr(0, 0)->SetBackgroundColour(*wxYELLOW);
  EXPECT_TRUE(samePixels(draw(cached, wide), draw(stock, wide)));
}

}  // namespace
