"""The Pythonic layer: the fleet, sensors that raise, streams of frames that
own their arrays, and the binding's lines in the logging module."""

import logging
import pathlib
import re

import numpy as np
import pytest

import zsdk
from conftest import one_sensor, run_python, small_stream, wait_until

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def stream_of(*ids, rate_hz=500, width=32, height=4):
    return {"sensors": [{"id": i, "streaming": {"width": width, "height": height,
                                                "rateHz": rate_hz}} for i in ids]}


@pytest.fixture
def fleet(tmp_path, monkeypatch):
    """open(scenario) -> the layer's fleet over `scenario` (a dict)."""
    opened = []

    def open_fleet(scenario, **kwargs):
        path = tmp_path / "scenario.json"
        path.write_text(__import__("json").dumps(scenario))
        monkeypatch.setenv("QUARN_SIM_SCENARIO", str(path))
        opened.append(zsdk.open(**kwargs))
        return opened[-1]

    yield open_fleet
    for f in opened:
        f.close()


def test_the_readme_tutorial_runs_and_prints_no_binding_line(tmp_path):
    text = README.read_text()
    section = text[text.index("### The Pythonic layer"):text.index("### The binding's own API")]
    (tutorial,) = re.findall(r"```python\n(.*?)```", section, re.S)
    result = run_python(tutorial, tmp_path)
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    assert out[0] == "4 sensors: zq-305-0001, zq-2700-0002, zq-2720-0003, zq-305-0004"
    assert "refused: zq-305-0004 status 2" in out
    assert "data Größe=12" in out
    assert out[-2].startswith("profiles 10 dropped ")
    assert out[-1].startswith("mean of the first row ")
    assert not [line for line in out if "[pyZsdk]" in line]
    assert result.stderr == "WARNING:zsdk:Failed to connect sensor\n"  # through logging


def test_frames_kept_after_the_stream_and_fleet_are_closed_read_their_own_bytes(tmp_path):
    # The binding's own raw image view, kept like this, read freed memory
    # (status 139): the layer's frames are copies.
    result = run_python("""
        import gc, numpy as np, zsdk
        kept = []
        with zsdk.open() as fleet:
            (sensor,) = fleet
            sensor.connect()
            with sensor.stream("raw") as images, sensor.stream("lines") as lines:
                kept += [images.get(timeout=5) for _ in range(3)]
                kept += [lines.get(timeout=5)]
        zsdk.discover()  # the library opened anew: its buffers are long gone
        gc.collect()
        for frame in kept[:3]:
            rows, cols = np.indices(frame.image.shape)
            assert (frame.image == (rows + cols + frame.index) % 256).all(), frame.index
            assert frame.image.flags.owndata or frame.image.base is not None
        line = kept[3]
        assert (line.heights == np.arange(64, dtype=np.float32) * 0.25 + line.index).all()
        print("ok", [f.index for f in kept])
        """, tmp_path, stream_of("s1", width=64, height=16))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("ok ")


def test_several_sensors_stream_at_once_each_to_its_own_stream(fleet):
    f = fleet(stream_of("a", "b", "c"))
    a, b, c = f
    assert (f["b"] is b, "c" in f, "x" in f, len(f)) == (True, True, False, 3)
    with pytest.raises(KeyError, match="no sensor 'x'"):
        f["x"]
    with a.stream("profiles") as pa, b.stream("profiles") as pb, b.stream("lines") as lb:
        taken = {name: [s.get(timeout=5) for _ in range(5)]
                 for name, s in (("a profiles", pa), ("b profiles", pb), ("b lines", lb))}
    assert {name: {(type(fr).__name__, fr.sensor_id) for fr in frames}
            for name, frames in taken.items()} == {
        "a profiles": {("ProfileFrame", "a")}, "b profiles": {("ProfileFrame", "b")},
        "b lines": {("LineFrame", "b")}}
    for frames in taken.values():
        indices = [fr.index for fr in frames]
        assert indices == sorted(set(indices))
    profile, line = taken["a profiles"][-1], taken["b lines"][-1]
    assert profile.points.dtype == zsdk.POINT_DTYPE
    np.testing.assert_array_equal(profile.points["x"], np.arange(32))
    assert (profile.md_location, profile.pulse_width) == (profile.index, 10.0)
    assert (line.layer, line.x_step, line.heights.dtype) == (0, 1.0, np.float64)
    np.testing.assert_array_equal(line.intensities, np.arange(32))
    assert pa.closed and pb.closed and lb.closed


def test_a_stream_holds_its_kind_against_the_binding_own_callbacks(fleet):
    (sensor,) = fleet(stream_of("s1"))
    with sensor.stream("profiles"):
        with pytest.raises(ValueError, match="held by open streams"):
            sensor.handle.setProfileCallback(lambda *args: None)
        with pytest.raises(ValueError, match="held by open streams"):
            sensor.handle.profiles()
    assert sensor.handle.setProfileCallback(lambda *args: None)
    with pytest.raises(ValueError, match="held by a callback"):
        sensor.stream("profiles")
    assert sensor.handle.unsetProfileCallback()


def test_a_rediscovery_ends_streams_with_sensor_gone_and_a_close_ends_them(fleet):
    (old,) = fleet(stream_of("s1"))
    stream = old.stream("profiles")
    assert stream.get(timeout=5) is not None
    (new,) = fleet(stream_of("s1"))
    with pytest.raises(zsdk.SensorGone) as gone:
        while True:
            stream.get(timeout=5)
    assert gone.value.sensor_id == "s1"
    with pytest.raises(zsdk.SensorGone):
        old.stream("lines")
    with new.stream("lines") as lines:
        assert lines.get(timeout=5).sensor_id == "s1"
        zsdk.close()
        assert list(lines) == [] or lines.closed
        assert lines.get(timeout=0.1) is None


@pytest.mark.parametrize("call, what, status", [
    (lambda s: s.get_float("gain"), "cannot read 'gain'", 17),
    (lambda s: s.set_float("gain", 3.0), "cannot write 'gain'", 17),
    (lambda s: s.firmware_version, "cannot read the firmware version", 2),
    (lambda s: s.read_data(), "cannot read the sensor data", 100),
])
def test_failures_raise_errors_with_sensor_and_status_and_log_them(fleet, caplog, call, what, status):
    (sensor,) = fleet(one_sensor(failRegisters={"gain": 17}, failCalls={
        "_GetDeviceVersion": 2, "_ReadCameraData": 100}))
    with caplog.at_level(logging.INFO, logger="zsdk"), pytest.raises(zsdk.Error) as error:
        call(sensor)
    assert (error.value.sensor_id, error.value.status) == ("s1", status)
    assert str(error.value) == f"sensor s1: {what} (status {status})"
    (record,) = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert (record.name, record.sensor_id, record.status) == ("zsdk", "s1", status)
    assert record.getMessage().startswith("Failed to")


def test_open_fails_with_the_library_status(tmp_path, monkeypatch):
    path = tmp_path / "scenario.json"
    path.write_text('{"open": {"fail": true, "status": 17}}')
    monkeypatch.setenv("QUARN_SIM_SCENARIO", str(path))
    with pytest.raises(zsdk.Error, match="could not be opened") as error:
        zsdk.open()
    assert (error.value.sensor_id, error.value.status) == (None, 17)


def test_sensor_data_as_bytes_and_text(fleet):
    (sensor,) = fleet(one_sensor())
    for data, stored in (("Größe=12", "Größe=12".encode()), (b"\xff\xferaw", b"\xff\xferaw")):
        sensor.write_data(data)
        assert sensor.read_data() == stored
