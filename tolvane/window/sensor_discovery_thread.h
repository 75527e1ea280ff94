// The discovery worker: finds the sensors, connects to each one and reads
// what the grid shows, reporting to the window by posted events only.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <thread>

class SensorDiscoveryThread {
 public:
  // `window` receives the four discovery events; it must outlive the worker,
  // which its owner ensures by stopping and joining the worker first.
  // Built on the GUI thread, which also looks up the texts the worker shows.
  explicit SensorDiscoveryThread(wxEvtHandler* window);
  ~SensorDiscoveryThread();
  SensorDiscoveryThread(const SensorDiscoveryThread&) = delete;
  SensorDiscoveryThread& operator=(const SensorDiscoveryThread&) = delete;

  void start();
  // Asks the worker to end: it makes no further library call and posts no
  // further event once the call in progress has returned.
  void stop() { m_stopRequested.store(true); }
  // Waits for the worker to end (at once when it never ran).
  void join();

  // The worker's body.
  void run();

 private:
  bool stopRequested() const { return m_stopRequested.load(); }
  void post(wxEvent* event);

  struct Texts {
    wxString notSet;
    wxString notAvailable;
  };

  wxEvtHandler* m_window;
  const Texts m_texts;
  std::atomic<bool> m_stopRequested{false};
  std::thread m_thread;
};
