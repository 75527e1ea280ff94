// The summary shown when a run ends: counts per outcome, each sensor that did
// not complete with its reason, the report's path with "Open folder", and
// "Retry failed". Not modal: the window stays usable beside it, and one
// summary is reused for each run.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <functional>
#include <optional>

#include "run_report.h"

class RunSummaryDialog : public wxDialog {
 public:
  // `retry` starts a run of the entries given, with the report's file and settings.
  RunSummaryDialog(wxWindow* parent, std::function<void(const tolvane::RunReport&)> retry);

  // Fills the summary with a run that has ended.
  void showRun(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths);
  // Whether the window could start a run now: "Retry failed" follows it.
  void setRetryPossible(bool possible);

  const tolvane::RunReport& report() const { return m_report; }

  wxStaticText* headingText = nullptr;
  wxStaticText* countsText = nullptr;
  wxListCtrl* sensorList = nullptr;
  wxStaticText* retryNote = nullptr;
  wxStaticText* reportText = nullptr;
  wxButton* openFolderButton = nullptr;
  wxButton* retryButton = nullptr;

 private:
  void onOpenFolder(wxCommandEvent& event);
  void onRetry(wxCommandEvent& event);
  void updateRetryButton();

  std::function<void(const tolvane::RunReport&)> m_retry;
  tolvane::RunReport m_report;
  std::optional<tolvane::WrittenReport> m_paths;
  bool m_retryPossible = true;
  bool m_anyRetryable = false;
};
