/*
 * Finds sensors on a worker thread and reports them to the window as queued events: a count, then
 * for each sensor a record posted at CONNECTING, its connection result, and its serial, model and
 * firmware, and at the end the count again. Each record is shared with the window, which reads it
 * as the events arrive. stopRequested is tested between steps, so a stopped run ends without its
 * finishing event. The destructor calls stop() and then joins, so the thread never outlives the
 * object it reaches through `this`.
 */
#include "sensor_discovery_thread.h"

#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/param_names.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <memory>
#include <string>

#include "discovery_events.h"
#include "sensor_data.h"
#include "workflow/sensor_model.h"

namespace {
constexpr int kExpectedSensorCount = 0;
constexpr int kDiscoveryTimeoutMsec = 3000;
}  // namespace

SensorDiscoveryThread::~SensorDiscoveryThread() {
  stop();
  join();
}

// run works through `this`, so the object must stay alive until join; the destructor sees to that.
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
  // A library error ends the run with no SensorDiscoveryFinishedEvent, so the window's discovery
  // flags are not cleared by this run.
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
    // Each sensor gets a new record, posted before connecting so its row shows at once; every
    // later status event carries this same record.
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

    std::string serial = handle->getSerialNumber();
    const wxString serialText =
        serial.empty() ? wxGetTranslation("Not set") : wxString::FromUTF8(serial);
    const auto version = handle->getDeviceVersion();
    // A version that cannot be read shows as "N/A", like an unreadable type.
    const wxString firmwareText =
        version ? wxString::FromUTF8(*version) : wxGetTranslation("N/A");
    const auto sensorType = handle->getIntParameter(zsdk::ParamNames::SensorType);
    if (!sensorType) zsdk::writeLine("Couldn't get sensor type");
    // A type that could not be read is still passed on, and describeSensorType decides what the
    // row shows for it.
    const tolvane::SensorModel model = tolvane::describeSensorType(sensorType);
    if (const std::string line = tolvane::familyDiscoveredLine(model.family); !line.empty()) {
      zsdk::writeLine(line);
    }
    const wxString modelText = model.translatable ? wxGetTranslation(wxString::FromUTF8(model.text))
                                                  : wxString::FromUTF8(model.text);
    // All queried details go in with one call, and one status event then makes the row repaint
    // them.
    record->setQueriedDetails(serialText, modelText, firmwareText, model.family);
    post(new SensorStatusChangedEvent(record));
  }
  if (stopRequested()) return;
  post(new SensorDiscoveryFinishedEvent(count));
}
