"""Discovery, the registry, typed registers and the forms of their results."""

import pytest

import zsdk
from conftest import one_sensor


def test_discover_fills_the_registry_in_library_order(sim):
    sensors = sim()
    ids = [s.id() for s in sensors]
    assert ids == ["zq-305-0001", "zq-2700-0002", "zq-2720-0003", "zq-305-0004"]
    assert [s.id() for s in zsdk.sensorList()] == ids
    assert zsdk.findSensorByIdStr("zq-2720-0003") is sensors[2]
    assert zsdk.findSensorByIdStr("ZQ-2720-0003") is None
    assert zsdk.getSensorId(1) == "zq-2700-0002"
    assert zsdk.getSensorId(99) == 0  # the integer, not a text


def test_failed_open_returns_an_empty_list_and_keeps_the_registry(sim, capfd):
    first = sim(one_sensor())
    assert [s.id() for s in first] == ["s1"]
    assert sim({"open": {"fail": True}}) == []
    assert zsdk.lastDiscoveryStatus() == zsdk.SensorStatus.ERROR
    assert [s.id() for s in zsdk.sensorList()] == ["s1"]
    assert "[pyZsdk] Failed to open ZSDK" in capfd.readouterr().out


def test_fresh_handle_and_connect_refresh_the_cache(sim):
    (sensor,) = sim(one_sensor(registers={"image_width": 1024, "image_height": 512, "gain": 3.5}))
    assert (sensor.width, sensor.height, sensor.gain, sensor.ipAddress) == (2048, 1400, 2.0, "0.0.0.0")
    assert sensor.connect() is True
    assert (sensor.width, sensor.height, sensor.gain) == (1024, 512, 3.5)
    assert sensor.getSerialNumber() == "21050001"
    assert sensor.getDeviceVersion() == "2.4.1"


@pytest.mark.parametrize(
    "setter, getter, name, value",
    [
        ("setIntParameter", "getIntParameter", zsdk.ParamNames.PeakThreshold, 77),
        ("setFloatParameter", "getFloatParameter", zsdk.ParamNames.AgcGain, 1.5),
        ("setDoubleParameter", "getDoubleParameter", zsdk.ParamNames.PeakXUnit, 0.125),
        ("setStringParameter", "getStringParameter", zsdk.ParamNames.Location, "hall 3"),
    ],
)
def test_typed_registers_round_trip(sim, setter, getter, name, value):
    (sensor,) = sim(one_sensor())
    assert getattr(sensor, setter)(name, value) is True
    assert getattr(sensor, getter)(name) == value


def test_register_failures_give_none_and_one_line(sim, capfd):
    (sensor,) = sim(one_sensor(failRegisters={"gain": 17}, failCalls={"_GetDeviceVersion": 2}))
    capfd.readouterr()
    assert sensor.getFloatParameter("gain") is None
    assert sensor.setFloatParameter("gain", 3.0) is False
    assert sensor.getDeviceVersion() == 0
    assert capfd.readouterr().out.splitlines() == [
        "[pyZsdk] Failed to get float parameter 'gain'",
        "[pyZsdk] Failed to set float parameter 'gain'",
        "[pyZsdk] Failed to get device version",
    ]


def test_setting_the_width_refreshes_the_cached_width(sim):
    (sensor,) = sim(one_sensor())
    assert sensor.setIntParameter(zsdk.ParamNames.Width, 640)
    assert sensor.width == 640


def test_param_names_match_the_binding_table():
    assert zsdk.ParamNames.PeakThreshold == "peak_treshold"
    assert zsdk.ParamNames.DeviceSerialNumber == "device_serial_number"
    names = [n for n in vars(zsdk.ParamNames) if not n.startswith("_")]
    assert len(names) == 123


def test_pixels_to_micrometers_returns_the_converted_values(sim, capfd):
    (sensor,) = sim(one_sensor(registers={"peak_x_unit": 0.02, "peak_y_unit": 0.5}))
    assert sensor.pixelsToMicrometers(10.0, 3.0) == pytest.approx((200.0, 1500.0))
    assert sensor.convertPixelsToMillimeters(10.0, 3.0) is True  # still only the flag
    (failing,) = sim(one_sensor(failCalls={"_ConvertPixelsToMicrometers": 17}))
    capfd.readouterr()
    assert failing.pixelsToMicrometers(10.0, 3.0) is None
    assert capfd.readouterr().out == "[pyZsdk] Failed to convert pixels to micrometers\n"


def test_sensor_data_dsc_and_roi(sim, tmp_path):
    (sensor,) = sim(one_sensor())
    assert sensor.writeSensorData("calibrated 2026", 15)
    assert sensor.readSensorData() == (1, "calibrated 2026", 15)
    points = [zsdk.DynSensorControlPoint(mdLocation=i, roiHeight=100 + i, pulseWidthUsec=2.5)
              for i in range(3)]
    assert sensor.setDynamicSensorControlParameters(points)
    assert sensor.dynamicSensorControlParameters() == points
    assert sensor.adjustRoiAndFps(zsdk.RoiOperation.SetFpsForRoi, 700) == 400
    assert sensor.height == 700
    assert sensor.saveFieldCalibration(str(tmp_path / "cal.txt"))
    assert (tmp_path / "cal.txt").read_text().startswith("QUARN-SIM-CALIBRATION")

    (failing,) = sim(one_sensor(failCalls={"_ReadCameraData": 100}))
    assert failing.readSensorData() == 0


@pytest.mark.parametrize("data, length, stored", [
    ("Größe=12", None, "Größe=12"),
    ("Größe=12", 10, "Größe=12"),
    ("ééé", None, "ééé"),
    (b"\xff\xferaw", None, "\udcff\udcferaw"),   # not UTF-8: read back as surrogate escapes
    ("\udcff\udcferaw", 5, "\udcff\udcferaw"),   # and written back as the same bytes
    ("", None, ""),
])
def test_sensor_data_counts_bytes_not_characters(sim, data, length, stored):
    (sensor,) = sim(one_sensor())
    assert sensor.writeSensorData(data, length) if length is not None else sensor.writeSensorData(data)
    ok, text, size = sensor.readSensorData()
    assert (ok, text, size) == (1, stored, len(stored.encode("utf-8", "surrogateescape")))


@pytest.mark.parametrize("data, length, error", [
    ("Größe=12", 8, ValueError),   # Python's length: two bytes short
    ("ééé", 3, ValueError),        # half a character
    (b"abc", 4, ValueError),
    (b"abc", -1, ValueError),
    (12, None, TypeError),
])
def test_sensor_data_of_another_length_is_refused_before_the_library(sim, data, length, error):
    (sensor,) = sim(one_sensor())
    assert sensor.writeSensorData("kept")
    with pytest.raises(error):
        sensor.writeSensorData(data, length)
    assert sensor.readSensorData() == (1, "kept", 4)
