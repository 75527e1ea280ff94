"""Fixtures for the zsdk Python tests: the simulator with a scenario per test."""

import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import zsdk


@pytest.fixture
def sim(tmp_path, monkeypatch):
    """discover(scenario) with `scenario` (a dict) as the simulated fleet; None: the built-in one."""

    def discover(scenario=None, **kwargs):
        if scenario is None:
            monkeypatch.delenv("QUARN_SIM_SCENARIO", raising=False)
        else:
            path = tmp_path / "scenario.json"
            path.write_text(json.dumps(scenario))
            monkeypatch.setenv("QUARN_SIM_SCENARIO", str(path))
        return zsdk.discover(**kwargs)

    yield discover
    # The callback slots are module-wide: free them for the next test.
    for sensor in zsdk.sensorList()[:1]:
        for unset in (sensor.unsetRawImageCallback, sensor.unsetLineCallback,
                      sensor.unsetProfileCallback):
            try:
                unset()
            except ValueError:
                pass  # held by an iterator the test left open
    zsdk.close()  # stops every sensor's acquisition


def one_sensor(**fields):
    """A scenario of one sensor, "s1", with `fields` added."""
    return {"sensors": [dict({"id": "s1", "serial": "21050001", "sensorType": 305}, **fields)]}


def small_stream(rate_hz=200, width=64, height=16, **fields):
    """A sensor that streams small frames quickly."""
    return one_sensor(streaming={"width": width, "height": height, "lineLength": width,
                                 "pointCount": width, "rateHz": rate_hz}, **fields)


def wait_until(condition, timeout=10.0):
    """Polls `condition` until it holds; False when `timeout` seconds pass first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


class Collector:
    """A callback that keeps what it is called with, for the test thread to look at."""

    def __init__(self, transform=lambda *args: args):
        self.calls = []
        self.lock = threading.Lock()
        self.transform = transform

    def __call__(self, *args):
        item = self.transform(*args)
        with self.lock:
            self.calls.append(item)

    def count(self):
        with self.lock:
            return len(self.calls)

    def snapshot(self):
        with self.lock:
            return list(self.calls)


def run_python(script, tmp_path, scenario=None, timeout=60, **popen):
    """Runs `script` in a new interpreter against `scenario` (a dict); the
    timeout only guards against a hang."""
    env = dict(os.environ)
    if scenario is not None:
        path = tmp_path / "scenario.json"
        path.write_text(json.dumps(scenario))
        env["QUARN_SIM_SCENARIO"] = str(path)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=timeout, **popen)
