// zsdk._bench: the C++ baselines the Python benchmarks measure against, run
// in the same process. Not part of the module's interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "bindings.h"
#include "python_gate.h"

namespace zsdk::python {

namespace {

// Total of profiles seen by the counting callback since the module was loaded, across all sensors;
// relaxed increments suffice because only the count itself is ever read.
std::atomic<std::uint64_t> g_counted{0};

}  // namespace

void bindBenchHooks(py::module_& m) {
  auto bench = m.def_submodule("_bench", "Baselines for the benchmarks; not for programs.");
  bench.def(
      "setCountingProfileCallback",
      [](Sensor& sensor) {
        // The registration runs without the interpreter lock, and the callback it installs never
        // touches Python, so deliveries are counted at C++ cost.
        GilRelease release;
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
        // The view wraps the NumPy buffer itself, rows from shape(0) and columns from shape(1);
        // c_style makes the rows contiguous, and the correction changes the caller's array in
        // place.
        const ImageView view(image.mutable_data(), static_cast<std::size_t>(image.shape(0)),
                             static_cast<std::size_t>(image.shape(1)));
        GilRelease release;
        // Timing starts after the view is built and the lock released, so only the correction
        // calls are measured.
        const auto start = std::chrono::steady_clock::now();
        // Each pass corrects the output of the previous one, so with the correction on, the image
        // after several repetitions differs from one corrected once.
        for (int i = 0; i < repetitions; ++i) sensor.applySaturationCorrection(view);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      py::arg("sensor"), py::arg("image"), py::arg("repetitions"),
      "Seconds for `repetitions` C++ calls of applySaturationCorrection on `image`.");
}

}  // namespace zsdk::python
