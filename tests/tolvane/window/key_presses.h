// Key presses through the X server, as a user at the keyboard makes them.
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/uiaction.h>

#include <chrono>

#include "gui_test_support.h"

// Counts the key releases that reach the program: a key's release comes
// after its press has been handled.
class KeyReleases : public wxEventFilter {
 public:
  KeyReleases() { wxEvtHandler::AddFilter(this); }
  ~KeyReleases() override { wxEvtHandler::RemoveFilter(this); }
  KeyReleases(const KeyReleases&) = delete;
  KeyReleases& operator=(const KeyReleases&) = delete;
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_KEY_UP) ++count;
    return Event_Skip;
  }
  int count = 0;
};

// One key press, with modifiers, to whatever has the focus; returns once
// the program has handled it.
inline void pressKey(KeyReleases& releases, int key, int modifiers = wxMOD_NONE) {
  const int before = releases.count;
  wxUIActionSimulator keys;
  ASSERT_TRUE(keys.Char(key, modifiers));
  ASSERT_TRUE(waitUntil([&] { return releases.count > before; }, std::chrono::seconds(5)))
      << "key " << key << " never reached the program";
  flushEvents();
}
