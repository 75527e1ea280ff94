/*
 * Formats a hold as one line: run number, user, ISO start time, and any cut-off mark.
 */
#include "hold.h"

#include "run_report.h"

namespace tolvane {

std::string holdReason(const Hold& hold) {
  return "held by run " + std::to_string(hold.run) + " (" + hold.user + ", started at " +
         isoTime(hold.started) + (hold.cutOff ? ", cut off)" : ")");
}

}  // namespace tolvane
