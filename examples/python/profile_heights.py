"""Mean profile height of every sensor that connects, streamed for a few seconds.

    profile_heights.py [seconds]

Uses the Pythonic layer: the fleet in a with block, sensors that raise
zsdk.Error, and a stream of frames per sensor, all at once.
"""

import contextlib
import logging
import sys
import time
from typing import Dict, List

import numpy as np

import zsdk


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(message)s")
    try:
        fleet = zsdk.open(timeout=3)
    except zsdk.Error as error:
        print(f"no sensors: {error}")
        return 1
    with fleet, contextlib.ExitStack() as streams:
        frames = {}
        for sensor in fleet:
            try:
                sensor.connect()
                sensor.set_int(zsdk.ParamNames.Width, 512)  # small frames: light on the host
            except zsdk.Error as error:
                print(f"{sensor.id}: skipped ({error})")
                continue
            frames[sensor.id] = streams.enter_context(sensor.stream("profiles"))
        heights: Dict[str, List[float]] = {sensor_id: [] for sensor_id in frames}
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for sensor_id, stream in frames.items():
                frame = stream.get(timeout=0.1)
                if frame is not None:
                    heights[sensor_id].append(float(frame.points["y"].mean()))
        for sensor_id, values in heights.items():
            mean = np.mean(values) if values else float("nan")
            print(f"{sensor_id}: {len(values)} profiles, mean height {mean:.2f}, "
                  f"{frames[sensor_id].dropped} dropped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
