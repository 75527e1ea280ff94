// Private: the per-processor kernels of the saturation correction and the
// choice among them.
#pragma once

#include <atomic>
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

// p = min(max(p - lower[c], 0) + raise[c], 255) on every touched pixel, for
// tables where at most one of lower[c] and raise[c] is non-zero (as the
// saturation tables are): the vector kernels add before they subtract.
using CorrectionKernel = void (*)(CorrectionRows rows, const std::uint8_t* lower,
                                  const std::uint8_t* raise) noexcept;

struct NamedCorrectionKernel {
  const char* name;
  CorrectionKernel kernel;
};

// Every kernel this processor can run, widest vectors first; the last is the
// plain scalar one.
std::vector<NamedCorrectionKernel> correctionKernels();

// The rows of each of `bands` bands that the vector kernels walk side by
// side, at most height / bands: of the few heights just below that, the one
// whose band starts, `stride` bytes a row, crowd least within 4 KiB of each
// other modulo 4 KiB (lines 4 KiB apart share a first-level cache set).
std::size_t bandRows(std::size_t height, std::size_t stride, std::size_t bands) noexcept;

// The kernel the correction settled on (see KernelChoice), or null while it
// is still timing the candidates.
const char* chosenCorrectionKernel() noexcept;

// Chooses the fastest of a few kernels on the processor it runs on, by
// timing them on the first images: which kernel is fastest depends on more
// than the vector width (AVX-512 runs at half width on some processors and
// lowers the clock on others). The first kRounds images per candidate of at
// least kTimedPixels pixels go to the candidates in turn; the candidate with
// the least time per pixel on any of its images (the least disturbed one)
// then corrects every later image. Smaller images, and any image while the
// timing is under way but not its turn, go to the first candidate: every
// kernel gives the same result, so no image waits for the choice. Safe to
// use from several threads at once; allocates nothing.
class KernelChoice {
 public:
  static constexpr std::size_t kMaxCandidates = 4;
  static constexpr std::size_t kTimedPixels = std::size_t{1} << 18;  // 128 rows of 2048
  static constexpr unsigned kRounds = 5;

  // `count` (1 to kMaxCandidates) candidates, the default one first.
  KernelChoice(const NamedCorrectionKernel* candidates, std::size_t count) noexcept;

  // The kernel for an image of `pixels` pixels; `timed` is the candidate to
  // report to record() when the image is one of the timed ones, else -1.
  struct Turn {
    CorrectionKernel kernel;
    int timed;
  };
  Turn next(std::size_t pixels) noexcept;

  // The time a timed image took, from next()'s `timed`.
  void record(int candidate, std::uint64_t nanoseconds, std::size_t pixels) noexcept;

  // The chosen candidate's name, or null while the candidates are timed.
  const char* chosen() const noexcept;

 private:
  NamedCorrectionKernel m_candidates[kMaxCandidates]{};
  unsigned m_count;
  std::atomic<unsigned> m_turns{0};
  std::atomic<unsigned> m_recorded{0};
  std::atomic<std::uint64_t> m_best[kMaxCandidates]{};  // least time per pixel, 1/65536 ns
  std::atomic<int> m_chosen{-1};
};

}  // namespace zsdk::detail
