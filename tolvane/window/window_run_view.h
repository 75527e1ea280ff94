// The window's side of one run: what the workflow's UpdateRun decides,
// shown in the rows and the lines. Every call but post comes on the GUI
// thread; post comes from any thread and reaches the window only while the
// window's run lives.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "window_run.h"

class WindowRunView : public tolvane::RunExecutor, public tolvane::RunObserver {
 public:
  WindowRunView(std::shared_ptr<WindowRun::Link> link, std::vector<std::shared_ptr<SensorData>> records)
      : m_link(std::move(link)), m_records(std::move(records)) {}

  const std::shared_ptr<SensorData>& record(std::size_t index) const { return m_records[index]; }
  std::optional<std::size_t> indexOf(const std::shared_ptr<SensorData>& record) const {
    const auto it = std::find(m_records.begin(), m_records.end(), record);
    if (it == m_records.end()) return std::nullopt;
    return static_cast<std::size_t>(it - m_records.begin());
  }

  void post(std::function<void()> call) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> call) override;
  void line(const std::string& text) override;
  void startStepRuns() override;
  void progressReport(tolvane::UpdateRun& run, std::size_t index, const std::string& sensorId,
                      int progress) override;
  zsdk::SensorPtr handleFor(std::size_t index) override;
  bool sensorTaken(std::size_t index) override;
  void sensorChanged(const tolvane::SensorEvent& event) override;
  void sensorEnded(const tolvane::SensorEvent& event) override;
  void sensorStarted(const tolvane::SensorEvent& event) override;
  void versionReadBack(const tolvane::SensorEvent& event, const tolvane::VersionCheck& check) override;
  void lifecycleChanged(tolvane::RunLifecycle lifecycle) override;
  void recordFailed(const std::string& error) override;
  void exportFailed(const std::string& error) override;
  void runEnded(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths) override;

 private:
  std::shared_ptr<WindowRun::Link> m_link;
  std::vector<std::shared_ptr<SensorData>> m_records;
};
