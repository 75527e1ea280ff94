// A virtual X server for the window benchmarks when there is no display.
#pragma once

#include <sys/types.h>

namespace window_bench {

class VirtualDisplay {
 public:
  // Starts Xvfb on a free display and sets DISPLAY, unless DISPLAY is set.
  VirtualDisplay();
  // Stops the Xvfb it started.
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // False when there was no display and Xvfb could not be started.
  bool ok() const { return m_ok; }

 private:
  pid_t m_xvfb = -1;
  bool m_ok = false;
};

}  // namespace window_bench
