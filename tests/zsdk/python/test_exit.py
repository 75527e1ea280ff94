"""The interpreter exits cleanly while the library's threads still run."""

import os
import subprocess
import sys
import textwrap

import pytest


def run_python(script, tmp_path, scenario):
    path = tmp_path / "scenario.json"
    path.write_text(scenario)
    env = dict(os.environ, QUARN_SIM_SCENARIO=str(path))
    # The timeout only guards against a hang; a clean exit takes well under a second.
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=60)


def test_exit_during_an_update_stops_polling_and_drops_the_listener(tmp_path):
    firmware = tmp_path / "fw.bin"
    firmware.write_text("QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n")
    result = run_python(f"""
        import threading, zsdk
        (sensor,) = zsdk.discover()
        first = threading.Event()
        def listener(sensor_id, progress):
            first.set()
            print("progress", progress, flush=True)
        # A 30 s period: without the stop at exit, the process would wait it out.
        sensor.setFirmwareUpdateProgressListener(listener, 0.3)
        assert sensor.startFirmwareUpdate({str(firmware)!r})
        assert first.wait(10)
        sensor.setFirmwareUpdateProgressListener(listener, 30)
        assert sensor.startFirmwareUpdate({str(firmware)!r})
        print("exiting", flush=True)
        """, tmp_path, '{"sensors": [{"id": "s1", "sensorType": 305, "update": {"durationMs": 600000}}]}')
    assert result.returncode == 0, result.stderr
    assert "exiting" in result.stdout
    assert "Fatal Python error" not in result.stderr


@pytest.mark.parametrize("kind", ["callback", "iterator"])
def test_exit_while_streaming_to_python(tmp_path, kind):
    result = run_python(f"""
        import threading, zsdk
        (sensor,) = zsdk.discover()
        got = threading.Event()
        if {kind!r} == "callback":
            sensor.setProfileCallback(lambda *args: got.set())
        else:
            profiles = sensor.profiles(maxQueue=4)
        assert sensor.startGrabbing()
        if {kind!r} == "iterator":
            next(profiles)
            got.set()
        assert got.wait(10)
        print("exiting", flush=True)
        """, tmp_path, '{"sensors": [{"id": "s1", "streaming": {"width": 64, "height": 8, "rateHz": 1000}}]}')
    assert result.returncode == 0, result.stderr
    assert "exiting" in result.stdout
