// zsdk_bench_hooks: the C++ baselines the Python benchmarks measure against,
// run in the same process. A module of the benchmarks only, never installed;
// it takes the zsdk module's Sensor objects (pybind11 shares their type).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "zsdk/sensor.h"

namespace py = pybind11;

namespace {

using zsdk::ImageView;
using zsdk::MeasurementDataHeader;
using zsdk::Point;
using zsdk::Sensor;

std::atomic<std::uint64_t> g_counted{0};

}  // namespace

PYBIND11_MODULE(zsdk_bench_hooks, bench) {
  bench.doc() = "Baselines for the zsdk benchmarks; not for programs.";
  py::module_::import("zsdk");  // the Sensor type
  bench.def(
      "setCountingProfileCallback",
      [](Sensor& sensor) {
        py::gil_scoped_release release;
        return sensor.setProfileCallback(
            [](std::string_view, std::span<const Point>, int, const MeasurementDataHeader&) {
              g_counted.fetch_add(1, std::memory_order_relaxed);
            });
      },
      "Sets a C++ profile callback that only counts (bypasses the Python slot bookkeeping).");
  bench.def("countedProfiles", [] { return g_counted.load(); });
  bench.def(
      "timeSaturation",
      [](Sensor& sensor, py::array_t<std::uint8_t, py::array::c_style> image, int repetitions) {
        const ImageView view(image.mutable_data(), static_cast<std::size_t>(image.shape(0)),
                             static_cast<std::size_t>(image.shape(1)));
        py::gil_scoped_release release;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions; ++i) sensor.applySaturationCorrection(view);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      py::arg("sensor"), py::arg("image"), py::arg("repetitions"),
      "Seconds for `repetitions` C++ calls of applySaturationCorrection on `image`.");
}
