// A real MainFrame against the simulator, driven as a user would: discovery
// on the worker, firmware files from disk, update runs with polling threads.
#pragma once

#include <gtest/gtest.h>
#include <zsdk/registry.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_info.h"
#include "gui_test_support.h"

class WindowTest : public ::testing::Test {
 protected:
  using Col = SensorFwuGridTable::ColumnId;

  void SetUp() override {
    ASSERT_NE(zsdk::zsdk_lib(), nullptr) << "the simulator must be on the library search path";
    openWindow();
  }

  void TearDown() override {
    closeWindow();
    useDefaultFleet();
  }

  // A new window, as OnInit makes it; its deferred menu rebuild has run.
  void openWindow() {
    frame = new TestMainFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
    // Never the machine's own site policy; a test that needs one stands it in.
    frame->useSystemPolicyPath("/nonexistent/tolvane-test/policy.json");
    frame->setAppVersion(tolvane::APP_VERSION);
    frame->setAppName(tolvane::APP_NAME);
    frame->Show();
    flushEvents();
  }

  // Destroys the window (unless it already went) and lets it be deleted.
  void closeWindow() {
    // A run still going would keep polling threads reporting to the window.
    if (frame != nullptr && frame->windowRun().isUpdating()) {
      waitUntil([&] { return !frame->windowRun().isUpdating(); }, std::chrono::seconds(60));
    }
    if (frame != nullptr && !wxTheApp->IsScheduledForDestruction(frame)) frame->Destroy();
    flushEvents();
    frame = nullptr;
  }

  // Discover, as the menu item does, and wait for the finished event.
  void discover() {
    frame->clickMenu(frame->discoverMenuItem);
    ASSERT_TRUE(waitUntil([&] { return !frame->discoveryUnderWay(); }, std::chrono::seconds(20)))
        << "discovery did not finish";
  }

  void applyUpdates() {
    frame->clickMenu(frame->applyUpdatesMenuItem);
  }

  // Waits for the end of the update run that Apply updates began.
  void waitForRunEnd(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    ASSERT_TRUE(waitUntil(
        [&] { return !frame->windowRun().isUpdating() && statusText() == "Update finished"; }, timeout))
        << "the update run did not end; status bar: " << statusText();
  }

  // A firmware file of our own in the test home; only its name matters to
  // the window, its first line to the simulator.
  std::string firmwareFile(const std::string& name, const std::string& version = "9.9.9") {
    const std::string path = testHomeDir() + "/" + name;
    std::ofstream(path) << "QUARN-SIM-FIRMWARE version=" << version << "\n";
    return path;
  }

  wxString statusText() const { return frame->statusBar->GetStatusText(0); }
  std::shared_ptr<SensorData> row(int index) const { return frame->table()->GetSensor(index); }
  wxString cell(int rowIndex, int col) const { return frame->sensorGrid->GetCellValue(rowIndex, col); }

  TestMainFrame* frame = nullptr;
};
