/*
 * Builds the question asked before flashing and shows it in a dialog. planQuestionText walks the
 * plan once, counting the sensors to be flashed and sorting each listed one into a downgrade,
 * reinstall or left-out text. It returns no text when nothing is flashed or nothing is unusual.
 * confirmPlan shows that text as a Yes/No warning with No as the default, and takes the absence of
 * text as consent.
 */
#include "plan_question.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include <algorithm>

namespace {

wxString utf8(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

std::optional<wxString> planQuestionText(const tolvane::RunPlan& plan, const std::optional<std::string>& fileVersion,
                                         const std::string& firmwareFile) {
  wxString downgrades;
  wxString reinstalls;
  wxString leftOut;
  std::size_t flashed = 0;
  // Sensors marked left out are listed but not counted in `flashed`; every other sensor is
  // counted, whatever its class.
  for (const auto& planned : plan.sensors) {
    const tolvane::SensorRunEntry& e = planned.entry;
    if (planned.leftOut) {
      // The reason is shown when there is one, or else the outcome's name.
      leftOut += "\n  " + utf8(e.id) + " (" + utf8(e.reason.empty() ? tolvane::outcomeName(e.outcome) : e.reason) + ")";
      continue;
    }
    ++flashed;
    // An unknown version reads "?", giving for example "\n  s7 (? -> 2.0)".
    const wxString line = "\n  " + utf8(e.id) + " (" + utf8(e.firmwareBefore.value_or("?")) + " -> " +
                          utf8(fileVersion.value_or("?")) + ")";
    switch (tolvane::planClass(e.firmwareBefore, fileVersion)) {
      case tolvane::PlanClass::Downgrade:
        downgrades += line;
        break;
      case tolvane::PlanClass::Reinstall:
        reinstalls += line;
        break;
      // Any other class, such as an upgrade, adds no line but was already counted in `flashed`.
      default:
        break;
    }
  }
  // Sensors that did not fit the plan join the left-out list without being counted as flashed.
  for (const auto& e : plan.notFitting) leftOut += "\n  " + utf8(e.id) + " (" + utf8(e.reason) + ")";
  // Nothing to flash: the run only names what it leaves out.
  if (flashed == 0 || (downgrades.empty() && reinstalls.empty() && leftOut.empty())) return std::nullopt;
  // The plural form is picked from `flashed`, and only the file's name is shown, not its folder.
  wxString text = wxString::Format(wxPLURAL("Update %zu sensor with %s?", "Update %zu sensors with %s?", static_cast<unsigned>(flashed)),
                                   flashed, wxFileName(utf8(firmwareFile)).GetFullName());
  if (!downgrades.empty()) text += "\n\n" + wxGetTranslation("To an older version:") + downgrades;
  if (!reinstalls.empty()) text += "\n\n" + wxGetTranslation("The version they run, again:") + reinstalls;
  if (!leftOut.empty()) text += "\n\n" + wxGetTranslation("Left out, although ticked:") + leftOut;
  return text;
}

bool confirmPlan(wxWindow* parent, const tolvane::RunPlan& plan, const std::optional<std::string>& fileVersion,
                 const std::string& firmwareFile) {
  const auto text = planQuestionText(plan, fileVersion, firmwareFile);
  // With no question, the run goes on without asking.
  if (!text) return true;
  wxMessageDialog question(parent, *text, wxGetTranslation("Check the update plan"),
                           wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  question.SetYesNoLabels(wxGetTranslation("&Update"), wxGetTranslation("&Cancel"));
  return question.ShowModal() == wxID_YES;
}
