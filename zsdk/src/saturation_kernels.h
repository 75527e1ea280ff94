// Private: the per-processor kernels of the saturation correction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zsdk::detail {

// The pixels a correction touches: `columns` (at most `stride`, the image
// width) of each of `height` rows. Passed by value: the kernels' byte stores
// could alias a struct behind a reference and force reloads of its fields.
struct CorrectionRows {
  std::uint8_t* data;
  std::size_t height;
  std::size_t stride;
  std::size_t columns;
};

// p = min(max(p - lower[c], 0) + raise[c], 255) on every touched pixel.
using CorrectionKernel = void (*)(CorrectionRows rows, const std::uint8_t* lower,
                                  const std::uint8_t* raise) noexcept;

struct NamedCorrectionKernel {
  const char* name;
  CorrectionKernel kernel;
};

// Every kernel this processor can run, fastest first; the last is the plain
// scalar one. The correction uses the first.
std::vector<NamedCorrectionKernel> correctionKernels();

}  // namespace zsdk::detail
