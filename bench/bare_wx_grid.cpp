// Baseline for bench_startup: the least a wxWidgets program with one frame and
// one grid does to start. With TOLVANE_EXIT_WHEN_IDLE set it prints a line at
// the first idle turn after the frame is shown and quits, like tolvane does.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <zsdk/log.h>

#include <cstdlib>

class BareGridApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bare grid", wxDefaultPosition, wxSize(991, 562));
    auto* panel = new wxPanel(frame);
    auto* grid = new wxGrid(panel, wxID_ANY);
    grid->CreateGrid(1, 9);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxEXPAND | wxALL, 10);
    panel->SetSizer(sizer);
    frame->Show();
    const char* exitWhenIdle = std::getenv("TOLVANE_EXIT_WHEN_IDLE");
    if (exitWhenIdle != nullptr && *exitWhenIdle != '\0') {
      frame->Bind(wxEVT_IDLE, [this, frame](wxIdleEvent& event) {
        event.Skip();
        if (idleSeen) return;
        idleSeen = true;
        zsdk::writeLine("bare grid idle after start-up");
        frame->Close();
      });
    }
    return true;
  }

 private:
  bool idleSeen = false;
};

wxIMPLEMENT_APP(BareGridApp);
