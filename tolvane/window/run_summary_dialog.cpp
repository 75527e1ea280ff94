/*
 * A summary window built once and refilled for each ended run. showRun stores the report and the
 * report paths, then sets the heading, counts per outcome, the table of sensors that did not
 * complete, a note on those that cannot be retried, and the report path. "Retry failed" is enabled
 * only when the report has retryable entries and the owner has said a run may start, through
 * setRetryPossible. onRetry checks both conditions again before passing the stored report to the
 * callback. "Open folder" opens the folder that holds the JSON report.
 */
#include "run_summary_dialog.h"

#include <wx/sizer.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "accessible_name.h"
#include "run_outcomes.h"

namespace {

// Column indices, in the same order as the AppendColumn calls below.
enum SummaryColumn { SUMMARY_ID, SUMMARY_SERIAL, SUMMARY_OUTCOME, SUMMARY_REASON };

}  // namespace

RunSummaryDialog::RunSummaryDialog(wxWindow* parent, std::function<void(const tolvane::RunReport&)> retry)
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Update run summary"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_retry(std::move(retry)) {
  headingText = new wxStaticText(this, wxID_ANY, wxEmptyString);
  wxFont bold = headingText->GetFont();
  bold.MakeBold();
  headingText->SetFont(bold);
  countsText = new wxStaticText(this, wxID_ANY, wxEmptyString);
  sensorList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxLC_REPORT | wxLC_SINGLE_SEL);
  setAccessibleName(*sensorList, wxGetTranslation("Sensors that did not complete"));
  sensorList->AppendColumn(wxGetTranslation("ID"));
  sensorList->AppendColumn(wxGetTranslation("Serial number"));
  sensorList->AppendColumn(wxGetTranslation("Outcome"));
  sensorList->AppendColumn(wxGetTranslation("Reason"));
  const int charWidth = GetCharWidth();
  // The height is also given in character widths, 16 of them.
  sensorList->SetMinSize(wxSize(charWidth * 90, charWidth * 16));
  retryNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
  reportText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_MIDDLE);

  openFolderButton = new wxButton(this, wxID_ANY, wxGetTranslation("Open &folder"));
  openFolderButton->SetToolTip(wxGetTranslation("Open the folder of the run's report"));
  retryButton = new wxButton(this, wxID_ANY, wxGetTranslation("&Retry failed"));
  retryButton->SetToolTip(wxGetTranslation(
      "Update the sensors that did not complete again, with the same file and settings"));
  auto* close = new wxButton(this, wxID_CLOSE);
  SetEscapeId(wxID_CLOSE);
  // The Close button serves both as the escape action and as the dialog's affirmative action.
  SetAffirmativeId(wxID_CLOSE);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(openFolderButton, 0, wxRIGHT, 6);
  // The stretch keeps "Open folder" on the left and pushes Retry and Close to the right.
  buttons->AddStretchSpacer();
  buttons->Add(retryButton, 0, wxRIGHT, 6);
  buttons->Add(close, 0);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(headingText, 0, wxALL | wxEXPAND, 12);
  top->Add(countsText, 0, wxLEFT | wxRIGHT | wxEXPAND, 12);
  top->Add(sensorList, 1, wxALL | wxEXPAND, 12);
  top->Add(retryNote, 0, wxLEFT | wxRIGHT | wxEXPAND, 12);
  top->Add(reportText, 0, wxALL | wxEXPAND, 12);
  top->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 12);
  SetSizerAndFit(top);

  openFolderButton->Bind(wxEVT_BUTTON, &RunSummaryDialog::onOpenFolder, this);
  retryButton->Bind(wxEVT_BUTTON, &RunSummaryDialog::onRetry, this);
}

void RunSummaryDialog::showRun(const tolvane::RunReport& report,
                               const std::optional<tolvane::WrittenReport>& paths) {
  // The report is kept so that a later Retry uses this run, not whatever the caller holds then.
  m_report = report;
  m_paths = paths;
  const std::size_t total = report.sensors.size();
  // For example: "Run 12 ended (stopped): 5 sensors, fw.bin".
  headingText->SetLabel(wxString::Format(
      wxGetTranslation("Run %lld ended%s: %zu sensors, %s"), static_cast<long long>(report.number),
      report.interrupted ? wxGetTranslation(" (stopped)") : wxString(), total,
      wxString::FromUTF8(report.firmwareFile)));

  wxString counts;
  // One line per outcome, such as "failed: 2".
  for (const auto& [outcome, count] : tolvane::outcomeCounts(report)) {
    if (!counts.empty()) counts += "\n";
    counts += wxString::Format("%s: %d", wxString::FromUTF8(tolvane::outcomeName(outcome)), count);
  }
  countsText->SetLabel(counts);

  sensorList->DeleteAllItems();
  for (const auto& entry : tolvane::notCompleted(report)) {
    // Appended at the end, so rows keep the order notCompleted returns.
    const long item = sensorList->InsertItem(sensorList->GetItemCount(), wxString::FromUTF8(entry.id));
    // A sensor without a serial number gets an empty cell.
    sensorList->SetItem(item, SUMMARY_SERIAL, wxString::FromUTF8(entry.serial.value_or("")));
    sensorList->SetItem(item, SUMMARY_OUTCOME, wxString::FromUTF8(tolvane::outcomeName(entry.outcome)));
    sensorList->SetItem(item, SUMMARY_REASON, wxString::FromUTF8(entry.reason));
  }
  // Wide enough for the header and for every text.
  for (int col = SUMMARY_ID; col <= SUMMARY_REASON; ++col) {
    sensorList->SetColumnWidth(col, wxLIST_AUTOSIZE_USEHEADER);
    const int header = sensorList->GetColumnWidth(col);
    // With no rows, the header width is final.
    if (sensorList->GetItemCount() == 0) continue;
    sensorList->SetColumnWidth(col, wxLIST_AUTOSIZE);
    // The wider of the header and the content wins.
    sensorList->SetColumnWidth(col, std::max(header, sensorList->GetColumnWidth(col)));
  }

  const auto retryable = tolvane::retryableEntries(report);
  // Sensors that did not complete but cannot be retried; for example, 5 not completed and 3
  // retryable gives 2, and the note appears.
  const std::size_t barred = tolvane::notCompleted(report).size() - retryable.size();
  m_anyRetryable = !retryable.empty();
  retryNote->SetLabel(barred == 0 ? wxString()
                                  : wxString::Format(wxGetTranslation(
                                                         "%zu sensors timed out, stalled or were abandoned: "
                                                         "they may still be flashing and are not retried "
                                                         "before a new discovery."),
                                                     barred));
  // Without paths, no report file was written, so "Open folder" is disabled below.
  if (paths) {
    reportText->SetLabel(wxString::Format(wxGetTranslation("Report: %s"), wxString::FromUTF8(paths->jsonPath)));
    reportText->SetToolTip(wxString::FromUTF8(paths->jsonPath));
  } else {
    reportText->SetLabel(wxGetTranslation("No report file was written (see the program's output)"));
    reportText->UnsetToolTip();
  }
  openFolderButton->Enable(paths.has_value());
  updateRetryButton();
  Layout();
  // Fit resizes the dialog to the new content, growing or shrinking it.
  Fit();
}

void RunSummaryDialog::setRetryPossible(bool possible) {
  m_retryPossible = possible;
  updateRetryButton();
}

// Enabled only when there is something to retry and the window can start a run.
void RunSummaryDialog::updateRetryButton() { retryButton->Enable(m_anyRetryable && m_retryPossible); }

void RunSummaryDialog::onOpenFolder(wxCommandEvent& /*event*/) {
  if (!m_paths) return;
  // The folder is the parent of the JSON report's path.
  const std::string folder = std::filesystem::path(m_paths->jsonPath).parent_path().string();
  wxLaunchDefaultApplication(wxString::FromUTF8(folder));
}

void RunSummaryDialog::onRetry(wxCommandEvent& /*event*/) {
  // Checked again so a click is ignored if either condition changed since the button was enabled.
  if (!m_anyRetryable || !m_retryPossible) return;
  // With an empty callback, nothing happens.
  if (m_retry) m_retry(m_report);
}
