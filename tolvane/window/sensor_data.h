// The cached record of one sensor, shown in one grid row.
#pragma once

#include <wx/string.h>

#include <mutex>
#include <optional>

#include "run_plan.h"
#include "sensor_kinds.h"
#include "tickable.h"
#include "update_rules.h"

// Records are shared between the GUI thread, the discovery worker and the
// progress-polling threads. Each record guards its fields with a lock of its
// own and every reader gets a copy, so no thread sees a text half written and
// a status is always stored together with its text.
class SensorData {
 public:
  // The workflow's enumerations, also reachable as SensorData::UPDATING etc.
  using Status = tolvane::Status;
  using enum tolvane::Status;
  // Also the family of the opened firmware file.
  using Family = tolvane::Family;
  using enum tolvane::Family;

  // A status and the text computed for it, read in one step.
  struct StatusSnapshot {
    Status status;
    wxString statusStr;
    int updateProgress;
  };

  SensorData();
  SensorData(const SensorData&) = delete;
  SensorData& operator=(const SensorData&) = delete;

  wxString id() const;
  bool update() const;
  wxString serial() const;
  wxString model() const;
  wxString currentFw() const;
  wxString statusStr() const;
  Status status() const;
  int updateProgress() const;
  Family family() const;
  bool isEnabled() const;
  // Another sensor has the same ID: the row is left out of every run.
  bool idShared() const;
  // Left while it was still updating (a run stopped without waiting): it may
  // still be flashing, so it cannot be ticked until a discovery replaces it.
  bool abandoned() const;
  StatusSnapshot statusSnapshot() const;
  // Why its last run did not complete it; empty when it did or never ran.
  wxString runReason() const;
  // Another run that holds the sensor, as the store last said.
  std::optional<tolvane::Hold> heldBy() const;
  // That run was still running when the store was asked (a run that ended
  // or was cut off holds its sensors until they are released).
  bool heldByLiveRun() const;
  // The sensor as discovery read it, in typed values (never the row's
  // placeholder texts), for the run's plan; a row made without a discovery
  // gives its texts.
  tolvane::DiscoveredSensor asDiscovered() const;
  // What the tick rule needs of this row, read in one step.
  tolvane::TickFacts tickFacts(Family firmware) const;
  // The row's Reason: why it cannot be ticked, or why its run did not
  // complete it; empty otherwise.
  wxString reasonText(Family firmware) const;
  // Timed out, stalled or abandoned: the sensor may still be flashing.
  bool mayStillBeFlashing() const;
  // How the row's text is drawn, as the outcome table says for the outcome
  // of its run: failed rows in the error colour, rows that may still be
  // flashing in the warning colour. A row no run ended goes by its status.
  enum class Tone { Normal, Warning, Error };
  Tone tone() const;

  void setId(const wxString& id);
  void setUpdate(bool update);
  void setSerial(const wxString& serial);
  void setModel(const wxString& model);
  void setCurrentFw(const wxString& currentFw);
  // Recomputes the text when the status changes, and always for UPDATING.
  void setStatus(Status status);
  // Recomputes the text only while the status is UPDATING.
  void setUpdateProgress(int progress);
  void setFamily(Family family);
  void setEnabled(bool enabled);
  void setIdShared(bool shared);
  void setAbandoned(bool abandoned);
  void setRunReason(const wxString& reason);
  // How its run ended it; no value while it is under way or never ran.
  void setRunOutcome(std::optional<tolvane::SensorOutcome> outcome);
  void setHeldBy(std::optional<tolvane::Hold> hold, bool byLiveRun = true);

  // Several fields in one step, so no reader sees a row half filled in.
  void setProgressAndStatus(int progress, Status status);
  void setQueriedDetails(const wxString& serial, const wxString& model, const wxString& currentFw,
                         Family family);
  // What discovery read, as it read it.
  void setDetails(const tolvane::SensorDetails& details);

  // Applies one progress report whole: stores the progress and, when the
  // report ends the update, the status it ends in. The outcome is decided
  // against the progress held before this report.
  struct AppliedReport {
    tolvane::ReportOutcome outcome;
    int previousProgress;
  };
  AppliedReport applyProgressReport(int progress);

  // The translated text shown for `status`; UPDATING carries `progress`.
  static wxString statusText(Status status, int progress);

 private:
  // Caller holds _mutex.
  void _updateStatusStr();

  mutable std::mutex _mutex;
  wxString _id;
  bool _update = false;
  wxString _serial;
  wxString _model;
  wxString _currentFw;
  wxString _statusStr;
  Status _status = DISCONNECTED;
  int _updateProgress = 0;
  Family _family = Unknown;
  bool _enabled = false;
  bool _idShared = false;
  bool _abandoned = false;
  wxString _runReason;
  std::optional<tolvane::Hold> _heldBy;
  std::optional<tolvane::SensorDetails> _details;
  std::optional<tolvane::SensorOutcome> _runOutcome;
  bool _heldByLiveRun = false;
};
