"""The interpreter exits cleanly while the library's threads, or its own
daemon threads, are still inside the module."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import run_python

STREAM = {"sensors": [{"id": "s1", "streaming": {"width": 64, "height": 8, "rateHz": 1000}}]}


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
        """, tmp_path, {"sensors": [{"id": "s1", "sensorType": 305, "update": {"durationMs": 600000}}]})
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
        """, tmp_path, STREAM)
    assert result.returncode == 0, result.stderr
    assert "exiting" in result.stdout


# What a daemon thread is doing when the main thread ends the program: each
# was an abort ("terminate called without an active exception", status 134).
DAEMON_WORK = {
    "polling a register": """
        while True:
            sensor.getIntParameter("image_width")
    """,
    "iterating profiles": """
        for item in sensor.profiles():
            busy.set()
    """,
    "waiting in get()": """
        with sensor.rawImages() as images:
            busy.set()
            images.get()
    """,
    "iterating lines": """
        with sensor.lines() as lines:
            for item in lines:
                busy.set()
    """,
    "iterating a layer stream": """
        fleet = zsdk.Fleet([sensor])
        with next(iter(fleet)).stream("lines") as lines:
            for frame in lines:
                busy.set()
    """,
    "stopping and starting": """
        while True:
            sensor.startGrabbing()
            busy.set()
            sensor.stopGrabbing()
    """,
}


@pytest.mark.parametrize("work", DAEMON_WORK, ids=list(DAEMON_WORK))
def test_a_daemon_thread_inside_the_module_at_exit_ends_cleanly(tmp_path, work):
    body = textwrap.indent(textwrap.dedent(DAEMON_WORK[work]), "            ")
    script = f"""
        import threading, time, zsdk
        (sensor,) = zsdk.discover()
        busy = threading.Event()
        def work():
            busy.set()
{body}
        threading.Thread(target=work, daemon=True).start()
        assert sensor.startGrabbing()
        assert busy.wait(10)
        time.sleep(0.2)
        print("exiting", flush=True)
        """
    result = run_python(script, tmp_path, STREAM)
    assert (result.returncode, result.stdout.splitlines()[-1:]) == (0, ["exiting"]), result.stderr
    assert "terminate called" not in result.stderr


def test_ctrl_c_ends_a_stop_that_waits_for_a_callback_waiting_for_our_lock(tmp_path):
    # The callback needs the lock that the main thread holds around
    # stopGrabbing(), which waits for the callback: before, still hung 15 s
    # after SIGINT.
    script = """
        import sys, threading, time, zsdk
        (sensor,) = zsdk.discover()
        lock = threading.Lock()
        delivering = threading.Event()
        def callback(*args):
            delivering.set()
            with lock:
                pass
        def say_when_stopping(main=threading.main_thread().ident):
            # The main thread's frame at the stop's line, and a while later:
            # inside the call, not about to make it.
            while sys._current_frames()[main].f_lineno != STOP_LINE:
                time.sleep(0.01)
            time.sleep(0.2)
            print("stopping", flush=True)
        assert sensor.setProfileCallback(callback)
        with lock:
            assert sensor.startGrabbing()
            assert delivering.wait(10)
            STOP_LINE = sys._getframe().f_lineno + 3
            threading.Thread(target=say_when_stopping, daemon=True).start()
            try:
                sensor.stopGrabbing()
            except KeyboardInterrupt as interrupt:
                print("interrupted:", " ".join(getattr(interrupt, "__notes__", [])), flush=True)
        sensor.unsetProfileCallback()  # the stop went on in the background
        print("ended", flush=True)
        """
    path = tmp_path / "scenario.json"
    path.write_text('{"sensors": [{"id": "s1", "streaming": {"width": 64, "height": 8, "rateHz": 1000}}]}')
    env = dict(os.environ, QUARN_SIM_SCENARIO=str(path))
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().endswith("Library loaded: libquarn.so\n")
        assert process.stdout.readline() == "stopping\n"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
    finally:
        process.kill()
    assert process.returncode == 0, err
    lines = out.splitlines()
    assert lines[-1] == "ended"
    assert lines[0].startswith("interrupted: zsdk: stopGrabbing() was interrupted")
    assert "waiting for a lock" in lines[0]
