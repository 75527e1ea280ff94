// The events that the discovery worker posts to the main window.
#pragma once

#include <wx/event.h>

#include <memory>
#include <utility>

#include "sensor_data.h"

// Declared ahead because each wxDECLARE_EVENT below names its event class before that class is
// defined.
class SensorsDiscoveredEvent;
class SensorCreatedEvent;
class SensorStatusChangedEvent;
class SensorDiscoveryFinishedEvent;

wxDECLARE_EVENT(EVT_SENSORS_DISCOVERED_ID, SensorsDiscoveredEvent);
wxDECLARE_EVENT(EVT_SENSOR_CREATED_ID, SensorCreatedEvent);
wxDECLARE_EVENT(EVT_SENSOR_STATUS_CHANGED_ID, SensorStatusChangedEvent);
wxDECLARE_EVENT(EVT_SENSOR_DISCOVERY_FINISHED_ID, SensorDiscoveryFinishedEvent);

// Plain events (not command events): they stay with the window they are
// posted to. Clones carry the same count or the same shared record.

class SensorsDiscoveredEvent : public wxEvent {
 public:
  // The window id is 0, and the count is set once here and read only through SensorCount.
  explicit SensorsDiscoveredEvent(int sensorCount)
      : wxEvent(0, EVT_SENSORS_DISCOVERED_ID), m_sensorCount(sensorCount) {}
  int SensorCount() const { return m_sensorCount; }
  wxEvent* Clone() const override { return new SensorsDiscoveredEvent(*this); }

 private:
  int m_sensorCount;
};

class SensorCreatedEvent : public wxEvent {
 public:
  // Taken by value and moved in, so a caller that moves its pointer adds no extra reference.
  explicit SensorCreatedEvent(std::shared_ptr<::SensorData> sensorData)
      : wxEvent(0, EVT_SENSOR_CREATED_ID), m_sensorData(std::move(sensorData)) {}
  // This accessor has the same name as the record's type, so it hides that type inside the class;
  // that is why the type is spelled ::SensorData.
  const std::shared_ptr<::SensorData>& SensorData() const { return m_sensorData; }
  wxEvent* Clone() const override { return new SensorCreatedEvent(*this); }

 private:
  std::shared_ptr<::SensorData> m_sensorData;
};

class SensorStatusChangedEvent : public wxEvent {
 public:
  // Built like SensorCreatedEvent; only the event type it carries differs, so handlers bound to
  // each type receive only their own.
  explicit SensorStatusChangedEvent(std::shared_ptr<::SensorData> sensorData)
      : wxEvent(0, EVT_SENSOR_STATUS_CHANGED_ID), m_sensorData(std::move(sensorData)) {}
  const std::shared_ptr<::SensorData>& SensorData() const { return m_sensorData; }
  wxEvent* Clone() const override { return new SensorStatusChangedEvent(*this); }

 private:
  std::shared_ptr<::SensorData> m_sensorData;
};

class SensorDiscoveryFinishedEvent : public wxEvent {
 public:
  // Built like SensorsDiscoveredEvent, with an event type of its own.
  explicit SensorDiscoveryFinishedEvent(int sensorCount)
      : wxEvent(0, EVT_SENSOR_DISCOVERY_FINISHED_ID), m_sensorCount(sensorCount) {}
  int SensorCount() const { return m_sensorCount; }
  wxEvent* Clone() const override { return new SensorDiscoveryFinishedEvent(*this); }

 private:
  int m_sensorCount;
};
