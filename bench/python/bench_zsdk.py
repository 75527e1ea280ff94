"""Speed of the zsdk Python module against C++ baselines measured in the same run.

    bench_zsdk.py [--rounds=N]      (other options, meant for the C++ programs, are ignored)

Each round measures each goal once, the baseline next to what it measures, in
alternating order; a goal is judged on the median over the rounds. Prints one
`goal | ...` line per goal, as scripts/bench.sh collects them; exit status 2
when a goal is missed.
"""

import json
import os
import statistics
import sys
import tempfile
import time
import tracemalloc

import numpy as np

import zsdk
import zsdk_bench_hooks as hooks  # the C++ baselines, built beside the launcher

PROGRAM = "bench_python"
GRAB_SECONDS = 0.5


def goal_line(what, figure, spread, goal, passed):
    result = "info" if passed is None else ("pass" if passed else "FAIL")
    print(f"goal | {PROGRAM} | {what} | {figure} | {spread} | {goal} | {result}", flush=True)
    return passed is not False


def discover(scenario):
    path = os.path.join(tempfile.mkdtemp(prefix="bench_zsdk_"), "scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    os.environ["QUARN_SIM_SCENARIO"] = path
    (sensor,) = zsdk.discover()
    assert sensor.connect()
    return sensor


def grab_for(sensor, seconds):
    """Grabs for `seconds`; the wall time and the process's CPU time it took."""
    wall, cpu = time.perf_counter(), time.process_time()
    assert sensor.startGrabbing()
    time.sleep(seconds)
    sensor.stopGrabbing()
    return time.perf_counter() - wall, time.process_time() - cpu


def profile_deliveries(sensor, python):
    """Profiles a second and CPU seconds per profile, to a Python callback that
    does nothing or to a C++ one that only counts."""
    if python:
        count = lambda: zsdk.callbackStats()["profile"]["delivered"]  # noqa: E731
        assert sensor.setProfileCallback(lambda sensor_id, points, n, header: None)
    else:
        count = hooks.countedProfiles
        assert hooks.setCountingProfileCallback(sensor)
    before = count()
    wall, cpu = grab_for(sensor, GRAB_SECONDS)
    delivered = count() - before
    sensor.unsetProfileCallback()
    return delivered / wall, cpu / delivered


def stream_profiles(sensor, seconds=GRAB_SECONDS):
    """Profiles taken a second from the layer's stream, CPU seconds per profile
    taken, and the share of profiles dropped, with the default queue."""
    device = zsdk.Device(sensor)
    taken = 0
    wall, cpu = time.perf_counter(), time.process_time()
    with device.stream("profiles") as frames:  # grabs while open
        end = wall + seconds
        while time.perf_counter() < end:
            if frames.get(timeout=0.1) is not None:
                taken += 1
        dropped = frames.dropped
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    return taken / wall, cpu / taken, dropped / (taken + dropped)


def raw_image_copies(sensor, images=20):
    """Traced allocation peak per delivery of 1400 x 2048 images, and whether each was a view."""
    views = []

    def callback(sensor_id, image, size, header):
        views.append(isinstance(image.base, zsdk.RawImageBuffer)
                     and image.ctypes.data == image.base.address and not image.flags.owndata)

    assert sensor.setRawImageCallback(callback)
    tracemalloc.start()
    tracemalloc.reset_peak()
    start, _ = tracemalloc.get_traced_memory()
    assert sensor.startGrabbing()
    while len(views) < images:
        time.sleep(0.01)
    sensor.stopGrabbing()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    sensor.unsetRawImageCallback()
    return peak - start, all(views), len(views)


def saturation_ratio(sensor, image, python_first, calls=50):
    """Python call time over C++ call time, for the in-place correction of `image`."""
    def from_python():
        start = time.perf_counter()
        for _ in range(calls):
            sensor.applySaturationCorrection(image)
        return time.perf_counter() - start

    def from_cpp():
        return hooks.timeSaturation(sensor, image, calls)

    if python_first:
        python = from_python()
        cpp = from_cpp()
    else:
        cpp = from_cpp()
        python = from_python()
    return python / cpp


def spread(values, fmt):
    return f"{fmt.format(min(values))} .. {fmt.format(max(values))}"


def main(argv):
    rounds = 7
    for arg in argv:
        if arg.startswith("--rounds="):
            rounds = max(1, int(arg.split("=", 1)[1]))
    zsdk.setLineSink(lambda line: None)  # the simulator's lines are not the figures

    profiles = discover({"sensors": [{"id": "bench", "streaming": {
        "width": 64, "height": 8, "lineLength": 64, "pointCount": 2048, "rateHz": 0}}]})
    costs, rates = [], []
    for r in range(rounds):
        order = (False, True) if r % 2 == 0 else (True, False)
        measured = {python: profile_deliveries(profiles, python) for python in order}
        costs.append((measured[True][1] - measured[False][1]) * 1e6)
        rates.append(measured[True][0])
    ok = goal_line("profile of 2048 points to a Python callback, CPU time beyond the C++ callback",
                   f"{statistics.median(costs):.2f} us", spread(costs, "{:.2f}"), "< 10 us",
                   statistics.median(costs) < 10)
    ok &= goal_line("profiles a second through a Python callback that does nothing",
                    f"{statistics.median(rates):.0f}", spread(rates, "{:.0f}"), ">= 20000",
                    statistics.median(rates) >= 20000)

    # The layer's stream: as fast as the simulator goes, then at its 20 kHz
    # against a Python callback and a C++ one at the same rate.
    throughput = [stream_profiles(profiles)[0] for _ in range(rounds)]
    ok &= goal_line("profiles a second taken from the layer's stream (2048 points, one sensor)",
                    f"{statistics.median(throughput):.0f}", spread(throughput, "{:.0f}"),
                    ">= 40000", statistics.median(throughput) >= 40000)
    paced = discover({"sensors": [{"id": "bench", "streaming": {
        "width": 64, "height": 8, "lineLength": 64, "pointCount": 2048, "rateHz": 20000}}]})
    ratios, drops = [], []
    for r in range(rounds):
        if r % 2 == 0:
            callback = profile_deliveries(paced, True)[1]
            _, stream, dropped = stream_profiles(paced)
        else:
            _, stream, dropped = stream_profiles(paced)
            callback = profile_deliveries(paced, True)[1]
        # Whole CPU per profile (the simulator's share included in both): a
        # difference from a C++ callback's is too small a divisor at this rate.
        ratios.append(stream / callback)
        drops.append(dropped * 100)
    ok &= goal_line("layer stream / Python callback, CPU time per profile at 20 kHz",
                    f"{statistics.median(ratios):.2f}", spread(ratios, "{:.2f}"),
                    "<= 2", statistics.median(ratios) <= 2)
    ok &= goal_line("profiles dropped by the layer's stream at 20 kHz, default queue",
                    f"{statistics.median(drops):.3f} %", spread(drops, "{:.3f}"), "<= 0.1 %",
                    statistics.median(drops) <= 0.1)

    raw = discover({"sensors": [{"id": "bench", "streaming": {
        "width": 2048, "height": 1400, "rateHz": 0}}]})
    peaks, views = [], True
    for _ in range(max(1, rounds // 2)):
        peak, all_views, count = raw_image_copies(raw)
        peaks.append(peak)
        views &= all_views
    image_bytes = 2048 * 1400
    copied = 0 if views and statistics.median(peaks) < image_bytes // 100 else image_bytes
    ok &= goal_line("raw image of 1400 x 2048 to a Python callback: bytes copied per image "
                    "(a view: base and address; traced allocation peak)",
                    f"{copied} (peak {statistics.median(peaks)} B)", spread(peaks, "{} B"), "0",
                    copied == 0)

    saturation_file = os.path.join(tempfile.mkdtemp(prefix="bench_zsdk_"), "saturation.json")
    with open(saturation_file, "w") as f:
        json.dump([[float(c % 7) for c in range(2112)] for _ in range(7)], f)
    assert raw.fetchSaturationCorrectionValues(saturation_file)
    raw.setSaturationCorrectionEnabled(True)
    image = np.random.default_rng(1).integers(0, 256, (1400, 2048), dtype=np.uint8)
    ratios = [saturation_ratio(raw, image, r % 2 == 1) for r in range(rounds)]
    ok &= goal_line("saturation correction of 1400 x 2048 from Python / the C++ call",
                    f"{statistics.median(ratios):.3f}", spread(ratios, "{:.3f}"), "<= 1.10",
                    statistics.median(ratios) <= 1.10)

    zsdk.close()
    zsdk.setLineSink(None)
    return 0 if ok else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
