// Discovery as the window sees it: the events that the discovery worker posts.
#include <wx/translation.h>

#include "discovery_events.h"
#include "main_frame.h"

// A count of zero leaves the status bar as it was; the finish event reports an empty discovery
// instead.
void MainFrame::onSensorsDiscoveredEvent(SensorsDiscoveredEvent& event) {
  const int count = event.SensorCount();
  if (count == 1) {
    SetStatusText(wxGetTranslation("Discovered 1 sensor, querying status..."));
  } else if (count > 1) {
    SetStatusText(
        wxString::Format(wxGetTranslation("Discovered %d sensors, querying status..."), count));
  }
}

void MainFrame::onSensorCreatedEvent(SensorCreatedEvent& event) {
  // The table keeps the shared record, so later status events need not pass it again: the grid
  // repaints from the records it already holds.
  sensorTable->AddSensor(event.SensorData());
  sensorGrid->ForceRefresh();
}

void MainFrame::onSensorStatusChangedEvent(SensorStatusChangedEvent& /*event*/) {
  sensorGrid->ForceRefresh();
}

void MainFrame::onSensorDiscoveryFinishedEvent(SensorDiscoveryFinishedEvent& event) {
  const int count = event.SensorCount();
  if (count == 1) {
    SetStatusText(wxGetTranslation("Discovered 1 sensor"));
  } else if (count > 1) {
    SetStatusText(wxString::Format(wxGetTranslation("Discovered %d sensors"), count));
  } else {
    SetStatusText(wxGetTranslation("No sensors found on discovery"));
  }
  // Both flags are cleared before updateWidgetsEnabled so that it judges the widgets by the
  // finished discovery.
  m_discoveryInProgress = false;
  m_mustRunDiscovery = false;
  updateWidgetsEnabled();
}
