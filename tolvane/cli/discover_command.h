// `tolvane-cli discover`: every sensor on the network, as a table or JSON.
#pragma once

namespace tolvane::cli {

// Exit status: 0, or 2 without the sensor library.
int runDiscover(bool json);

}  // namespace tolvane::cli
