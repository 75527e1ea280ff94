"""Lists the sensors on the network: ID, serial number, firmware and type."""

import sys

import zsdk


def main() -> int:
    sensors = zsdk.discover(timeoutMsec=3000)
    if sensors is None:
        return 1  # no sensor library: the binding has said so
    for sensor in sensors:
        if not sensor.connect():
            print(f"{sensor.id()}: not connected")
            continue
        version = sensor.getDeviceVersion()
        sensor_type = sensor.getIntParameter(zsdk.ParamNames.SensorType)
        print(f"{sensor.id()}: serial {sensor.getSerialNumber() or '?'}, "
              f"firmware {version or '?'}, sensor type {sensor_type}")
    print(f"{len(sensors)} sensors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
