// Every menu item, tool and button reaches its own handler: the real command
// event goes in, and exactly that handler's visible effect comes out.
#include <wx/filedlg.h>

#include <ostream>
#include <string>

#include "captured_lines.h"
#include "native_about_box.h"
#include "window_fixture.h"

namespace {

// What a command visibly did; each handler has exactly one of these.
struct Effects {
  // Each flag is filled from one probe after the event is handled: discovery state, the row's
  // tick, the About boxes, pending destruction, file dialog titles and the captured output. The
  // defaulted == compares all six, so an extra effect fails a case just as a missing one does.
  bool discoveryStarted = false;
  bool openDialogShown = false;
  bool noFirmwareLine = false;
  bool rowsTicked = false;
  bool aboutShown = false;
  bool windowDestroyed = false;
  bool operator==(const Effects&) const = default;
};

// Google Test finds this overload by argument-dependent lookup and uses it in failure messages;
// without it an Effects value would be printed as raw bytes.
void PrintTo(const Effects& e, std::ostream* os) {
  *os << "{discovery=" << e.discoveryStarted << " openDialog=" << e.openDialogShown
      << " noFirmwareLine=" << e.noFirmwareLine << " ticked=" << e.rowsTicked
      << " about=" << e.aboutShown << " destroyed=" << e.windowDestroyed << "}";
}

enum class Target { Frame, ToolBar, Button };
enum class Effect { Discover, OpenDialog, ApplyWithoutFile, SelectAll, About, Quit };

// Builds the expected Effects with exactly one flag set, e.g. only(Effect::About) gives {about=1}
// with the other five false; each enumerator sets a different flag.
Effects only(Effect effect) {
  Effects e;
  switch (effect) {
    case Effect::Discover:
      e.discoveryStarted = true;
      break;
    case Effect::OpenDialog:
      e.openDialogShown = true;
      break;
    case Effect::ApplyWithoutFile:
      e.noFirmwareLine = true;
      break;
    case Effect::SelectAll:
      e.rowsTicked = true;
      break;
    case Effect::About:
      e.aboutShown = true;
      break;
    case Effect::Quit:
      e.windowDestroyed = true;
      break;
  }
  return e;
}

// Cancels file dialogs and keeps their titles; other dialogs as DialogCatcher.
class CancellingDialogCatcher : public DialogCatcher {
 public:
  std::vector<wxString> fileDialogTitles;

 protected:
  // Dialogs that are not file dialogs go to the base class, so they land in its seen list, which
  // the test expects to stay empty. A file dialog is answered with wxID_CANCEL, so the handler
  // gets a result without anyone clicking.
  int Enter(wxDialog* dialog) override {
    auto* files = dynamic_cast<wxFileDialog*>(dialog);
    if (files == nullptr) return DialogCatcher::Enter(dialog);
    fileDialogTitles.push_back(files->GetMessage());
    return wxID_CANCEL;
  }
};

using CommandWiringTest = WindowTest;

TEST_F(CommandWiringTest, EachCommandReachesItsOwnHandler) {
  // With no sensors a Discover run finds nothing, so the wait after each case stays short.
  useScenario("none", R"({ "sensors": [] })");
  using IdOf = int (*)(const TestMainFrame&);
  // The id is a function rather than a number because every case opens a new window, so each id
  // has to be read from the current frame.
  const struct {
    const char* name;
    wxEventType type;
    Target target;
    IdOf id;
    Effect effect;
  } cases[] = {
      {"Discover menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.discoverMenuItem->GetId(); }, Effect::Discover},
      {"Discover tool", wxEVT_TOOL, Target::ToolBar,
       [](const TestMainFrame& f) { return f.discoverToolId; }, Effect::Discover},
      {"Open firmware menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.openFirmwareMenuItem->GetId(); }, Effect::OpenDialog},
      {"Open firmware tool", wxEVT_TOOL, Target::ToolBar,
       [](const TestMainFrame& f) { return f.openFirmwareToolId; }, Effect::OpenDialog},
      {"\"...\" button", wxEVT_BUTTON, Target::Button,
       [](const TestMainFrame& f) { return f.openFirmwareButton->GetId(); }, Effect::OpenDialog},
      {"Select all menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.selectAllMenuItem->GetId(); }, Effect::SelectAll},
      {"Apply updates menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.applyUpdatesMenuItem->GetId(); },
       Effect::ApplyWithoutFile},
      {"Apply updates tool", wxEVT_TOOL, Target::ToolBar,
       [](const TestMainFrame& f) { return f.applyUpdatesToolId; }, Effect::ApplyWithoutFile},
      {"About menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.aboutMenuItem->GetId(); }, Effect::About},
      // The About tool's id is kept nowhere; it is the last tool.
      {"About tool", wxEVT_TOOL, Target::ToolBar,
       [](const TestMainFrame& f) { return f.toolBar->GetToolByPos(6)->GetId(); }, Effect::About},
      {"Quit menu item", wxEVT_MENU, Target::Frame,
       [](const TestMainFrame& f) { return f.quitMenuItem->GetId(); }, Effect::Quit},
  };

  // Each case gets a new window, so one command's effect, such as a ticked row or a window
  // scheduled for deletion, cannot carry over into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closeWindow();
    openWindow();
    // The test keeps its own shared_ptr to the record, so the tick can still be read after the
    // command has run.
    auto record = std::make_shared<SensorData>();
    record->setId("row");
    record->setStatus(SensorData::CONNECTED);
    frame->table()->AddSensor(record);
    frame->updateWidgetsEnabled();  // enables the row, as a finished discovery would
    ASSERT_TRUE(record->isEnabled());

    wxCommandEvent event(c.type, c.id(*frame));
    wxEvtHandler* handler = frame->GetEventHandler();
    // Tool and button events go to those controls' own handlers and name them as the source, as a
    // real click would; command events then move up to the parent window, so the frame's handlers
    // are reached the same way a user would reach them.
    if (c.target == Target::ToolBar) {
      event.SetEventObject(frame->toolBar);
      handler = frame->toolBar->GetEventHandler();
    } else if (c.target == Target::Button) {
      event.SetEventObject(frame->openFirmwareButton);
      handler = frame->openFirmwareButton->GetEventHandler();
    } else {
      event.SetEventObject(frame);
    }

    Effects seen;
    std::vector<std::string> lines;
    {
      CancellingDialogCatcher dialogs;
      CapturedStdout out;
      handler->ProcessEvent(event);
      // The probes run straight after ProcessEvent, before any waiting, because discoveryUnderWay
      // turns false once the worker ends.
      seen.discoveryStarted = frame->discoveryUnderWay();
      seen.rowsTicked = record->update();
      seen.aboutShown = !shownAboutBoxes().empty();
      // Quit leaves the frame scheduled for deletion rather than deleted, which is why the frame
      // can still be read here.
      seen.windowDestroyed = wxTheApp->IsScheduledForDestruction(frame);
      for (const auto& title : dialogs.fileDialogTitles)
        seen.openDialogShown |= title == "Open firmware";
      // A window scheduled for deletion must not be polled. Any other window waits for a discovery
      // started by the command to end, so the next case does not start while a worker is still
      // running.
      if (!seen.windowDestroyed) {
        EXPECT_TRUE(
            waitUntil([&] { return !frame->discoveryUnderWay(); }, std::chrono::seconds(20)));
      }
      lines = out.lines();
      // The streamed message is built only on failure, so front() is never called on an empty
      // list.
      EXPECT_TRUE(dialogs.seen.empty()) << "no other dialog: " << dialogs.seen.front().message;
      EXPECT_LE(dialogs.fileDialogTitles.size(), 1u);
    }
    // Exactly one line counts; a repeated message counts as a different effect.
    seen.noFirmwareLine = countOf(lines, "No firmware file opened") == 1;
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("not implemented"), std::string::npos) << line;
    }
    EXPECT_EQ(seen, only(c.effect));
    // Closing the About boxes and waiting until none are left means the next case's aboutShown
    // probe starts from an empty list.
    if (seen.aboutShown) {
      const auto boxes = shownAboutBoxes();
      EXPECT_EQ(boxes.front().programName, "Tolvane");
      EXPECT_EQ(boxes.front().version, "1.1.0");
      closeAboutBoxes();
      EXPECT_TRUE(waitUntil([] { return shownAboutBoxes().empty(); }, std::chrono::seconds(5)));
    }
  }
}

}  // namespace
