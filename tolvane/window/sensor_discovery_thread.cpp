/*
 * Runs discovery on its own thread. It closes any earlier library session, discovers handles, then
 * for each handle creates a record, connects and reads its details, posting an event after each
 * step so the grid follows along. The window gets the count first, a creation event per sensor
 * before connecting, status events after connecting and after the details, and a finished event at
 * the end. The stop flag is checked only between library calls.
 */
#include "sensor_discovery_thread.h"

#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <memory>
#include <string>

#include "discovery_events.h"
#include "sensor_data.h"
#include "sensor_query.h"

namespace {
constexpr int kExpectedSensorCount = 0;
constexpr int kDiscoveryTimeoutMsec = 3000;
}  // namespace

// Stopping before joining makes a running worker leave at its next check instead of finishing
// every sensor.
SensorDiscoveryThread::~SensorDiscoveryThread() {
  stop();
  join();
}

SensorDiscoveryThread::SensorDiscoveryThread(wxEvtHandler* window)
    : m_window(window),
      m_texts{wxGetTranslation("Not set"), wxGetTranslation("N/A")} {}

// The lambda captures this, so the object must stay alive until join, which the destructor
// ensures.
void SensorDiscoveryThread::start() { m_thread = std::thread([this] { run(); }); }

void SensorDiscoveryThread::join() {
  if (m_thread.joinable()) m_thread.join();
}

void SensorDiscoveryThread::post(wxEvent* event) {
  // wxQueueEvent takes the event over and is safe from any thread.
  wxQueueEvent(m_window, event);
}

void SensorDiscoveryThread::run() {
  zsdk::close();
  zsdk::writeLine("Discovering sensors...");
  if (stopRequested()) return;
  const auto handles = zsdk::discover(kExpectedSensorCount, kDiscoveryTimeoutMsec);
  // A null result ends the worker without posting any further event, so no finished event follows.
  if (!handles) {
    zsdk::writeLine("ZSDK library error, terminating sensor discovery");
    return;
  }
  const int count = static_cast<int>(handles->size());
  zsdk::writeLine("Discovered " + std::to_string(count) + " sensors");
  if (stopRequested()) return;
  post(new SensorsDiscoveredEvent(count));

  for (const auto& handle : *handles) {
    if (stopRequested()) return;
    // The record is shared with the window once posted, and the setters below run while the GUI
    // may read it. The record's own lock covers that.
    auto record = std::make_shared<SensorData>();
    record->setId(wxString::FromUTF8(handle->id()));
    record->setStatus(SensorData::CONNECTING);
    record->setEnabled(false);
    post(new SensorCreatedEvent(record));

    zsdk::writeLine("Connecting to sensor with ID " + handle->id() + "...");
    if (handle->connect()) {
      record->setStatus(SensorData::CONNECTED);
      zsdk::writeLine("Connected OK");
    } else {
      record->setStatus(SensorData::DISCONNECTED);
      zsdk::writeLine("Connection failed");
    }
    post(new SensorStatusChangedEvent(record));
    if (stopRequested()) return;

    const tolvane::SensorDetails details = tolvane::readSensorDetails(*handle);
    if (!details.sensorType) zsdk::writeLine("Couldn't get sensor type");
    if (const std::string line = tolvane::familyDiscoveredLine(details.model.family); !line.empty()) {
      zsdk::writeLine(line);
    }
    // A version that cannot be read shows as "N/A", like an unreadable type.
    const wxString serialText =
        details.serial.empty() ? m_texts.notSet : wxString::FromUTF8(details.serial);
    const wxString firmwareText =
        details.firmware ? wxString::FromUTF8(*details.firmware) : m_texts.notAvailable;
    // A translatable model shows "Not set" when the type was read and "N/A" when it was not; any
    // other model text is shown as read.
    const wxString modelText = !details.model.translatable ? wxString::FromUTF8(details.model.text)
                               : details.sensorType        ? m_texts.notSet
                                                           : m_texts.notAvailable;
    record->setQueriedDetails(serialText, modelText, firmwareText, details.model.family);
    // The typed details are kept beside the display texts so asDiscovered can return real values
    // instead of placeholders.
    record->setDetails(details);
    post(new SensorStatusChangedEvent(record));
  }
  // A stop during the last sensor suppresses the finished event.
  if (stopRequested()) return;
  post(new SensorDiscoveryFinishedEvent(count));
}
