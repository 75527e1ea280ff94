"""zsdk: optical line sensors from Python.

Two layers. The Pythonic one, for measurement scripts:

    with zsdk.open(timeout=5) as fleet:
        sensor = fleet["zq-305-0001"]
        with sensor.stream("profiles") as frames:
            for frame in frames:
                print(frame.index, frame.points["y"].mean())

raises zsdk.Error (with .sensor_id and .status) and sends the binding's lines
to the logging module (logger "zsdk"). Below it, the binding's operations
under their own names: discover() and the registry, Sensor with its typed
registers, firmware update with a progress listener, streaming with NumPy
arrays (callbacks or iterators), saturation correction, sensor data storage,
calibration, dynamic sensor control and ROI; there the binding's lines
("[pyZsdk] ...") go to standard output unless setLineSink() or
routeLinesToLogging() sends them elsewhere.
"""

import atexit as _atexit
import enum as _enum
import logging as _logging

from ._zsdk import *  # noqa: F401,F403
from ._zsdk import _shutdown  # noqa: F401
from ._errors import Error, SensorGone  # noqa: F401
from ._layer import Device, Fleet, open  # noqa: F401
from ._param_names import ParamNames  # noqa: F401
from ._version import __version__  # noqa: F401


SaturationFileError.__doc__ = (  # noqa: F405
    "A saturation correction value file that cannot be read or is not JSON.")


class SensorStatus(_enum.IntEnum):
    """Statuses the sensor library returns; members compare equal to the integers."""

    SUCCESS = 0
    NOT_CONNECTED = 2
    PARAM_VALUE_INVALID = 17
    ERROR = 100


class RoiOperation(_enum.IntEnum):
    """Operations of Sensor.adjustRoiAndFps; members compare equal to their codes."""

    SetRoiForFps = 0
    GetRoiForFps = 1
    SetFpsForRoi = 2
    GetFpsForRoi = 3
    GetRoiOffsetZero = 4
    GetRoiOffsetCentered = 5
    SetRoiForFpsCentered = 6


class LineHandler:
    """A line sink that hands each binding line to a logging.Logger."""

    def __init__(self, logger=None, level=_logging.INFO):
        self.logger = logger if logger is not None else _logging.getLogger("zsdk")
        self.level = level

    def __call__(self, line):
        self.logger.log(self.level, "%s", line)


def routeLinesToLogging(logger=None, level=_logging.INFO):
    """Sends every binding line to `logger` (default: the "zsdk" logger) at `level`."""
    handler = LineHandler(logger, level)
    setLineSink(handler)  # noqa: F405
    return handler


# Before Python goes away: no library thread calls into it any more, and the
# progress-polling threads have ended.
_atexit.register(_shutdown)
