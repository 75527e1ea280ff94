"""Firmware update with a Python progress listener."""

import sys

import zsdk
from conftest import Collector, one_sensor, wait_until


def firmware_file(tmp_path):
    path = tmp_path / "fw.bin"
    path.write_text("QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n")
    return str(path)


def test_listener_gets_each_progress_until_the_end(sim, tmp_path):
    (sensor,) = sim(one_sensor(update={"progressSequence": [10, 50, 100], "rebootMs": 0}))
    listener = Collector()
    sensor.setFirmwareUpdateProgressListener(listener, 0.1)  # stored as 0.3
    assert sensor.firmwareUpdateProgressListenerInterval == 0.3
    assert sensor.startFirmwareUpdate(firmware_file(tmp_path))
    assert wait_until(lambda: listener.count() >= 3)
    # No call after the end: wait one more period and look again.
    assert not wait_until(lambda: listener.count() > 3, timeout=0.7)
    assert listener.snapshot() == [("s1", 10), ("s1", 50), ("s1", 100)]


def test_failed_progress_query_reaches_the_listener_negated(sim, tmp_path, capfd):
    (sensor,) = sim(one_sensor(update={"durationMs": 0, "failAtPercent": 0, "failStatus": 2}))
    listener = Collector()
    sensor.setFirmwareUpdateProgressListener(listener, 0.3)
    assert sensor.startFirmwareUpdate(firmware_file(tmp_path))
    assert wait_until(lambda: listener.count() >= 1)
    assert listener.snapshot()[0] == ("s1", -zsdk.SensorStatus.NOT_CONNECTED)
    assert "(NOT_CONNECTED)" in capfd.readouterr().out


def test_listener_exceptions_reach_the_unraisable_hook_and_polling_goes_on(sim, tmp_path):
    (sensor,) = sim(one_sensor(update={"progressSequence": [10, 20, 100], "rebootMs": 0}))
    before = zsdk.callbackStats()["listenerErrors"]
    calls = Collector()

    def failing(sensor_id, progress):
        calls(sensor_id, progress)
        raise RuntimeError(f"listener broke at {progress}")

    shown = Collector(lambda hook: (hook.err_msg, str(hook.exc_value), hook.object))
    previous, sys.unraisablehook = sys.unraisablehook, shown
    try:
        sensor.setFirmwareUpdateProgressListener(failing, 0.3)
        assert sensor.startFirmwareUpdate(firmware_file(tmp_path))
        assert wait_until(lambda: calls.count() >= 3)  # polling went on after the first exception
        assert wait_until(lambda: zsdk.callbackStats()["listenerErrors"] - before == 3)
    finally:
        sys.unraisablehook = previous
    assert shown.snapshot() == [
        ("Exception ignored in the zsdk firmware update progress listener", f"listener broke at {p}", failing)
        for p in (10, 20, 100)]


def test_refused_start_starts_no_polling(sim, tmp_path):
    (sensor,) = sim(one_sensor())
    listener = Collector()
    sensor.setFirmwareUpdateProgressListener(listener, 0.3)
    assert sensor.startFirmwareUpdate(str(tmp_path / "missing.bin")) is False
    assert not wait_until(lambda: listener.count() > 0, timeout=0.6)
