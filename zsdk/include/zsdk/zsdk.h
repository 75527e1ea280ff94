// The zsdk binding: everything a program needs to talk to the sensors.
#pragma once

#include "zsdk/export.h"
#include "zsdk/dsc.h"
#include "zsdk/log.h"
#include "zsdk/measurement.h"
#include "zsdk/param_names.h"
#include "zsdk/periodic_thread.h"
#include "zsdk/registry.h"
#include "zsdk/saturation.h"
#include "zsdk/sensor.h"
#include "zsdk/status.h"
