QUARN-SIM-FIRMWARE family=G3 version=3.1.0
# Demo firmware image for the sensor simulator. Only the first line counts:
# the simulator takes the new version from it. A real sensor would refuse it.
payload=fedcba9876543210fedcba9876543210
