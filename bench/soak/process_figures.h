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
// Starts VmHWM again from the resident memory now (/proc/self/clear_refs),
// after handing the memory the allocator keeps free, in every arena, back
// to the system: the peak of what follows, not of what came before nor of
// free memory a thread's arena happens to keep. False when it cannot.
bool restartPeakMemory();
// The bytes the allocator has handed out and not yet been given back
// (mallinfo2: in use in the arenas and in mmapped chunks): what a leak raises,
// whatever the arenas keep free.
long heapInUseKib();
// VmPeak: the peak of the address space so far, in KiB. A thread that ended
// but was never joined keeps its stack mapped, so this grows with them.
std::optional<long> peakVirtualKib();

}  // namespace soak
