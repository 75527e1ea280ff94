"""The Pythonic layer over the binding's own API: a fleet opened in a with
block, sensors with snake_case names that raise zsdk.Error, per-sensor
streams of frames that own their arrays, and the binding's lines in the
logging module."""

import contextlib
import logging
import re
import threading
import typing
from typing import Any, Dict, List, Literal, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _zsdk
from ._errors import Error, SensorGone

__all__ = ["open", "Fleet", "Device"]

_logger = logging.getLogger("zsdk")
_PREFIX = "[pyZsdk] "
_FAILURE = re.compile(r"^(Failed|Refused|Missing|Library load error|Library function|"
                      r"Raw image dropped|Sensor .*earlier discovery)")


class _LoggingSink:
    """Sends each binding line to the "zsdk" logger: failures as warnings, the
    rest as info, with the sensor's ID and the library's status as the
    record's `sensor_id` and `status` (None when the line is not about one)."""

    def __call__(self, line: str) -> None:
        sensor_id, status = _zsdk._lineContext()
        message = line[len(_PREFIX):] if line.startswith(_PREFIX) else line
        level = logging.WARNING if _FAILURE.match(message) else logging.INFO
        _logger.log(level, "%s", message, extra={"sensor_id": sensor_id, "status": status})


_sink_lock = threading.Lock()
_sink_installed = False


def _install_logging_sink() -> None:
    global _sink_installed
    with _sink_lock:
        if not _sink_installed:
            _zsdk.setLineSink(_LoggingSink())
            _sink_installed = True


@contextlib.contextmanager
def _about(sensor_id: Optional[str]) -> typing.Iterator[None]:
    _zsdk._setCallSensor(sensor_id)
    try:
        yield
    finally:
        _zsdk._setCallSensor(None)


_Stream = Union[_zsdk.ProfileStream, _zsdk.LineStream, _zsdk.RawImageStream]
_DEFAULT_QUEUE = {"profiles": 256, "lines": 256, "raw": 8}


class Device:
    """One sensor of an open fleet. Failures raise zsdk.Error with the
    sensor's ID and the library's status; `handle` is the binding's own
    Sensor for anything this layer does not cover."""

    def __init__(self, handle: _zsdk.Sensor) -> None:
        self._handle = handle
        self._id = handle.id()

    def __repr__(self) -> str:
        return f"<zsdk.Device {self._id}>"

    @property
    def handle(self) -> _zsdk.Sensor:
        """The binding's own handle (its names and forms)."""
        return self._handle

    @property
    def id(self) -> str:
        """The sensor's ID."""
        return self._id

    def _fail(self, what: str) -> Error:
        status = _zsdk.lastCallStatus()
        return Error(f"sensor {self._id}: {what} (status {status})", self._id, status)

    def _check(self, ok: object, what: str) -> None:
        if not ok:
            raise self._fail(what)

    # ---- identity and connection

    def connect(self) -> None:
        """Connects and reads the image size and gain."""
        with _about(self._id):
            self._check(self._handle.connect(), "cannot connect")

    @property
    def connected(self) -> bool:
        with _about(self._id):
            return self._handle.isConnected()

    @property
    def serial_number(self) -> str:
        with _about(self._id):
            serial = self._handle.getSerialNumber()
        if not serial and _zsdk.lastCallStatus() != 0:
            raise self._fail("cannot read the serial number")
        return serial

    @property
    def firmware_version(self) -> str:
        with _about(self._id):
            version = self._handle.getDeviceVersion()
        if not isinstance(version, str):
            raise self._fail("cannot read the firmware version")
        return version

    @property
    def width(self) -> Optional[int]:
        """The cached image width (None after a failed read)."""
        return self._handle.width

    @property
    def height(self) -> Optional[int]:
        """The cached image height (None after a failed read)."""
        return self._handle.height

    @property
    def gain(self) -> Optional[float]:
        """The cached gain (None after a failed read)."""
        return self._handle.gain

    def reboot(self) -> None:
        with _about(self._id):
            self._handle.reboot()

    # ---- registers

    def _get(self, getter: typing.Callable[[str], Any], name: str) -> Any:
        with _about(self._id):
            value = getter(name)
        if value is None:
            raise self._fail(f"cannot read {name!r}")
        return value

    def _set(self, setter: typing.Callable[[str, Any], bool], name: str, value: Any) -> None:
        with _about(self._id):
            self._check(setter(name, value), f"cannot write {name!r}")

    def get_int(self, name: str) -> int:
        return int(self._get(self._handle.getIntParameter, name))

    def get_float(self, name: str) -> float:
        return float(self._get(self._handle.getFloatParameter, name))

    def get_double(self, name: str) -> float:
        return float(self._get(self._handle.getDoubleParameter, name))

    def get_string(self, name: str) -> str:
        return str(self._get(self._handle.getStringParameter, name))

    def set_int(self, name: str, value: int) -> None:
        self._set(self._handle.setIntParameter, name, value)

    def set_float(self, name: str, value: float) -> None:
        self._set(self._handle.setFloatParameter, name, value)

    def set_double(self, name: str, value: float) -> None:
        self._set(self._handle.setDoubleParameter, name, value)

    def set_string(self, name: str, value: str) -> None:
        self._set(self._handle.setStringParameter, name, value)

    def pixels_to_micrometers(self, x: float, z: float) -> Tuple[float, float]:
        with _about(self._id):
            result = self._handle.pixelsToMicrometers(x, z)
        if result is None:
            raise self._fail("cannot convert pixels to micrometres")
        return result

    # ---- sensor data and calibration

    def read_data(self) -> bytes:
        """The sensor data, as the bytes stored."""
        with _about(self._id):
            result = self._handle.readSensorData()
        if not isinstance(result, tuple):
            raise self._fail("cannot read the sensor data")
        return result[1].encode("utf-8", "surrogateescape")

    def write_data(self, data: Union[bytes, str]) -> None:
        """Stores `data`: bytes, or a str as UTF-8."""
        with _about(self._id):
            self._check(self._handle.writeSensorData(data), "cannot write the sensor data")

    def save_field_calibration(self, path: str) -> None:
        with _about(self._id):
            self._check(self._handle.saveFieldCalibration(str(path)),
                        "cannot save the field calibration")

    # ---- saturation correction, DSC, ROI

    def load_saturation_correction(self, path: str) -> None:
        """Reads the correction tables (zsdk.SaturationFileError when the file is not JSON)."""
        with _about(self._id):
            self._check(self._handle.fetchSaturationCorrectionValues(str(path)),
                        f"cannot use the saturation correction file {path}")

    @property
    def saturation_correction(self) -> bool:
        """Whether raw images are corrected."""
        return self._handle.isSaturationCorrectionEnabled()

    @saturation_correction.setter
    def saturation_correction(self, enabled: bool) -> None:
        self._handle.setSaturationCorrectionEnabled(enabled)

    def apply_saturation_correction(self, image: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint8]:
        """Corrects `image` in place (a writable, C-contiguous 2-D uint8 array) and returns it."""
        return self._handle.applySaturationCorrection(image)

    @property
    def dynamic_sensor_control(self) -> List[_zsdk.DynSensorControlPoint]:
        with _about(self._id):
            points = self._handle.dynamicSensorControlParameters()
        if points is None:
            raise self._fail("cannot read the dynamic sensor control points")
        return points

    @dynamic_sensor_control.setter
    def dynamic_sensor_control(self, points: typing.Sequence[_zsdk.DynSensorControlPoint]) -> None:
        with _about(self._id):
            self._check(self._handle.setDynamicSensorControlParameters(list(points)),
                        "cannot write the dynamic sensor control points")

    def adjust_roi_and_fps(self, operation: int, value: int) -> int:
        with _about(self._id):
            result = self._handle.adjustRoiAndFps(int(operation), value)
        if result == 0 and _zsdk.lastCallStatus() != 0:
            raise self._fail("cannot adjust the ROI and frame rate")
        return result

    # ---- firmware update

    def start_firmware_update(self, path: str,
                              on_progress: Optional[typing.Callable[[str, int], object]] = None,
                              interval: float = 1.0) -> None:
        """Starts an update from `path`; `on_progress(sensor_id, progress)` is
        called on a polling thread every `interval` seconds while it runs."""
        with _about(self._id):
            self._handle.setFirmwareUpdateProgressListener(on_progress, interval)
            self._check(self._handle.startFirmwareUpdate(str(path)),
                        f"cannot start the firmware update from {path}")

    @property
    def firmware_update_progress(self) -> int:
        """0..100 while an update runs."""
        with _about(self._id):
            progress = self._handle.getFirmwareUpdateProgress()
        if progress < 0:
            raise Error(f"sensor {self._id}: cannot read the update progress (status {-progress})",
                        self._id, -progress)
        return progress

    # ---- streaming

    @overload
    def stream(self, kind: Literal["profiles"], *, max_queue: Optional[int] = None
               ) -> _zsdk.ProfileStream: ...
    @overload
    def stream(self, kind: Literal["lines"], *, layer: int = 0, max_queue: Optional[int] = None
               ) -> _zsdk.LineStream: ...
    @overload
    def stream(self, kind: Literal["raw"], *, max_queue: Optional[int] = None
               ) -> _zsdk.RawImageStream: ...

    def stream(self, kind: Literal["profiles", "lines", "raw"], *, layer: int = 0, max_queue: Optional[int] = None) -> _Stream:
        """Starts this sensor's frames of `kind` ("profiles", "lines" of
        `layer`, or "raw" images) and returns the stream of them: iterate it
        or take frames with get(timeout). The sensor grabs while it has an
        open stream. Frames beyond `max_queue` waiting ones are dropped
        (counted in `dropped`). Several sensors and kinds stream at once; the
        binding's own callbacks and iterators of that kind cannot meanwhile."""
        queue = _DEFAULT_QUEUE[kind] if max_queue is None else max_queue
        with _about(self._id):
            if kind == "profiles":
                return _zsdk._openProfileStream(self._handle, 0, queue)
            if kind == "lines":
                return _zsdk._openLineStream(self._handle, layer, queue)
            if kind == "raw":
                return _zsdk._openRawImageStream(self._handle, 0, queue)
        raise ValueError(f"kind must be 'profiles', 'lines' or 'raw', not {kind!r}")


class Fleet:
    """The sensors of one discovery, in the library's order. Iterate it, or
    look one up by ID with fleet[id]. Closing it (the end of its with block)
    ends its streams and closes the library."""

    def __init__(self, handles: typing.Sequence[_zsdk.Sensor]) -> None:
        self._devices: Dict[str, Device] = {}
        self._order: List[Device] = []
        for handle in handles:
            device = Device(handle)
            self._order.append(device)
            self._devices.setdefault(device.id, device)
        self._closed = False

    def __enter__(self) -> "Fleet":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __iter__(self) -> typing.Iterator[Device]:
        return iter(self._order)

    def __len__(self) -> int:
        return len(self._order)

    def __contains__(self, sensor_id: object) -> bool:
        return sensor_id in self._devices

    def __getitem__(self, sensor_id: str) -> Device:
        try:
            return self._devices[sensor_id]
        except KeyError:
            raise KeyError(f"no sensor {sensor_id!r} in the fleet") from None

    def __repr__(self) -> str:
        return f"<zsdk.Fleet of {len(self._order)} sensors>"

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Ends every stream and closes the library; frames already taken stay valid."""
        if not self._closed:
            self._closed = True
            _zsdk.close()


def open(timeout: float = 20, expected_count: int = 0) -> Fleet:
    """Discovers the sensors (waiting up to `timeout` seconds) and returns the
    fleet, to use in a with block. From here on the binding's lines go to
    the logging module (logger "zsdk") instead of standard output. Raises
    zsdk.Error when the sensor library is missing or cannot be opened."""
    _install_logging_sink()
    handles = _zsdk.discover(expected_count, int(timeout * 1000))
    if handles is None:
        raise Error(f"the sensor library {_zsdk.library_name()} could not be loaded")
    if not handles and _zsdk.lastDiscoveryStatus() != 0:
        status = _zsdk.lastDiscoveryStatus()
        raise Error(f"the sensor library could not be opened (status {status})", None, status)
    return Fleet(handles)
