"""The exceptions of zsdk's Pythonic layer."""

from typing import Optional


class Error(Exception):
    """A sensor operation failed: `sensor_id` names the sensor (None for the
    library as a whole) and `status` is the library's status (None when the
    library was not asked, as for a closed stream)."""

    def __init__(self, message: str, sensor_id: Optional[str] = None,
                 status: Optional[int] = None) -> None:
        super().__init__(message)
        self.sensor_id = sensor_id
        self.status = status


class SensorGone(Error):
    """The sensor's handle was replaced by a later discovery, or the fleet was
    closed: the library no longer knows it. Discover again."""
