// The update run in the window: Apply updates, the start step, the progress
// handler, and the view through which the workflow's run shows itself in
// the rows, the status bar and the lines.
#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <algorithm>
#include <string>

#include "main_frame.h"
#include "plan_question.h"
#include "plan_question.h"
#include "file_digest.h"
#include "outcome_table.h"
#include "run_plan.h"
#include "app_paths.h"
#include "update_rules.h"

// The window's side of one run. Every call but post comes on the GUI thread;
// post comes from any thread and reaches the window only while it exists.
class WindowRunView : public tolvane::RunExecutor, public tolvane::RunObserver {
 public:
  WindowRunView(std::shared_ptr<MainFrame::ListenerLink> link,
                std::vector<std::shared_ptr<SensorData>> records)
      : m_link(std::move(link)), m_records(std::move(records)) {}

  const std::shared_ptr<SensorData>& record(std::size_t index) const { return m_records[index]; }
  std::optional<std::size_t> indexOf(const std::shared_ptr<SensorData>& record) const {
    const auto it = std::find(m_records.begin(), m_records.end(), record);
    if (it == m_records.end()) return std::nullopt;
    return static_cast<std::size_t>(it - m_records.begin());
  }

  void post(std::function<void()> call) override {
    // Held while posting, so the window cannot go away in between.
    std::lock_guard lock(m_link->mutex);
    if (m_link->frame != nullptr) m_link->frame->CallAfter(std::move(call));
  }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> call) override {
    if (MainFrame* frame = m_link->frame) frame->callAfterDelay(delay, std::move(call));
  }
  void line(const std::string& text) override { zsdk::writeLine(text); }
  void startStepRuns() override {
    if (MainFrame* frame = m_link->frame) frame->beginStartStep();
  }
  void progressReport(tolvane::UpdateRun& /*run*/, std::size_t /*index*/, const std::string& sensorId,
                      int progress) override {
    if (MainFrame* frame = m_link->frame) frame->onSensorUpdateProgress(sensorId, progress);
  }
  zsdk::SensorPtr handleFor(std::size_t index) override {
    return zsdk::findSensorByIdStr(m_records[index]->id().utf8_string());
  }
  bool sensorTaken(std::size_t index) override {
    const auto& record = m_records[index];
    const bool queued = record->status() == SensorData::QUEUED_FOR_UPDATE;
    if (MainFrame* frame = m_link->frame) frame->m_currentUpdatedSensor.store(record);
    return queued;
  }
  void sensorChanged(const tolvane::SensorEvent& event) override {
    m_records[event.index]->setProgressAndStatus(event.progress, event.status);
    // A sensor under way has no reason yet, whatever its record says meanwhile.
    const bool underWay = event.status == SensorData::QUEUED_FOR_UPDATE || event.status == SensorData::UPDATING;
    m_records[event.index]->setRunReason(underWay ? wxString() : wxString::FromUTF8(event.entry.reason));
    m_records[event.index]->setRunOutcome(underWay ? std::nullopt : std::optional(event.entry.outcome));
    // A new status text may be wider than the column.
    if (MainFrame* frame = m_link->frame) {
      frame->m_columnFitter->widenForRow(frame->sensorTable->GetRowOf(m_records[event.index]));
    }
  }
  void sensorEnded(const tolvane::SensorEvent& event) override {
    // The reason is set as the sensor ends, after its last row state.
    m_records[event.index]->setRunReason(wxString::FromUTF8(event.entry.reason));
    m_records[event.index]->setRunOutcome(event.entry.outcome);
    if (MainFrame* frame = m_link->frame) {
      frame->m_columnFitter->widenForRow(frame->sensorTable->GetRowOf(m_records[event.index]));
    }
  }
  void sensorStarted(const tolvane::SensorEvent& event) override {
    if (MainFrame* frame = m_link->frame) {
      frame->m_gridNavigation->bringRowIntoView(m_records[event.index]);
      frame->CallAfter([frame] { frame->SetStatusText(frame->runningStatusText()); });
    }
  }
  void versionReadBack(const tolvane::SensorEvent& event, const tolvane::VersionCheck& check) override {
    const tolvane::SensorRunEntry& entry = event.entry;
    const auto& record = m_records[event.index];
    zsdk::writeLine(entry.warning.empty() ? "Firmware of sensor " + entry.id + ": " +
                                                entry.firmwareBefore.value_or("N/A") + " -> " +
                                                *check.version
                                          : "WARNING: " + entry.warning);
    if (check.result == tolvane::VersionCheckResult::Changed) {
      record->setCurrentFw(wxString::FromUTF8(*check.version));
    } else {
      const wxString before = entry.firmwareBefore ? wxString::FromUTF8(*entry.firmwareBefore)
                                                   : wxGetTranslation("N/A");
      record->setCurrentFw(check.result == tolvane::VersionCheckResult::Unchanged
                               ? wxString::Format(wxGetTranslation("%s (unchanged)"), before)
                               : wxString::Format(wxGetTranslation("%s (not read back)"), before));
    }
    if (MainFrame* frame = m_link->frame) {
      frame->m_columnFitter->widenForRow(frame->sensorTable->GetRowOf(record));
      frame->sensorGrid->ForceRefresh();
    }
  }
  void lifecycleChanged(tolvane::RunLifecycle lifecycle) override {
    MainFrame* frame = m_link->frame;
    if (frame == nullptr || !frame->m_run || frame->m_runView.get() != this) return;
    // The window's run state follows the run's: it ends when nothing further
    // starts (read-backs go on, their sensors held), or after Stop when
    // every sensor under way and every read-back has ended.
    frame->m_isUpdating = frame->m_run->live();
    if (lifecycle == tolvane::RunLifecycle::Waiting || lifecycle == tolvane::RunLifecycle::Ended) {
      frame->endUpdateRunState();
    }
  }
  void recordFailed(const std::string& error) override {
    zsdk::writeLine("ERROR: couldn't write the store of record, no further sensor is started: " + error);
  }
  void exportFailed(const std::string& error) override {
    zsdk::writeLine("ERROR: couldn't write the run report: " + error);
  }
  void runEnded(const tolvane::RunReport& report,
                const std::optional<tolvane::WrittenReport>& paths) override {
    if (paths) zsdk::writeLine("Run report: " + paths->jsonPath);
    MainFrame* frame = m_link->frame;
    if (frame == nullptr) return;
    frame->showRunSummary(report, paths);
    // Let go of the run once its own call has returned.
    frame->CallAfter([frame] {
      std::erase_if(frame->m_runs, [](const auto& run) { return run->ended(); });
    });
  }

 private:
  std::shared_ptr<MainFrame::ListenerLink> m_link;
  std::vector<std::shared_ptr<SensorData>> m_records;
};

void MainFrame::onApplyUpdatesClicked(wxCommandEvent& /*event*/) {
  if (m_isUpdating) {
    zsdk::writeLine("Firmware update still in progress, wait until finished");
    return;
  }
  if (m_currentFirmwareFileName.empty()) {
    zsdk::writeLine("No firmware file opened");
    return;
  }
  updateSensorsToBeUpdated();
  // A ticked row is never passed over without a word.
  for (const auto& row : tickedRowsLeftOut()) {
    zsdk::writeLine("Sensor " + row.record->id().utf8_string() + " left out: " + row.reason.utf8_string());
  }
  if (m_sensorsToBeUpdatedList.empty()) {
    zsdk::writeLine("No sensors selected for update");
    return;
  }
  // The file is pinned now: a later pick from the recent files changes
  // nothing for this run.
  startRun(m_sensorsToBeUpdatedList,
           RunRequest{m_currentFirmwareFileName.utf8_string(), m_runSettings, m_retryOf, {}, true});
}

bool MainFrame::startRun(std::vector<std::shared_ptr<SensorData>> records, const RunRequest& request) {
  if (!m_store) {
    // Nothing is flashed that could not be recorded.
    zsdk::writeLine("ERROR: no update is started without the store of record: " + m_storeError);
    return false;
  }
  const tolvane::RunSettings& settings = request.settings;
  tolvane::RunOptions options;
  options.source = "window";
  options.firmwareFile = request.firmwareFile;
  options.settings = settings;
  options.retryOf = request.retryOf;
  options.reportsDir = tolvane::reportsDir(m_appUserDataDir.utf8_string());
  options.store = m_store;
  options.retryStore = tolvane::storeToNameInRetry("", m_appUserDataDir.utf8_string());
  // The policy is read once, now, and pinned for the run.
  options.policy = readFirmwarePolicy();
  if (!options.policy) return false;
  if (const auto sha = tolvane::fileSha256(options.firmwareFile)) {
    options.fileVersion = tolvane::fileVerdict(*options.policy, *sha).version;
  }
  // The policy's word on the file's version, else the target version.
  if (!options.fileVersion) options.fileVersion = settings.target();

  // The plan of every run, from what discovery read of the ticked rows.
  tolvane::PlanChoice choice;
  choice.all = true;
  choice.firmware = m_currentFirmwareFamily;
  choice.settings = settings;
  choice.fileVersion = options.fileVersion;
  choice.downgradesAllowed = options.policy->allowDowngrade;
  if (!request.retried.empty()) {
    // Only the rows this run takes: the others were named already.
    std::vector<tolvane::SensorRunEntry> retried;
    for (const auto& entry : request.retried) {
      if (std::any_of(records.begin(), records.end(),
                      [&](const auto& r) { return r->id().utf8_string() == entry.id; })) {
        retried.push_back(entry);
      }
    }
    choice.retry = std::move(retried);
  }
  std::vector<tolvane::DiscoveredSensor> fleet;
  for (const auto& record : records) {
    fleet.push_back(record->asDiscovered());
    choice.holds.push_back(record->heldBy());
  }
  tolvane::RunPlan plan = tolvane::makeRunPlan(fleet, choice);
  // The run's records in the plan's order (its sensors to start first);
  // every planned sensor is one of the rows.
  std::vector<std::shared_ptr<SensorData>> inPlan;
  std::erase_if(plan.sensors, [&](const tolvane::PlannedSensor& planned) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const auto& r) { return r->id().utf8_string() == planned.entry.id; });
    if (it == records.end()) return true;
    inPlan.push_back(*it);
    return false;
  });
  if (request.askFirst && !confirmPlan(this, plan, options.fileVersion, request.firmwareFile)) {
    zsdk::writeLine("Not confirmed: nothing was flashed");
    return false;
  }
  for (const auto& entry : plan.notFitting) zsdk::writeLine("Sensor " + entry.id + " left out: " + entry.reason);
  std::vector<bool> plannedOut;
  for (const auto& planned : plan.sensors) plannedOut.push_back(planned.leftOut);

  auto view = std::make_shared<WindowRunView>(m_listenerLink, inPlan);
  auto run = tolvane::UpdateRun::create(view, view, std::move(options), std::move(plan.sensors));
  std::string error;
  if (!run->begin(&error)) {
    zsdk::writeLine("ERROR: " + error);
    return false;
  }

  // The rows in row order; each shows what the plan and the claim made of it.
  for (const auto& record : records) {
    const auto index = view->indexOf(record);
    if (!index) continue;
    const tolvane::SensorRunEntry& entry = run->entry(*index);
    const tolvane::OutcomeTraits& traits = tolvane::traitsOf(entry.outcome);
    if (!traits.leftOut) {
      zsdk::writeLine(tolvane::goingToUpdateLine(entry.id));
      record->setRunReason(wxString());
      record->setRunOutcome(std::nullopt);
      record->setProgressAndStatus(0, SensorData::QUEUED_FOR_UPDATE);
      continue;
    }
    // The claim named the sensors another run took meanwhile; the plan's own
    // are named here.
    if (plannedOut[*index]) zsdk::writeLine("Sensor " + entry.id + " left out: " + entry.reason);
    record->setRunReason(wxString::FromUTF8(entry.reason));
    record->setRunOutcome(entry.outcome);
    if (traits.rowStatus) record->setProgressAndStatus(0, *traits.rowStatus);
  }
  records = std::move(inPlan);
  m_sensorsToBeUpdatedList = std::move(records);
  m_activeRunSettings = settings;
  // Older firmware and reinstalls were allowed for this run alone.
  m_runSettings.allowOlder = false;
  m_runSettings.allowReinstall = false;
  m_stopRequested = false;
  // The cut-off run's sensors are taken over now.
  m_retryOf = 0;
  m_run = run;
  m_runView = std::move(view);
  m_runs.push_back(std::move(run));
  // Before updateWidgetsEnabled: outside a run it rebuilds the queue from the
  // rows, and queued rows are no longer eligible.
  m_isUpdating = m_run->live();
  SetStatusText(runningStatusText());
  updateWidgetsEnabled();
  CallAfter([this] { startNextSensorUpdate(); });
  return true;
}

bool MainFrame::startNextSensorUpdate() {
  beginStartStep();
  if (m_run && m_run->lifecycle() == tolvane::RunLifecycle::Running) return m_run->startStep();
  if (!m_run || !m_run->live()) endUpdateRunState();
  return false;
}

void MainFrame::beginStartStep() {
  zsdk::writeLine("startNextSensorUpdate()");
  if (const auto finished = m_currentUpdatedSensor.exchange(nullptr)) {
    // With several at once the record taken last may still be updating.
    const auto handle = isUnderWay(finished) ? nullptr : zsdk::findSensorByIdStr(finished->id().utf8_string());
    if (handle) handle->setFirmwareUpdateProgressListener(nullptr);
  }
  CallAfter([this] { sensorGrid->ForceRefresh(); });
}

void MainFrame::endUpdateRunState() {
  m_run.reset();
  m_runView.reset();
  m_isUpdating = false;
  m_currentUpdatedSensor.store(nullptr);
  CallAfter([this] { SetStatusText(wxGetTranslation("Update finished")); });
  CallAfter([this] { updateWidgetsEnabled(); });
  // Which rows the run (or another) still holds: those that may still be
  // flashing say so, and left-out rows say who holds them.
  refreshHoldsLater();
}

bool MainFrame::startPending() const { return m_run && m_run->startAttemptPending(); }

std::vector<std::shared_ptr<SensorData>> MainFrame::rowsUnderWay() const {
  std::vector<std::shared_ptr<SensorData>> rows;
  if (!m_run || !m_runView) return rows;
  for (std::size_t i = 0; i < m_run->size(); ++i) {
    const tolvane::SensorPhase phase = m_run->phase(i);
    if (phase == tolvane::SensorPhase::Starting || phase == tolvane::SensorPhase::Updating) {
      rows.push_back(m_runView->record(i));
    }
  }
  return rows;
}

void MainFrame::callAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) {
  std::erase_if(m_delayedCalls, [](const auto& timer) { return timer->fired(); });
  auto timer = std::make_unique<DelayedCall>(std::move(call));
  timer->StartOnce(static_cast<int>(delay.count()));
  m_delayedCalls.push_back(std::move(timer));
}

void MainFrame::finishRuns() {
  std::vector<std::shared_ptr<tolvane::UpdateRun>> runs;
  runs.swap(m_runs);
  for (const auto& run : runs) run->finishNow();
  m_run.reset();
  m_runView.reset();
}

void MainFrame::onSensorUpdateProgress(const std::string& sensorId, int progress) {
  const auto record = sensorTable->GetSensorById(wxString::FromUTF8(sensorId));
  if (!record) {
    zsdk::writeLine(tolvane::unknownSensorProgressLine(sensorId, progress));
    return;
  }
  if (!isUnderWay(record)) {
    zsdk::writeLine("WARNING: got FWU progress for sensor which is not the currently updated sensor");
  }
  CallAfter([this] { sensorGrid->ForceRefresh(); });
  if (m_run && m_runView) {
    if (const auto index = m_runView->indexOf(record)) {
      m_run->report(*index, progress);
      return;
    }
  }
  // A report outside the run under way: the same rules, applied to its row.
  const tolvane::ReportOutcome outcome = record->applyProgressReport(progress).outcome;
  if (tolvane::updateEnded(outcome)) {
    zsdk::writeLine(tolvane::reportOutcomeLine(outcome, sensorId));
    CallAfter([this] { startNextSensorUpdate(); });
  }
}
