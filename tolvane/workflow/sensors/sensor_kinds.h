// The row states and sensor families that the update workflow works with.
// Plain integer enumerations, so the window's records and the command line
// share them without wxWidgets.
#pragma once

namespace tolvane {

enum Status : int {
  DISCONNECTED = 0,
  CONNECTING = 1,
  CONNECTED = 2,
  QUEUED_FOR_UPDATE = 3,
  UPDATING = 4,
  UPDATE_COMPLETED = 5,
  UPDATE_COMPLETED_AND_REBOOTED = 6,
  UPDATE_CANCELED = 7,
  UPDATE_TIMEOUT_ERROR = 8,
  UPDATE_FAILED = 9,
};

// A sensor's family, and the family of a firmware file.
enum Family : int {
  Unknown = -1,
  G2 = 0,
  G3 = 1,
};

}  // namespace tolvane
