// Starting the window's runs and following them: the plan of the ticked rows,
// the start step, progress reports and the end of a run's queue.
#include "window_run.h"

#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <algorithm>
#include <string>

#include "app_paths.h"
#include "file_digest.h"
#include "outcome_table.h"
#include "plan_question.h"
#include "run_plan.h"
#include "update_rules.h"
#include "window_run_view.h"

WindowRun::WindowRun(wxFrame& frame, Window& window, std::shared_ptr<tolvane::StoreThread> store,
                     std::string storeError, std::string userDataDir, std::string settingsFile)
    : m_frame(frame),
      m_window(window),
      m_store(std::move(store)),
      m_storeError(std::move(storeError)),
      m_userDataDir(std::move(userDataDir)),
      m_settingsFile(std::move(settingsFile)) {
  auto read = tolvane::readRunSettings(m_settingsFile);
  if (!read.error.empty()) zsdk::writeLine("WARNING: " + read.error);
  m_settings = read.settings;
  m_link->run = this;
}

WindowRun::~WindowRun() {
  close();
  m_delayedCalls.clear();
}

void WindowRun::close() {
  m_closing = true;
  // A report still waiting for read-backs is written as it stands.
  finishRuns();
  // Once the window's destructors run, a report still in the listener would
  // race with them.
  std::lock_guard lock(m_link->mutex);
  m_link->run = nullptr;
}

void WindowRun::later(std::function<void(WindowRun&)> call) {
  m_frame.CallAfter([link = m_link, call = std::move(call)] {
    if (WindowRun* run = link->run) call(*run);
  });
}

bool WindowRun::startRun(std::vector<std::shared_ptr<SensorData>> records, const Request& request) {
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
  options.reportsDir = tolvane::reportsDir(m_userDataDir);
  options.store = m_store;
  options.retryStore = tolvane::storeToNameInRetry("", m_userDataDir);
  // The policy is read once, now, and pinned for the run.
  options.policy = m_window.readFirmwarePolicy();
  if (!options.policy) return false;
  if (const auto sha = tolvane::fileSha256(options.firmwareFile)) {
    options.fileVersion = tolvane::fileVerdict(*options.policy, *sha).version;
  }
  // The policy's word on the file's version, else the target version.
  if (!options.fileVersion) options.fileVersion = settings.target();

  // The plan of every run, from what discovery read of the ticked rows.
  tolvane::PlanChoice choice;
  choice.all = true;
  choice.firmware = m_window.firmwareFamily();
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
  if (request.askFirst && !confirmPlan(&m_frame, plan, options.fileVersion, request.firmwareFile)) {
    zsdk::writeLine("Not confirmed: nothing was flashed");
    return false;
  }
  for (const auto& entry : plan.notFitting) zsdk::writeLine("Sensor " + entry.id + " left out: " + entry.reason);
  std::vector<bool> plannedOut;
  for (const auto& planned : plan.sensors) plannedOut.push_back(planned.leftOut);

  auto view = std::make_shared<WindowRunView>(m_link, inPlan);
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
  m_window.runBegan(inPlan);
  m_activeSettings = settings;
  // Older firmware and reinstalls were allowed for this run alone.
  m_settings.allowOlder = false;
  m_settings.allowReinstall = false;
  m_stopRequested = false;
  m_run = run;
  m_runView = std::move(view);
  m_runs.push_back(std::move(run));
  // Before the commands follow: outside a run the window rebuilds its queue
  // from the rows, and queued rows are no longer eligible.
  m_isUpdating = m_run->live();
  m_frame.SetStatusText(runningStatusText());
  m_window.commandsChanged();
  later([](WindowRun& self) { self.startNextSensorUpdate(); });
  return true;
}

bool WindowRun::startNextSensorUpdate() {
  beginStartStep();
  if (m_run && m_run->lifecycle() == tolvane::RunLifecycle::Running) return m_run->startStep();
  if (!m_run || !m_run->live()) endUpdateRunState();
  return false;
}

void WindowRun::beginStartStep() {
  zsdk::writeLine("startNextSensorUpdate()");
  if (const auto finished = m_currentSensor.exchange(nullptr)) {
    // With several at once the record taken last may still be updating.
    const auto handle = isUnderWay(finished) ? nullptr : zsdk::findSensorByIdStr(finished->id().utf8_string());
    if (handle) handle->setFirmwareUpdateProgressListener(nullptr);
  }
  later([](WindowRun& self) { self.m_window.repaintRows(); });
}

void WindowRun::endUpdateRunState() {
  m_run.reset();
  m_runView.reset();
  m_isUpdating = false;
  m_currentSensor.store(nullptr);
  later([](WindowRun& self) { self.m_frame.SetStatusText(wxGetTranslation("Update finished")); });
  later([](WindowRun& self) { self.m_window.commandsChanged(); });
  // Which rows the run (or another) still holds: those that may still be
  // flashing say so, and left-out rows say who holds them.
  m_window.runStateEnded();
}

bool WindowRun::startPending() const { return m_run && m_run->startAttemptPending(); }

std::vector<std::shared_ptr<SensorData>> WindowRun::rowsUnderWay() const {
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

void WindowRun::callAfterDelay(std::chrono::milliseconds delay, std::function<void()> call) {
  std::erase_if(m_delayedCalls, [](const auto& timer) { return timer->fired(); });
  auto timer = std::make_unique<DelayedCall>(std::move(call));
  timer->StartOnce(static_cast<int>(delay.count()));
  m_delayedCalls.push_back(std::move(timer));
}

void WindowRun::finishRuns() {
  std::vector<std::shared_ptr<tolvane::UpdateRun>> runs;
  runs.swap(m_runs);
  for (const auto& run : runs) run->finishNow();
  m_run.reset();
  m_runView.reset();
}

void WindowRun::progressReport(const std::string& sensorId, int progress) {
  const auto record = m_window.rowById(wxString::FromUTF8(sensorId));
  if (!record) {
    zsdk::writeLine(tolvane::unknownSensorProgressLine(sensorId, progress));
    return;
  }
  if (!isUnderWay(record)) {
    zsdk::writeLine("WARNING: got FWU progress for sensor which is not the currently updated sensor");
  }
  later([](WindowRun& self) { self.m_window.repaintRows(); });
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
    later([](WindowRun& self) { self.startNextSensorUpdate(); });
  }
}
