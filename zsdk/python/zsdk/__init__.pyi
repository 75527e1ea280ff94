# Type stubs of the zsdk package, for editors and type checkers: the compiled
# module's names (_zsdk.pyi), the Pythonic layer and the errors (typed in
# their own sources), and what __init__.py adds.
import enum
import logging
from typing import Optional

from ._errors import Error as Error, SensorGone as SensorGone
from ._layer import Device as Device, Fleet as Fleet, open as open
from ._param_names import ParamNames as ParamNames
from ._zsdk import *
from ._zsdk import _shutdown as _shutdown

__version__: str

class SensorStatus(enum.IntEnum):
    SUCCESS = 0
    NOT_CONNECTED = 2
    PARAM_VALUE_INVALID = 17
    ERROR = 100

class RoiOperation(enum.IntEnum):
    SetRoiForFps = 0
    GetRoiForFps = 1
    SetFpsForRoi = 2
    GetFpsForRoi = 3
    GetRoiOffsetZero = 4
    GetRoiOffsetCentered = 5
    SetRoiForFpsCentered = 6

class LineHandler:
    logger: logging.Logger
    level: int
    def __init__(self, logger: Optional[logging.Logger] = None, level: int = ...) -> None: ...
    def __call__(self, line: str) -> None: ...

def routeLinesToLogging(logger: Optional[logging.Logger] = None, level: int = ...) -> LineHandler: ...
