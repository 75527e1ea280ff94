// What the Part's callbacks and iterators and the streams share: the
// module-wide callback slots, the items queued for Python, their arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zsdk/measurement.h"

namespace zsdk::python {

namespace py = pybind11;

// Who holds each module-wide callback slot on the Python side. Read and
// written only with the interpreter lock held.
enum class Holder { None, Callback, Iterator, Streams };
enum Slot : int { kRawImage, kLine, kProfile, kSlots };
extern Holder g_holders[kSlots];
extern const char* const kSlotNames[kSlots];
const char* holderText(Holder holder);

struct RawImageItem {
  std::string id;
  std::vector<std::uint8_t> pixels;
  std::size_t height = 0, width = 0;
  int sizeBytes = 0;
  MeasurementDataHeader header;
};
struct LineItem {
  std::string id;
  int layerId = 0;
  std::vector<double> heights, intensities;
  int lineLength = 0;
  double xStep = 0;
  MeasurementDataHeader header;
};
struct ProfileItem {
  std::string id;
  std::vector<Point> points;
  int pointCount = 0;
  MeasurementDataHeader header;
};

// Arrays that own what they show: a copy of `values`, or the vector itself
// moved in (no second copy).
py::array_t<double> ownedDoubles(std::span<const double> values);
py::array_t<Point> ownedPoints(std::span<const Point> points);
py::array ownedArray(std::vector<double>&& values);
py::array ownedArray(std::vector<Point>&& points);
py::array ownedImage(std::vector<std::uint8_t>&& pixels, std::size_t height, std::size_t width);

}  // namespace zsdk::python
