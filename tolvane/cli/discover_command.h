// `tolvane-cli discover`: every sensor on the network, as a table or JSON.
#pragma once

#include "store_thread.h"

namespace tolvane::cli {

// Exit status: 0, or 2 without the sensor library. What it saw goes into the
// store's inventory, if there is one.
int runDiscover(bool json, StoreThread* store);

}  // namespace tolvane::cli
