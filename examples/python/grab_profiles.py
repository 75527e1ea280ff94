"""Grabs profiles from the first sensor that connects for a few seconds.

    grab_profiles.py [seconds]

Profiles arrive as NumPy structured arrays (fields x, y, intensity,
interleavePhase). This program pulls them through an iterator; a callback
(Sensor.setProfileCallback) works as well and runs on the library's thread.
"""

import sys
import time

import zsdk


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    sensors = zsdk.discover(timeoutMsec=3000) or []
    sensor = next((s for s in sensors if s.connect()), None)
    if sensor is None:
        print("no sensor connected")
        return 1
    count, last = 0, None
    with sensor.profiles(maxQueue=256) as profiles:
        if not sensor.startGrabbing():
            return 1
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            item = profiles.get(timeout=0.5)
            if item is not None:
                count += 1
                last = item
        dropped = profiles.dropped
    print(f"Profiles: {count} in {seconds:.1f} s from {sensor.id()}, {dropped} dropped")
    if last is not None:
        _, points, point_count, header = last
        print(f"Last profile {header.pointCloudIndex}: {point_count} points, "
              f"x {points['x'].min():.1f}..{points['x'].max():.1f}, "
              f"mean intensity {points['intensity'].mean():.1f}")
    zsdk.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
