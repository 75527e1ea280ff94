// What the soak measures of its own process: the threads it still runs and
// its peak memory, both read from /proc/self.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace soak {

// The threads of this process other than the main thread, each by its name
// (/proc/self/task/<tid>/comm; an unnamed thread shows the program's name).
std::vector<std::string> threadsBeyondMain();

// VmHWM of /proc/self/status: the peak resident memory so far, in KiB.
std::optional<long> peakMemoryKib();
// VmPeak: the peak of the address space so far, in KiB. A thread that ended
// but was never joined keeps its stack mapped, so this grows with them.
std::optional<long> peakVirtualKib();

}  // namespace soak
