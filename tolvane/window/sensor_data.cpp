/*
 * Keeps one sensor's row state behind a per-record mutex. Every getter locks and returns a copy,
 * and every setter locks, stores and, where the shown text depends on the change, rebuilds the
 * status text through _updateStatusStr while the lock is still held. The combined setters and
 * applyProgressReport change several fields under one lock, so a reader never sees them out of
 * step. The row's Reason and Tone are derived from the tick facts, the last run's outcome and the
 * abandoned flag, using the tick and outcome-table rules in tolvane.
 */
#include "sensor_data.h"

#include "outcome_table.h"

#include <wx/translation.h>

namespace {
using Lock = std::lock_guard<std::mutex>;
}

// Builds the text for the initial DISCONNECTED status so the row has a status text before any
// setter runs. The lock is taken because _updateStatusStr expects it held.
SensorData::SensorData() {
  Lock lock(_mutex);
  _updateStatusStr();
}

wxString SensorData::id() const {
  Lock lock(_mutex);
  return _id;
}

bool SensorData::update() const {
  Lock lock(_mutex);
  return _update;
}

wxString SensorData::serial() const {
  Lock lock(_mutex);
  return _serial;
}

wxString SensorData::model() const {
  Lock lock(_mutex);
  return _model;
}

wxString SensorData::currentFw() const {
  Lock lock(_mutex);
  return _currentFw;
}

wxString SensorData::statusStr() const {
  Lock lock(_mutex);
  return _statusStr;
}

SensorData::Status SensorData::status() const {
  Lock lock(_mutex);
  return _status;
}

int SensorData::updateProgress() const {
  Lock lock(_mutex);
  return _updateProgress;
}

SensorData::Family SensorData::family() const {
  Lock lock(_mutex);
  return _family;
}

bool SensorData::isEnabled() const {
  Lock lock(_mutex);
  return _enabled;
}

// All three fields are read under one lock, so the progress and text belong to the returned
// status. Separate status() and statusStr() calls could straddle a setter.
SensorData::StatusSnapshot SensorData::statusSnapshot() const {
  Lock lock(_mutex);
  return {_status, _statusStr, _updateProgress};
}

void SensorData::setId(const wxString& id) {
  Lock lock(_mutex);
  _id = id;
}

void SensorData::setUpdate(bool update) {
  Lock lock(_mutex);
  _update = update;
}

void SensorData::setSerial(const wxString& serial) {
  Lock lock(_mutex);
  _serial = serial;
}

void SensorData::setModel(const wxString& model) {
  Lock lock(_mutex);
  _model = model;
}

void SensorData::setCurrentFw(const wxString& currentFw) {
  Lock lock(_mutex);
  _currentFw = currentFw;
}

void SensorData::setStatus(Status status) {
  Lock lock(_mutex);
  // UPDATING always rebuilds because its text carries the current progress. Any other status
  // rebuilds only when it differs, so CONNECTED followed by CONNECTED keeps the existing text.
  const bool recompute = status != _status || status == UPDATING;
  _status = status;
  if (recompute) _updateStatusStr();
}

void SensorData::setUpdateProgress(int progress) {
  Lock lock(_mutex);
  _updateProgress = progress;
  // The texts of other statuses show no progress, so storing the value alone is enough for them.
  if (_status == UPDATING) _updateStatusStr();
}

void SensorData::setFamily(Family family) {
  Lock lock(_mutex);
  _family = family;
}

void SensorData::setEnabled(bool enabled) {
  Lock lock(_mutex);
  _enabled = enabled;
}

void SensorData::setProgressAndStatus(int progress, Status status) {
  Lock lock(_mutex);
  _updateProgress = progress;
  _status = status;
  // Always rebuilt, since both inputs of the text may have changed.
  _updateStatusStr();
}

void SensorData::setQueriedDetails(const wxString& serial, const wxString& model,
                                   const wxString& currentFw, Family family) {
  Lock lock(_mutex);
  _serial = serial;
  _model = model;
  _currentFw = currentFw;
  _family = family;
  // New details reset the progress to 0 and enable the row. The text is rebuilt only while
  // UPDATING, because only that text shows the progress.
  _updateProgress = 0;
  _enabled = true;
  if (_status == UPDATING) _updateStatusStr();
}

void SensorData::setDetails(const tolvane::SensorDetails& details) {
  Lock lock(_mutex);
  _details = details;
}

tolvane::DiscoveredSensor SensorData::asDiscovered() const {
  Lock lock(_mutex);
  tolvane::DiscoveredSensor sensor;
  sensor.id = _id.utf8_string();
  // Only DISCONNECTED and CONNECTING count as not connected; every update status counts as
  // connected.
  sensor.connected = _status != DISCONNECTED && _status != CONNECTING;
  // Details stored by setDetails take precedence. Otherwise typed values are rebuilt from the
  // row's texts, and the firmware stays unset when its text is empty.
  if (_details) {
    sensor.details = *_details;
  } else {
    sensor.details.serial = _serial.utf8_string();
    sensor.details.model.text = _model.utf8_string();
    if (!_currentFw.empty()) sensor.details.firmware = _currentFw.utf8_string();
  }
  // The family always comes from the row's field, overriding whatever the stored details carried.
  sensor.details.model.family = _family;
  return sensor;
}

SensorData::AppliedReport SensorData::applyProgressReport(int progress) {
  Lock lock(_mutex);
  // The previous progress must be read before _updateProgress is overwritten, since the outcome is
  // classified against it. The new status follows from the outcome and the status before it.
  const int previous = _updateProgress;
  const auto outcome = tolvane::classifyProgressReport(progress, previous, _family);
  _updateProgress = progress;
  _status = tolvane::statusAfterReport(outcome, _status);
  _updateStatusStr();
  return {outcome, previous};
}

wxString SensorData::statusText(Status status, int progress) {
  switch (status) {
    case DISCONNECTED:
      return wxGetTranslation("Disconnected");
    case CONNECTING:
      return wxGetTranslation("Connecting...");
    case CONNECTED:
      return wxGetTranslation("Connected");
    case QUEUED_FOR_UPDATE:
      return wxGetTranslation("Queued for update");
    case UPDATING:
      return wxString::Format(wxGetTranslation("Updating: %d%%"), progress);
    case UPDATE_COMPLETED:
      return wxGetTranslation("Update completed");
    case UPDATE_COMPLETED_AND_REBOOTED:
      return wxGetTranslation("Completed, sensor rebooted");
    case UPDATE_CANCELED:
      return wxGetTranslation("Update canceled");
    case UPDATE_TIMEOUT_ERROR:
      return wxGetTranslation("Timeout, restart sensor");
    case UPDATE_FAILED:
      return wxGetTranslation("Update failed");
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return wxGetTranslation("Unknown status");
}

void SensorData::_updateStatusStr() {
  // Every text change goes through here, so the " (ID not unique)" suffix is kept on whichever
  // status text is current.
  _statusStr = statusText(_status, _updateProgress);
  // The row says why it cannot be ticked.
  if (_idShared) _statusStr += wxGetTranslation(" (ID not unique)");
}

bool SensorData::idShared() const {
  Lock lock(_mutex);
  return _idShared;
}

void SensorData::setIdShared(bool shared) {
  Lock lock(_mutex);
  _idShared = shared;
  // Always rebuilt, since the suffix depends on this flag.
  _updateStatusStr();
}

bool SensorData::abandoned() const {
  Lock lock(_mutex);
  return _abandoned;
}

void SensorData::setAbandoned(bool abandoned) {
  Lock lock(_mutex);
  _abandoned = abandoned;
}

wxString SensorData::runReason() const {
  Lock lock(_mutex);
  return _runReason;
}

void SensorData::setRunReason(const wxString& reason) {
  Lock lock(_mutex);
  _runReason = reason;
}

std::optional<tolvane::Hold> SensorData::heldBy() const {
  Lock lock(_mutex);
  return _heldBy;
}

bool SensorData::heldByLiveRun() const {
  Lock lock(_mutex);
  // The live flag counts only while a hold is present; with no hold this is false whatever was
  // stored.
  return _heldBy && _heldByLiveRun;
}

void SensorData::setHeldBy(std::optional<tolvane::Hold> hold, bool byLiveRun) {
  Lock lock(_mutex);
  _heldBy = std::move(hold);
  _heldByLiveRun = byLiveRun;
}

tolvane::TickFacts SensorData::tickFacts(Family firmware) const {
  Lock lock(_mutex);
  return {_status, _family, firmware, _idShared, _heldBy, _abandoned};
}

wxString SensorData::reasonText(Family firmware) const {
  // Each getter takes and releases the lock on its own, so the facts, the run reason and
  // mayStillBeFlashing are separate reads.
  const tolvane::TickFacts facts = tickFacts(firmware);
  const wxString runReason = this->runReason();
  const auto why = tolvane::whyNotTickable(facts);
  // What keeps it from being ticked now comes before what its last run
  // said, except that a run's own ending says more than "discover again".
  const bool tickReasonFirst = why && *why != tolvane::NotTickable::NeedsDiscovery &&
                               *why != tolvane::NotTickable::UnderWay;
  // For example, a NeedsDiscovery row whose run left a reason shows that reason, and with an empty
  // run reason it shows the tick reason. A row not tickable for any other cause shows the tick
  // reason.
  wxString reason = why && (tickReasonFirst || runReason.empty())
                        ? wxString::FromUTF8(tolvane::notTickableReason(*why, facts))
                        : runReason;
  // The separator depends on whether a reason came before. The holding run's number is added only
  // in this case.
  if (mayStillBeFlashing()) {
    // Who still holds it is the store's word, asked since the run ended.
    reason += reason.empty() ? wxGetTranslation("may still be flashing")
                             : wxGetTranslation("; may still be flashing");
    if (facts.heldBy) {
      reason += wxString::Format(wxGetTranslation(", held by run %lld"), static_cast<long long>(facts.heldBy->run));
    }
  }
  return reason;
}

bool SensorData::mayStillBeFlashing() const {
  Lock lock(_mutex);
  // Abandonment wins over any outcome, then the outcome table's trait for the run's outcome. With
  // no outcome, only a timeout status counts.
  if (_abandoned) return true;
  if (_runOutcome) return tolvane::traitsOf(*_runOutcome).mayBeFlashing;
  return _status == UPDATE_TIMEOUT_ERROR;
}

SensorData::Tone SensorData::tone() const {
  // Called before locking because it locks _mutex itself, and std::mutex is not recursive.
  if (mayStillBeFlashing()) return Tone::Warning;
  Lock lock(_mutex);
  if (_runOutcome) {
    switch (tolvane::traitsOf(*_runOutcome).colour) {
      case tolvane::RowColour::Error:
        return Tone::Error;
      case tolvane::RowColour::Warning:
        return Tone::Warning;
      case tolvane::RowColour::Normal:
        return Tone::Normal;
    }
  }
  // With no run outcome, only UPDATE_FAILED draws in the error colour.
  return _status == UPDATE_FAILED ? Tone::Error : Tone::Normal;
}

void SensorData::setRunOutcome(std::optional<tolvane::SensorOutcome> outcome) {
  Lock lock(_mutex);
  _runOutcome = outcome;
}
