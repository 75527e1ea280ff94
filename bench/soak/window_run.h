// One update run of the window half: the real main window discovers a fleet
// with random faults, opens a firmware file, ticks every row and applies the
// updates at the product's own poll interval; then the rows and the run's
// report must say what the faults allow, for every sensor.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "random_faults.h"
#include "soak_summary.h"
#include "window_bench.h"

namespace soak {

// The real MainFrame; opens the run's record and the stall bound.
class SoakFrame : public window_bench::BenchFrame {
 public:
  SoakFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& appFolder)
      : BenchFrame(parent, id, title, appFolder) {}
};

struct WindowRun {
  int number = 0;
  std::vector<SensorFaults> fleet;  // of one family, the firmware file's
  tolvane::Family family = tolvane::G2;
  std::chrono::seconds deadline{600};
};

// Reports already there before the run are in `seenReports`; the run's own
// is added.
void runInWindow(const window_bench::WindowBenchSession& session, SoakFrame& frame,
                 const WindowRun& run, std::set<std::string>& seenReports, SoakSummary& summary);

}  // namespace soak
