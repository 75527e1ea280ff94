// The Run settings dialog: sensors at once, canary, failure budget, target
// version and, for the next run only, older firmware and reinstalls allowed; with the
// standard OK and Cancel (Enter and Esc).
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "run_settings.h"

class RunSettingsDialog : public wxDialog {
 public:
  RunSettingsDialog(wxWindow* parent, const tolvane::RunSettings& settings);

  // The settings it was opened with, changed as the dialog shows them.
  tolvane::RunSettings settings() const;

  wxSpinCtrl* parallelCtrl = nullptr;
  wxSpinCtrl* canaryCtrl = nullptr;
  wxSpinCtrl* maxFailuresCtrl = nullptr;
  wxTextCtrl* targetVersionCtrl = nullptr;
  wxCheckBox* allowOlderCtrl = nullptr;
  wxCheckBox* allowReinstallCtrl = nullptr;
  // Says why OK is refused (a target version that cannot be one).
  wxStaticText* problemText = nullptr;

 private:
  tolvane::RunSettings m_given;
  void onOk(wxCommandEvent& event);
};
