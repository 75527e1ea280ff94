// The window's own notice of runs that were cut off (a crash, a kill, a
// power loss) since it last looked: which sensors were under way then (they
// may still be flashing and stay held), with "Retry" and "Show report".
#pragma once

#include <wx/infobar.h>

#include <functional>
#include <vector>

#include "run_store.h"

class CutOffInfoBar : public wxInfoBar {
 public:
  using RunAction = std::function<void(const tolvane::StoredRun& run)>;
  CutOffInfoBar(wxWindow* parent, RunAction retry, RunAction showReport);

  // Shows the runs (the buttons act on the newest); hidden when there are none.
  void showRuns(std::vector<tolvane::StoredRun> runs);
  const std::vector<tolvane::StoredRun>& runs() const { return m_runs; }

  // The notice's text for `runs`.
  static wxString message(const std::vector<tolvane::StoredRun>& runs);

  static constexpr int RETRY_ID = wxID_HIGHEST + 701;
  static constexpr int SHOW_REPORT_ID = wxID_HIGHEST + 702;

 private:
  std::vector<tolvane::StoredRun> m_runs;
};
