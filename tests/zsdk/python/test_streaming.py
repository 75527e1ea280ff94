"""Measurement data as NumPy arrays: callbacks, views, copies and iterators."""

import contextlib
import math
import sys
import threading
import traceback
import tracemalloc
import warnings

import numpy as np
import pytest

import zsdk
from conftest import Collector, small_stream, wait_until

WIDTH, HEIGHT = 64, 16


def expected_image(frame_index, height=HEIGHT, width=WIDTH):
    rows, cols = np.indices((height, width))
    return ((rows + cols + frame_index) % 256).astype(np.uint8)


def grab(sensor, until, timeout=10.0):
    """Grabs until `until()` holds, then stops; fails the test on a timeout."""
    assert sensor.connect()  # raw images are shaped by the size read here
    assert sensor.startGrabbing()
    try:
        assert wait_until(until, timeout)
    finally:
        sensor.stopGrabbing()


def test_raw_image_is_a_view_on_the_library_bytes_during_the_callback(sim):
    (sensor,) = sim(small_stream())
    seen = Collector(lambda sensor_id, image, size, header: (
        sensor_id, image.shape, image.dtype, size, header.pointCloudIndex,
        image.flags.owndata, isinstance(image.base, zsdk.RawImageBuffer),
        image.base.live, image.ctypes.data == image.base.address,
        bool((image == expected_image(header.pointCloudIndex)).all())))
    assert sensor.setRawImageCallback(seen)
    grab(sensor, lambda: seen.count() >= 3)
    sensor.unsetRawImageCallback()
    for sensor_id, shape, dtype, size, _, owndata, is_view, live, same_bytes, pattern in seen.snapshot():
        assert (sensor_id, shape, dtype, size) == ("s1", (HEIGHT, WIDTH), np.uint8, WIDTH * HEIGHT)
        assert not owndata and is_view and live and same_bytes
        assert pattern


def test_raw_images_allocate_no_image_sized_buffer(sim):
    width, height = 1024, 256  # 256 KiB an image; NumPy reports its buffers to tracemalloc
    (sensor,) = sim(small_stream(width=width, height=height, rate_hz=100))
    seen = Collector(lambda sensor_id, image, size, header: image.shape)
    assert sensor.setRawImageCallback(seen)
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        start, _ = tracemalloc.get_traced_memory()
        grab(sensor, lambda: seen.count() >= 5)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
        sensor.unsetRawImageCallback()
    assert peak - start < width * height // 4


class KeepsSlices:
    """A raw image callback object that keeps a slice of each image."""

    def __init__(self):
        self.kept = []

    def __call__(self, sensor_id, image, size, header):
        self.kept.append(image[2:4])


def test_a_kept_raw_image_is_warned_about_once_per_place_naming_the_callback(sim):
    (sensor,) = sim(small_stream())
    before = zsdk.callbackStats()["keptRawImages"]
    kept = []
    keep_lambda = lambda sensor_id, image, size, header: kept.append(image)  # noqa: E731
    keeper = KeepsSlices()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for callback in (keep_lambda, keeper, keep_lambda):
            assert sensor.setRawImageCallback(callback)
            grab(sensor, lambda: len(kept) + len(keeper.kept) >= 3)
            sensor.unsetRawImageCallback()
            kept_now = len(kept) + len(keeper.kept)
            kept.clear(), keeper.kept.clear()
    assert zsdk.callbackStats()["keptRawImages"] - before >= 9
    assert not any(image.base.base.live for image in keeper.kept)
    places = [(w.filename, w.lineno) for w in caught
              if issubclass(w.category, zsdk.RawImageKeptWarning)]
    assert places == [(__file__, keep_lambda.__code__.co_firstlineno),
                      (__file__, KeepsSlices.__call__.__code__.co_firstlineno)]
    assert all("image.copy()" in str(w.message) for w in caught)
    assert kept_now >= 3


def test_lines_are_owned_float64_arrays_with_the_sent_values(sim):
    (sensor,) = sim(small_stream())
    lines = Collector()
    assert sensor.setLineCallback(0, lines)
    grab(sensor, lambda: lines.count() >= 2)
    sensor.unsetLineCallback()
    sensor_id, layer, heights, intensities, length, x_step, header = lines.snapshot()[-1]
    frame = header.pointCloudIndex
    i = np.arange(WIDTH)
    assert (sensor_id, layer, length, x_step) == ("s1", 0, WIDTH, 1.0)
    assert heights.dtype == np.float64 and heights.flags.owndata
    np.testing.assert_array_equal(heights, (i * 0.25).astype(np.float32) + np.float32(frame))
    np.testing.assert_array_equal(intensities, i % 256)
    assert header.mdLocation == frame and header.pulseWidth == 10.0


def test_profiles_are_owned_structured_arrays(sim):
    (sensor,) = sim(small_stream())
    profiles = Collector()
    assert sensor.setProfileCallback(profiles)
    grab(sensor, lambda: profiles.count() >= 2)
    sensor.unsetProfileCallback()
    sensor_id, points, count, header = profiles.snapshot()[-1]
    i = np.arange(WIDTH)
    assert (sensor_id, count, points.shape) == ("s1", WIDTH, (WIDTH,))
    assert points.dtype == zsdk.POINT_DTYPE
    assert points.dtype.names == ("x", "y", "intensity", "interleavePhase")
    np.testing.assert_array_equal(points["x"], i)
    np.testing.assert_array_equal(points["y"], i * 0.5)
    np.testing.assert_array_equal(points["intensity"], 100)
    np.testing.assert_array_equal(points["interleavePhase"], i % 2)


@contextlib.contextmanager
def unraisable_hook():
    """What reaches sys.unraisablehook: (err_msg, exception, its traceback's last line).
    Set in the test itself: pytest sets a hook of its own around each test."""
    seen = Collector(lambda hook: (hook.err_msg, hook.exc_value,
                                   traceback.extract_tb(hook.exc_traceback)[-1].line))
    previous, sys.unraisablehook = sys.unraisablehook, seen
    try:
        yield seen
    finally:
        sys.unraisablehook = previous


def test_callback_exceptions_reach_the_unraisable_hook_with_their_traceback(sim):
    (sensor,) = sim(small_stream(rate_hz=2000))
    before = zsdk.callbackStats()["profile"]

    def failing(sensor_id, points, count, header):
        raise ValueError(f"no room for profile {header.pointCloudIndex}")

    with unraisable_hook() as unraisable:
        assert sensor.setProfileCallback(failing)
        grab(sensor, lambda: zsdk.callbackStats()["profile"]["errors"] - before["errors"] >= 105)
        sensor.unsetProfileCallback()
    stats = zsdk.callbackStats()["profile"]
    assert stats["errors"] - before["errors"] == stats["delivered"] - before["delivered"]
    shown = unraisable.snapshot()
    # The first five in full, then only the 10th, the 100th, ... with their count.
    assert [message for message, _, _ in shown[:5]] == ["Exception ignored in the zsdk profile callback"] * 5
    assert [message.split(" (")[1].split(";")[0] for message, _, _ in shown[5:7]] == [
        "its exception 10", "its exception 100"]
    for _, exception, line in shown:
        assert isinstance(exception, ValueError) and "no room for profile" in str(exception)
        assert line == 'raise ValueError(f"no room for profile {header.pointCloudIndex}")'


@pytest.mark.parametrize("setter", [
    lambda s, cb: s.setRawImageCallback(cb),
    lambda s, cb: s.setLineCallback(0, cb),
    lambda s, cb: s.setProfileCallback(cb),
    lambda s, cb: s.setFirmwareUpdateProgressListener(cb),
    lambda s, cb: zsdk.setLineSink(cb),
])
def test_a_callback_that_cannot_be_called_is_refused(sim, setter):
    (sensor,) = sim(small_stream())
    with pytest.raises(TypeError, match="must be callable"):
        setter(sensor, 42)
    # Nothing changed: the slots are free for an iterator.
    with sensor.profiles(), sensor.lines(), sensor.rawImages():
        pass
    assert not sensor.hasFirmwareUpdateProgressListener()


def test_python_line_sink_while_streaming_does_not_deadlock(sim, capfd):
    (sensor,) = sim(small_stream(rate_hz=500))
    received = Collector(lambda line: line)
    zsdk.setLineSink(received)
    try:
        # Lines from the delivery thread (inside a Python callback) and from
        # this thread at once, each needing the interpreter lock for the sink.
        assert sensor.setProfileCallback(lambda *args: zsdk.log("from the delivery thread"))
        assert sensor.startGrabbing()
        for i in range(300):
            zsdk.log(f"from the test thread {i}")
        assert wait_until(lambda: sum("delivery" in l for l in received.snapshot()) >= 20)
        assert sensor.unsetProfileCallback()
    finally:
        zsdk.setLineSink(None)
    lines = received.snapshot()
    assert [l for l in lines if "test thread" in l] == [
        f"[pyZsdk] from the test thread {i}" for i in range(300)]
    assert capfd.readouterr().out == ""  # nothing went to standard output meanwhile


def test_routing_lines_to_logging(sim, caplog):
    (sensor,) = sim(small_stream(failRegisters={"gain": 17}))
    zsdk.routeLinesToLogging()
    try:
        with caplog.at_level("INFO", logger="zsdk"):
            assert sensor.getFloatParameter("gain") is None
    finally:
        zsdk.setLineSink(None)
    assert caplog.records[-1].getMessage() == "[pyZsdk] Failed to get float parameter 'gain'"
    assert caplog.records[-1].name == "zsdk"


def test_iterator_takes_one_sensors_copies_and_counts_what_it_dropped(sim):
    stream = {"width": WIDTH, "height": HEIGHT, "rateHz": 200}
    a, b = sim({"sensors": [{"id": "a", "streaming": stream}, {"id": "b", "streaming": stream}]})
    # b registered with the library, the slot left empty: b's images reach
    # whoever holds the slot next.
    assert a.connect() and b.connect()
    assert b.setRawImageCallback(None)
    with a.rawImages(maxQueue=2) as images:
        assert b.startGrabbing() and a.startGrabbing()
        assert wait_until(lambda: images.dropped >= 3)
        assert images.pending == 2
        a.stopGrabbing()
        b.stopGrabbing()
        taken = [images.get(timeout=1) for _ in range(2)]
        assert images.get(timeout=0.05) is None
    for sensor_id, image, size, header in taken:
        assert sensor_id == "a"
        assert image.flags.owndata or not isinstance(image.base, zsdk.RawImageBuffer)
        np.testing.assert_array_equal(image, expected_image(header.pointCloudIndex))
    assert next(iter(images), None) is None  # closed and empty: the iteration ends


def test_a_callback_and_an_iterator_cannot_share_a_slot(sim):
    (sensor,) = sim(small_stream())
    with sensor.profiles() as profiles:
        with pytest.raises(ValueError, match="held by an iterator"):
            sensor.setProfileCallback(lambda *args: None)
        with pytest.raises(ValueError, match="held by another iterator"):
            sensor.profiles()
        assert sensor.setLineCallback(0, lambda *args: None)  # another kind's slot is free
        sensor.unsetLineCallback()
    assert sensor.setProfileCallback(lambda *args: None)
    with pytest.raises(ValueError, match="held by a callback"):
        sensor.profiles()
    sensor.unsetProfileCallback()
    with sensor.profiles() as profiles:  # free again once unset
        assert sensor.startGrabbing()
        sensor_id, points, count, header = next(profiles)
        assert (sensor_id, count, points.dtype) == ("s1", WIDTH, zsdk.POINT_DTYPE)


def saturation_file(tmp_path, value):
    path = tmp_path / "saturation.json"
    path.write_text("[" + ",".join(["[" + ",".join([str(value)] * 2112) + "]"] * 7) + "]")
    return str(path)


def test_saturation_correction_works_in_place(sim, tmp_path):
    (sensor,) = sim(small_stream())
    assert sensor.fetchSaturationCorrectionValues(saturation_file(tmp_path, 5))
    sensor.setSaturationCorrectionEnabled()
    image = np.full((4, 2048), 100, dtype=np.uint8)
    assert sensor.applySaturationCorrection(image) is image
    assert (image == 95).all()
    with pytest.raises(zsdk.SaturationFileError):
        (tmp_path / "bad.json").write_text("[1, 2")
        sensor.fetchSaturationCorrectionValues(str(tmp_path / "bad.json"))


@pytest.mark.parametrize("make", [
    lambda: np.full((4, 2048), 100, dtype=np.int16),            # another type
    lambda: np.full((4, 4096), 100, dtype=np.uint8)[:, ::2],    # not contiguous
    lambda: np.full((2048, 4), 100, dtype=np.uint8).T,          # Fortran order
    lambda: np.full((2, 4, 2048), 100, dtype=np.uint8),         # not 2-D
    lambda: [[100] * 2048] * 4,                                 # not an array
])
def test_saturation_correction_refuses_what_it_would_have_to_copy(sim, tmp_path, make):
    (sensor,) = sim(small_stream())
    assert sensor.fetchSaturationCorrectionValues(saturation_file(tmp_path, 5))
    sensor.setSaturationCorrectionEnabled()
    image = make()
    with pytest.raises(TypeError):
        sensor.applySaturationCorrection(image)
    assert (np.asarray(image) == 100).all()


def test_read_only_images_are_refused(sim):
    (sensor,) = sim(small_stream())
    image = np.zeros((4, 2048), dtype=np.uint8)
    image.flags.writeable = False
    with pytest.raises(TypeError, match="writable"):
        sensor.applySaturationCorrection(image)


@pytest.mark.parametrize("timeout, error", [
    (-1, ValueError), (math.nan, ValueError), ("soon", ValueError), ([1], TypeError)])
def test_timeouts_are_checked_as_queue_does(sim, timeout, error):
    (sensor,) = sim(small_stream())
    with sensor.profiles() as profiles:
        with pytest.raises(error):
            profiles.get(timeout=timeout)


@pytest.mark.parametrize("timeout", [math.inf, 1e10, None])
def test_huge_or_no_timeouts_wait_for_the_delivery(sim, timeout):
    # Before, inf and 1e10 returned None at once.
    (sensor,) = sim(small_stream(rate_hz=5))
    with sensor.profiles() as profiles:
        assert profiles.get(timeout=0) is None
        assert sensor.startGrabbing()
        sensor_id, points, count, header = profiles.get(timeout=timeout)
        assert (sensor_id, count) == ("s1", WIDTH)


@pytest.mark.parametrize("make", [
    lambda s: s.profiles(), lambda s: s.lines(0), lambda s: s.rawImages()])
def test_a_rediscovery_ends_iterators_of_replaced_handles_with_sensor_gone(sim, make, capfd):
    (old,) = sim(small_stream())
    assert old.connect()
    iterator = make(old)
    assert old.startGrabbing()
    iterator.get(timeout=5)
    (new,) = sim(small_stream())
    assert new is not old
    with pytest.raises(zsdk.SensorGone, match="s1: a later discovery replaced") as gone:
        while True:
            iterator.get(timeout=5)  # what was queued first, then the end
    assert (gone.value.sensor_id, gone.value.status) == ("s1", None)
    assert isinstance(gone.value, zsdk.Error)
    with pytest.raises(zsdk.SensorGone):
        next(iterator)
    # Its slot is free again, and the old handle still calls the library,
    # saying once that its callbacks must be set again.
    capfd.readouterr()
    with make(new):
        assert old.startGrabbing() and old.startGrabbing()
    old.stopGrabbing()
    notes = [l for l in capfd.readouterr().out.splitlines() if "earlier discovery" in l]
    assert notes == ["[pyZsdk] Sensor s1: this handle is from an earlier discovery, and the "
                     "library forgot its callbacks when it was opened anew: set them again "
                     "(or use the handle in sensorList())"]


def test_closing_the_library_ends_every_iterator_and_frees_its_slot(sim):
    a, b = sim({"sensors": [{"id": "a", "streaming": {"width": 8, "height": 2}},
                            {"id": "b", "streaming": {"width": 8, "height": 2}}]})
    profiles, lines = a.profiles(), b.lines()
    zsdk.close()
    assert profiles.get(timeout=5) is None and next(lines, "ended") == "ended"
    (again, _) = sim({"sensors": [{"id": "a"}, {"id": "b"}]})
    assert again.setProfileCallback(lambda *args: None) and again.setLineCallback(0, print)
