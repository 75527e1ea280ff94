/*
 * Turns the runs that were cut off into a warning notice with Retry and Show report buttons.
 * showRuns keeps the list, then either shows the text that message builds from it or dismisses the
 * bar. Both buttons act on the list's last run, which the header calls the newest. Retry also
 * dismisses the notice, while Show report leaves it up.
 */
#include "cut_off_info_bar.h"

#include <wx/translation.h>

#include <string>

CutOffInfoBar::CutOffInfoBar(wxWindow* parent, RunAction retry, RunAction showReport)
    : wxInfoBar(parent) {
  // Shown and hidden at once, with no sliding effect.
  SetShowHideEffects(wxSHOW_EFFECT_NONE, wxSHOW_EFFECT_NONE);
  AddButton(RETRY_ID, wxGetTranslation("Retry"));
  AddButton(SHOW_REPORT_ID, wxGetTranslation("Show report"));
  Bind(wxEVT_BUTTON, [this, retry = std::move(retry)](wxCommandEvent&) {
    if (!m_runs.empty()) retry(m_runs.back());
    Dismiss();
  }, RETRY_ID);
  // The report leaves the notice up: Retry may still follow.
  Bind(wxEVT_BUTTON, [this, showReport = std::move(showReport)](wxCommandEvent&) {
    if (!m_runs.empty()) showReport(m_runs.back());
  }, SHOW_REPORT_ID);
}

wxString CutOffInfoBar::message(const std::vector<tolvane::StoredRun>& runs) {
  std::string text;
  for (const auto& run : runs) {
    std::string underWay;
    // Stops at the shorter of the sensor and phase lists, so a run whose lists disagree names only
    // sensors that have a phase.
    for (std::size_t i = 0; i < run.report.sensors.size() && i < run.phases.size(); ++i) {
      const tolvane::SensorPhase phase = run.phases[i];
      if (phase != tolvane::SensorPhase::Starting && phase != tolvane::SensorPhase::Updating) continue;
      // For example, sensor A updating at progress 40 and sensor B starting give "A (at 40 %), B
      // (starting)"; an Updating sensor with no progress entry reads 0 %.
      underWay += (underWay.empty() ? "" : ", ") + run.report.sensors[i].id +
                  (phase == tolvane::SensorPhase::Updating
                       ? " (at " + std::to_string(i < run.progress.size() ? run.progress[i] : 0) + " %)"
                       : std::string(" (starting)"));
    }
    if (!text.empty()) text += "\n";
    text += "Update run " + std::to_string(run.number) + " (" + run.report.source + ", " + run.user + ", started " +
            tolvane::isoTime(run.report.started) + ") was cut off before it ended. " +
            (underWay.empty() ? std::string("No sensor was under way.")
                              : "Under way then: " + underWay +
                                    ". They may still be flashing and stay held: check them before a retry.");
  }
  return wxString::FromUTF8(text);
}

void CutOffInfoBar::showRuns(std::vector<tolvane::StoredRun> runs) {
  m_runs = std::move(runs);
  // An empty list still replaces the kept runs, so the buttons find none to act on.
  if (m_runs.empty()) {
    if (IsShown()) Dismiss();
    return;
  }
  ShowMessage(message(m_runs), wxICON_WARNING);
}
