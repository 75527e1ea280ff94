// The cached record of one sensor, shown in one grid row.
#pragma once

#include <wx/string.h>

#include <mutex>

// Records are shared between the GUI thread, the discovery worker and the
// progress-polling threads. Each record guards its fields with a lock of its
// own and every reader gets a copy, so no thread sees a text half written and
// a status is always stored together with its text.
class SensorData {
 public:
  enum Status : int {
    DISCONNECTED = 0,
    CONNECTING = 1,
    CONNECTED = 2,
    QUEUED_FOR_UPDATE = 3,
    UPDATING = 4,
    UPDATE_COMPLETED = 5,
    UPDATE_COMPLETED_AND_REBOOTED = 6,
    UPDATE_CANCELED = 7,
    UPDATE_TIMEOUT_ERROR = 8,
    UPDATE_FAILED = 9,
  };

  // Also the family of the opened firmware file.
  enum Family : int {
    Unknown = -1,
    G2 = 0,
    G3 = 1,
  };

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
  StatusSnapshot statusSnapshot() const;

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
};
