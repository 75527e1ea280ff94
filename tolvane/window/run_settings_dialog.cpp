/*
 * A dialog for editing run settings, with three number fields, a target-version text field and two
 * checkboxes. settings() reads the controls over a copy of the settings it was opened with, so any
 * fields the dialog does not show are kept. OK is bound to onOk, which checks the result with
 * runSettingsFault. On a fault it shows the message and keeps the dialog open; otherwise it lets
 * the click through.
 */
#include "run_settings_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/translation.h>

#include "accessible_name.h"

namespace {

// Adds one row to the two-column grid, with the label on the left and the spin on the right. The
// accessible name is the label with its '&' mnemonic stripped.
wxSpinCtrl* addSpin(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label, const wxString& tip,
                    int min, int max, int value) {
  grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
  auto* spin = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxSP_ARROW_KEYS, min, max, value);
  setAccessibleName(*spin, wxStripMenuCodes(label));
  spin->SetToolTip(tip);
  grid->Add(spin, 1, wxEXPAND);
  return spin;
}

}  // namespace

RunSettingsDialog::RunSettingsDialog(wxWindow* parent, const tolvane::RunSettings& settings)
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Run settings")), m_given(settings) {
  // Two columns, 6 px between rows and 12 px between columns.
  auto* grid = new wxFlexGridSizer(2, 6, 12);
  // Only the control column widens when the dialog is resized.
  grid->AddGrowableCol(1);
  // The spin's own range, 1 to MAX_PARALLEL, limits what can be entered.
  parallelCtrl = addSpin(this, grid, wxGetTranslation("&Sensors at once"),
                         wxGetTranslation("Sensors updated at the same time (1 to 64)"), 1,
                         tolvane::MAX_PARALLEL, settings.parallel);
  canaryCtrl = addSpin(this, grid, wxGetTranslation("&Canary (0 = none)"),
                       wxGetTranslation("The first sensors are updated alone; the others start only "
                                        "when all of them completed"),
                       0, tolvane::MAX_RUN_COUNT, settings.canary);
  maxFailuresCtrl = addSpin(this, grid, wxGetTranslation("&Failure budget (0 = none)"),
                            wxGetTranslation("No further sensor starts once this many did not complete"),
                            0, tolvane::MAX_RUN_COUNT, settings.maxFailures);
  grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("&Target version (empty = none)")), 0,
            wxALIGN_CENTER_VERTICAL);
  targetVersionCtrl = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(settings.targetVersion));
  setAccessibleName(*targetVersionCtrl, wxGetTranslation("Target version"));
  targetVersionCtrl->SetToolTip(wxGetTranslation(
      "Sensors already at this version are left out; a sensor that reads back another version "
      "after its update has not completed"));
  grid->Add(targetVersionCtrl, 1, wxEXPAND);
  // An empty cell in the label column puts the checkbox in the control column.
  grid->AddSpacer(0);
  allowOlderCtrl = new wxCheckBox(this, wxID_ANY, wxGetTranslation("Allow &older firmware (next run only)"));
  allowOlderCtrl->SetValue(settings.allowOlder);
  allowOlderCtrl->SetToolTip(wxGetTranslation(
      "A sensor that runs a newer version than the file's is updated instead of left out, unless the "
      "site policy forbids downgrades"));
  grid->Add(allowOlderCtrl, 1, wxEXPAND);
  grid->AddSpacer(0);
  allowReinstallCtrl = new wxCheckBox(this, wxID_ANY, wxGetTranslation("Allow re&install (next run only)"));
  allowReinstallCtrl->SetValue(settings.allowReinstall);
  allowReinstallCtrl->SetToolTip(wxGetTranslation(
      "A sensor that already runs the file's version is flashed again instead of left out"));
  grid->Add(allowReinstallCtrl, 1, wxEXPAND);

  problemText = new wxStaticText(this, wxID_ANY, wxEmptyString);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxALL | wxEXPAND, 12);
  top->Add(problemText, 0, wxLEFT | wxRIGHT | wxEXPAND, 12);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 12);
  SetSizerAndFit(top);
  // OK passes through onOk before the dialog's default handling.
  Bind(wxEVT_BUTTON, &RunSettingsDialog::onOk, this, wxID_OK);
  parallelCtrl->SetFocus();
}

tolvane::RunSettings RunSettingsDialog::settings() const {
  // Starts from a copy of the given settings so that fields without a control keep their values.
  tolvane::RunSettings s = m_given;
  s.parallel = parallelCtrl->GetValue();
  s.canary = canaryCtrl->GetValue();
  s.maxFailures = maxFailuresCtrl->GetValue();
  // Surrounding whitespace is dropped, so "  2.1 " becomes "2.1" and an all-blank entry becomes
  // empty.
  s.targetVersion = targetVersionCtrl->GetValue().Strip(wxString::both).utf8_string();
  s.allowOlder = allowOlderCtrl->GetValue();
  s.allowReinstall = allowReinstallCtrl->GetValue();
  return s;
}

void RunSettingsDialog::onOk(wxCommandEvent& event) {
  if (const auto fault = tolvane::runSettingsFault(settings())) {
    // The fault text is shown in place, and the dialog stays open.
    problemText->SetLabel(wxString::FromUTF8(*fault));
    Layout();
    // Layout then Fit resize the dialog so a long message is fully visible.
    Fit();
    return;
  }
  // Skipping lets wxDialog's own OK handling run and close the dialog.
  event.Skip();
}
