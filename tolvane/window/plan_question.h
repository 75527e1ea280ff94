// Apply's question before flashing, asked only when the plan is not what
// ticking the rows promised: a sensor would go to an older version or get
// the version it runs again, or a row the window counted as eligible is left
// out. A plain run of upgrades goes on unasked.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <optional>
#include <string>

#include "run_plan.h"

// The question, listing those sensors; none when Apply may go on unasked.
std::optional<wxString> planQuestionText(const tolvane::RunPlan& plan, const std::optional<std::string>& fileVersion,
                                         const std::string& firmwareFile);

// Asks it (No is the default); true when there is none or the answer is Yes.
bool confirmPlan(wxWindow* parent, const tolvane::RunPlan& plan, const std::optional<std::string>& fileVersion,
                 const std::string& firmwareFile);
