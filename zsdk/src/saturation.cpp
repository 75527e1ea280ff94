// Raw image saturation correction: per-gain column tables read from a JSON
// file and subtracted from the image in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "format_line.h"
#include "log_text.h"
#include "saturation_kernels.h"
#include "zsdk/log.h"
#include "sensor_impl.h"
#include "zsdk/sensor.h"

namespace zsdk {

namespace {

using detail::formatLine;
using detail::logOnce;
using detail::rearm;

// p = clamp(p - delta[c], 0, 255) on every column c < `columns` of every row,
// done as max(p - lower[c], 0) followed by min(p + raise[c], 255): the same
// result for the split deltas, and it maps onto saturating byte instructions.
using Rows = detail::CorrectionRows;

inline std::uint8_t correctedPixel(std::uint8_t pixel, std::uint8_t lower,
                                   std::uint8_t raise) noexcept {
  const int lowered = pixel > lower ? pixel - lower : 0;
  return static_cast<std::uint8_t>(std::min(lowered + raise, 255));
}

// Columns [begin, columns) of rows [first, last).
void correctScalar(Rows rows, const std::uint8_t* lower, const std::uint8_t* raise,
                   std::size_t first, std::size_t last, std::size_t begin) noexcept {
  for (std::size_t r = first; r < last; ++r) {
    std::uint8_t* row = rows.data + r * rows.stride;
    for (std::size_t c = begin; c < rows.columns; ++c) {
      row[c] = correctedPixel(row[c], lower[c], raise[c]);
    }
  }
}

// The vector kernels share one plan, built to cost what a plain in-place
// pass over the same bytes costs (bench_saturation):
// - A pixel becomes max(min(p + raise, 255) - lower, 0): the same as the
//   order above, since at most one of lower and raise is non-zero, and the
//   pixel's load folds into the first operation.
// - Each pair of table vectors serves the same row of kBands bands of the
//   image at once. Loaded for every vector, the tables make three loads per
//   store, and 16-byte vectors then run at the rate of the loads (two a
//   cycle on AMD Zen 3), 1.7 times the pass. Each band is walked top to
//   bottom, one long stream that the processor's prefetchers follow as they
//   follow the pass; neighbouring rows taken together instead make many
//   short streams, which cost 15-20 % even without the tables.
// - bandRows() sizes the bands so that their starts spread over a 4 KiB
//   page: lines 4 KiB apart share a first-level cache set, and bands whose
//   rows all fall in one set evict each other (two to three times slower).
// - Within a step all loads come before all stores: bands 4 KiB apart would
//   otherwise wait on each other's stores (4K aliasing).
// - Two vectors of each band per step, to halve the loop's own work.
// - The stores are aligned, so that no store splits across two cache lines.
//   Where the rows start off a vector boundary (all by the same amount, when
//   the stride is a multiple of the vector), a row's first vector, unaligned at
//   column 0, is loaded with its first aligned vector and stored after it:
//   their overlap gets the same values twice, both computed from the
//   original pixels. The last columns go the same way with the last aligned
//   vector, so that no column is left to scalar code.
// - No software prefetch: the bands' streams need none, and it cost 5-10 %.
// The rows below the bands (fewer than kBands plus a few) are one band.
// The unroll pragmas hold at -O2 as well.
constexpr std::size_t kBands = 4;

// Where a kernel with vectors of `step` bytes puts its vectors in each row of
// `rows`, which has at least `step` columns.
struct VectorPlan {
  std::size_t first;  // first aligned column: 0 when the rows start aligned or cannot be aligned
  std::size_t end;    // end of the whole vectors from `first`
  bool head;          // columns [0, first) by an unaligned vector at column 0
  bool tail;          // columns [end, columns) by an unaligned vector ending at `columns`
  bool aligned;       // the vectors from `first` are aligned
};

VectorPlan planVectors(Rows rows, std::size_t step) noexcept {
  const auto plan = [&](std::size_t first, bool aligned) {
    const std::size_t end = first + (rows.columns - first) / step * step;
    return VectorPlan{first, end, first > 0, end < rows.columns, aligned};
  };
  const std::size_t offset = reinterpret_cast<std::uintptr_t>(rows.data) % step;
  if (rows.stride % step == 0) {
    const VectorPlan aligned = plan(offset == 0 ? 0 : step - offset, true);
    // The head and the tail each take an aligned vector of their own.
    const std::size_t vectors = (aligned.end - aligned.first) / step;
    if (vectors >= std::size_t{1} + (aligned.head && aligned.tail)) return aligned;
  }
  return plan(0, offset == 0 && rows.stride % step == 0);
}

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
// Bands of `rows` rows each from `data`, their starts `apart` bytes apart.
struct Bands {
  std::uint8_t* data;
  std::size_t rows;
  std::size_t apart;
};

// The kBands bands of `rows` from its first row, and the rows below them as one band.
struct BandSplit {
  Bands bands;
  Bands rest;
};

BandSplit splitBands(Rows rows) noexcept {
  const std::size_t per = detail::bandRows(rows.height, rows.stride, kBands);
  return {{rows.data, per, per * rows.stride},
          {rows.data + per * kBands * rows.stride, rows.height - per * kBands, 0}};
}

// Every x86-64 processor has SSE2: 16 pixels per vector. Legacy SSE
// folds a load into an operation only from an aligned address, hence the
// two versions of the loop.
template <std::size_t kCount, bool kAligned>
void correctBandsSse2(Bands bands, std::size_t stride, const VectorPlan& plan, std::size_t columns,
                      const std::uint8_t* lower, const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 16;
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto loadPixels = [](const std::uint8_t* p) {
    return kAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(p))
                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](std::uint8_t* p, __m128i v) {
    if (kAligned) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  };
  const auto correct = [](__m128i p, __m128i l, __m128i h) {
    return _mm_subs_epu8(_mm_adds_epu8(p, h), l);
  };
  const std::size_t last = plan.tail ? plan.end - kStep : plan.end;
  for (std::size_t r = 0; r < bands.rows; ++r) {
    std::uint8_t* row = bands.data + r * stride;
    // Columns [a, a + 16) and [b, b + 16) of the row in each band, b aligned.
    const auto pair = [&](std::size_t a, std::size_t b) {
      const __m128i la = load(lower + a), ha = load(raise + a);
      const __m128i lb = load(lower + b), hb = load(raise + b);
      __m128i va[kCount], vb[kCount];
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kCount; ++k) {
        va[k] = correct(load(row + k * bands.apart + a), la, ha);
        vb[k] = correct(load(row + k * bands.apart + b), lb, hb);
      }
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kCount; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k * bands.apart + a), va[k]);
        store(row + k * bands.apart + b, vb[k]);
      }
    };
    // kVectors vectors of the row in each band from column x.
    const auto step = [&](std::size_t x, auto vectors) {
      constexpr std::size_t kVectors = decltype(vectors)::value;
      __m128i l[kVectors], h[kVectors], p[kCount][kVectors];
#pragma GCC unroll 2
      for (std::size_t v = 0; v < kVectors; ++v) {
        l[v] = load(lower + x + v * kStep);
        h[v] = load(raise + x + v * kStep);
      }
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
        for (std::size_t v = 0; v < kVectors; ++v) {
          p[k][v] = correct(loadPixels(row + k * bands.apart + x + v * kStep), l[v], h[v]);
        }
      }
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
        for (std::size_t v = 0; v < kVectors; ++v) {
          store(row + k * bands.apart + x + v * kStep, p[k][v]);
        }
      }
    };
    std::size_t c = plan.first;
    if (plan.head) {
      pair(0, c);
      c += kStep;
    }
    for (; c + 2 * kStep <= last; c += 2 * kStep) step(c, std::integral_constant<std::size_t, 2>{});
    if (c < last) {
      step(c, std::integral_constant<std::size_t, 1>{});
      c += kStep;
    }
    if (plan.tail) pair(columns - kStep, c);
  }
}

template <bool kAligned>
void correctSse2Plan(Rows rows, const VectorPlan& plan, const std::uint8_t* lower,
                     const std::uint8_t* raise) noexcept {
  const auto split = splitBands(rows);
  correctBandsSse2<kBands, kAligned>(split.bands, rows.stride, plan, rows.columns, lower, raise);
  correctBandsSse2<1, kAligned>(split.rest, rows.stride, plan, rows.columns, lower, raise);
}

void correctSse2(Rows rows, const std::uint8_t* lower, const std::uint8_t* raise) noexcept {
  if (rows.columns < 16) {
    correctScalar(rows, lower, raise, 0, rows.height, 0);
    return;
  }
  const VectorPlan plan = planVectors(rows, 16);
  if (plan.aligned) {
    correctSse2Plan<true>(rows, plan, lower, raise);
  } else {
    correctSse2Plan<false>(rows, plan, lower, raise);
  }
}

// The same with 32 pixels per vector, where the processor has AVX2 (chosen
// at run time), and with 64 where it has AVX-512BW. Lambdas would not take on
// the kernel's target: the vector helpers are functions with a target of
// their own. The AVX kernels clear the upper vector halves themselves before
// any scalar code and on their way out: GCC 12 -O2 leaves vzeroupper out of a
// function that calls a helper of this file (a slip of its interprocedural
// register allocation), and legacy SSE code after dirty upper halves, such as
// the user's callback, runs several times slower.
#define TOLVANE_AVX2 gnu::target("avx2"), gnu::always_inline
[[TOLVANE_AVX2]] inline __m256i load256(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[TOLVANE_AVX2]] inline void store256(std::uint8_t* p, __m256i v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
[[TOLVANE_AVX2]] inline __m256i correct256(__m256i p, __m256i l, __m256i h) noexcept {
  return _mm256_subs_epu8(_mm256_adds_epu8(p, h), l);
}

// Columns [a, a + 32) and [b, b + 32) of the row at `row` in each band.
template <std::size_t kCount>
[[TOLVANE_AVX2]] inline void pairAvx2(std::uint8_t* row, std::size_t apart, std::size_t a,
                                      std::size_t b, const std::uint8_t* lower,
                                      const std::uint8_t* raise) noexcept {
  const __m256i la = load256(lower + a), ha = load256(raise + a);
  const __m256i lb = load256(lower + b), hb = load256(raise + b);
  __m256i va[kCount], vb[kCount];
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
    va[k] = correct256(load256(row + k * apart + a), la, ha);
    vb[k] = correct256(load256(row + k * apart + b), lb, hb);
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
    store256(row + k * apart + a, va[k]);
    store256(row + k * apart + b, vb[k]);
  }
}

// kVectors vectors of the row at `row` in each band from column c.
template <std::size_t kCount, std::size_t kVectors>
[[TOLVANE_AVX2]] inline void stepAvx2(std::uint8_t* row, std::size_t apart, std::size_t c,
                                      const std::uint8_t* lower,
                                      const std::uint8_t* raise) noexcept {
  __m256i l[kVectors], h[kVectors], p[kCount][kVectors];
#pragma GCC unroll 2
  for (std::size_t v = 0; v < kVectors; ++v) {
    l[v] = load256(lower + c + v * 32);
    h[v] = load256(raise + c + v * 32);
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; ++v) {
      p[k][v] = correct256(load256(row + k * apart + c + v * 32), l[v], h[v]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; ++v) store256(row + k * apart + c + v * 32, p[k][v]);
  }
}

template <std::size_t kCount>
[[gnu::target("avx2")]] void correctBandsAvx2(Bands bands, std::size_t stride,
                                              const VectorPlan& plan, std::size_t columns,
                                              const std::uint8_t* lower,
                                              const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 32;
  const std::size_t last = plan.tail ? plan.end - kStep : plan.end;
  for (std::size_t r = 0; r < bands.rows; ++r) {
    std::uint8_t* row = bands.data + r * stride;
    std::size_t c = plan.first;
    if (plan.head) {
      pairAvx2<kCount>(row, bands.apart, 0, c, lower, raise);
      c += kStep;
    }
    for (; c + 2 * kStep <= last; c += 2 * kStep) {
      stepAvx2<kCount, 2>(row, bands.apart, c, lower, raise);
    }
    if (c < last) {
      stepAvx2<kCount, 1>(row, bands.apart, c, lower, raise);
      c += kStep;
    }
    if (plan.tail) pairAvx2<kCount>(row, bands.apart, c, columns - kStep, lower, raise);
  }
}

[[gnu::target("avx2")]] void correctAvx2(Rows rows, const std::uint8_t* lower,
                                         const std::uint8_t* raise) noexcept {
  if (rows.columns < 32) {
    correctScalar(rows, lower, raise, 0, rows.height, 0);
    return;
  }
  const VectorPlan plan = planVectors(rows, 32);
  const auto split = splitBands(rows);
  correctBandsAvx2<kBands>(split.bands, rows.stride, plan, rows.columns, lower, raise);
  correctBandsAvx2<1>(split.rest, rows.stride, plan, rows.columns, lower, raise);
  _mm256_zeroupper();  // before any SSE code runs in the caller
}
#undef TOLVANE_AVX2

#define TOLVANE_AVX512 gnu::target("avx512bw"), gnu::always_inline
[[TOLVANE_AVX512]] inline __m512i load512(const std::uint8_t* p) noexcept {
  return _mm512_loadu_si512(p);
}
[[TOLVANE_AVX512]] inline void store512(std::uint8_t* p, __m512i v) noexcept {
  _mm512_storeu_si512(p, v);
}
[[TOLVANE_AVX512]] inline __m512i correct512(__m512i p, __m512i l, __m512i h) noexcept {
  return _mm512_subs_epu8(_mm512_adds_epu8(p, h), l);
}

template <std::size_t kCount>
[[TOLVANE_AVX512]] inline void pairAvx512(std::uint8_t* row, std::size_t apart, std::size_t a,
                                          std::size_t b, const std::uint8_t* lower,
                                          const std::uint8_t* raise) noexcept {
  const __m512i la = load512(lower + a), ha = load512(raise + a);
  const __m512i lb = load512(lower + b), hb = load512(raise + b);
  __m512i va[kCount], vb[kCount];
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
    va[k] = correct512(load512(row + k * apart + a), la, ha);
    vb[k] = correct512(load512(row + k * apart + b), lb, hb);
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
    store512(row + k * apart + a, va[k]);
    store512(row + k * apart + b, vb[k]);
  }
}

template <std::size_t kCount, std::size_t kVectors>
[[TOLVANE_AVX512]] inline void stepAvx512(std::uint8_t* row, std::size_t apart, std::size_t c,
                                          const std::uint8_t* lower,
                                          const std::uint8_t* raise) noexcept {
  __m512i l[kVectors], h[kVectors], p[kCount][kVectors];
#pragma GCC unroll 2
  for (std::size_t v = 0; v < kVectors; ++v) {
    l[v] = load512(lower + c + v * 64);
    h[v] = load512(raise + c + v * 64);
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; ++v) {
      p[k][v] = correct512(load512(row + k * apart + c + v * 64), l[v], h[v]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < kCount; ++k) {
#pragma GCC unroll 2
    for (std::size_t v = 0; v < kVectors; ++v) store512(row + k * apart + c + v * 64, p[k][v]);
  }
}

template <std::size_t kCount>
[[gnu::target("avx512bw")]] void correctBandsAvx512(Bands bands, std::size_t stride,
                                                    const VectorPlan& plan, std::size_t columns,
                                                    const std::uint8_t* lower,
                                                    const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 64;
  const std::size_t last = plan.tail ? plan.end - kStep : plan.end;
  for (std::size_t r = 0; r < bands.rows; ++r) {
    std::uint8_t* row = bands.data + r * stride;
    std::size_t c = plan.first;
    if (plan.head) {
      pairAvx512<kCount>(row, bands.apart, 0, c, lower, raise);
      c += kStep;
    }
    for (; c + 2 * kStep <= last; c += 2 * kStep) {
      stepAvx512<kCount, 2>(row, bands.apart, c, lower, raise);
    }
    if (c < last) {
      stepAvx512<kCount, 1>(row, bands.apart, c, lower, raise);
      c += kStep;
    }
    if (plan.tail) pairAvx512<kCount>(row, bands.apart, c, columns - kStep, lower, raise);
  }
}

[[gnu::target("avx512bw")]] void correctAvx512(Rows rows, const std::uint8_t* lower,
                                               const std::uint8_t* raise) noexcept {
  if (rows.columns < 64) {
    correctScalar(rows, lower, raise, 0, rows.height, 0);
    return;
  }
  const VectorPlan plan = planVectors(rows, 64);
  const auto split = splitBands(rows);
  correctBandsAvx512<kBands>(split.bands, rows.stride, plan, rows.columns, lower, raise);
  correctBandsAvx512<1>(split.rest, rows.stride, plan, rows.columns, lower, raise);
  _mm256_zeroupper();  // before any SSE code runs in the caller
}
#undef TOLVANE_AVX512

#endif

void correctPortable(Rows rows, const std::uint8_t* lower,
                     const std::uint8_t* raise) noexcept {
  correctScalar(rows, lower, raise, 0, rows.height, 0);
}

// The candidates of the correction, widest first, in a fixed array: the
// choice among them allocates nothing, so not even the first image does.
struct Candidates {
  detail::NamedCorrectionKernel kernels[detail::KernelChoice::kMaxCandidates];
  std::size_t count = 0;
};

Candidates vectorKernels() noexcept {
  Candidates candidates;
  const auto add = [&](const char* name, detail::CorrectionKernel kernel) {
    candidates.kernels[candidates.count++] = {name, kernel};
  };
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  if (__builtin_cpu_supports("avx512bw")) add("avx512bw", &correctAvx512);
  if (__builtin_cpu_supports("avx2")) add("avx2", &correctAvx2);
  add("sse2", &correctSse2);
#else
  add("scalar", &correctPortable);
#endif
  return candidates;
}

detail::KernelChoice& kernelChoice() noexcept {
  static detail::KernelChoice choice = [] {
    const Candidates candidates = vectorKernels();
    return detail::KernelChoice(candidates.kernels, candidates.count);
  }();
  return choice;
}

void correct(Rows rows, const std::uint8_t* lower, const std::uint8_t* raise) noexcept {
  detail::KernelChoice& choice = kernelChoice();
  const std::size_t pixels = rows.height * rows.columns;
  const detail::KernelChoice::Turn turn = choice.next(pixels);
  if (turn.timed < 0) {
    turn.kernel(rows, lower, raise);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  turn.kernel(rows, lower, raise);
  const auto took = std::chrono::steady_clock::now() - start;
  choice.record(turn.timed,
                static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
                pixels);
}

// Entry rounded to the nearest whole number (halves away from zero) and
// limited to -256..256: beyond that every 8-bit pixel clamps the same way.
std::int16_t columnDelta(double entry) noexcept {
  const double limited = std::clamp(entry, -256.0, 256.0);
  return static_cast<std::int16_t>(std::round(limited));
}

[[noreturn]] void refuseFile(const std::string& fileName, const std::string& what) {
  throw SaturationFileError("Saturation correction value file " + fileName + " " + what);
}

// The file must be a regular one of at most kSaturationFileMaxBytes: a FIFO
// would block the caller and a device or a huge file would exhaust memory.
// O_NONBLOCK keeps the open itself from waiting on a FIFO; the kind is then
// checked on the open descriptor, so nothing swapped in after a check counts.
std::string readWholeFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuseFile(fileName, "cannot be opened: " + std::string(std::strerror(errno)));
  const std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    ::close(fd);
    refuseFile(fileName, "cannot be opened");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) refuseFile(fileName, "cannot be read");
  if (S_ISDIR(info.st_mode)) refuseFile(fileName, "is a folder");
  if (!S_ISREG(info.st_mode)) refuseFile(fileName, "is not a regular file");
  if (info.st_size == 0) refuseFile(fileName, "is empty");
  if (static_cast<std::uint64_t>(info.st_size) > kSaturationFileMaxBytes) {
    refuseFile(fileName, "is larger than " + std::to_string(kSaturationFileMaxBytes >> 20) + " MiB");
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  content.resize(std::fread(content.data(), 1, content.size(), file.get()));
  if (std::ferror(file.get()) != 0) refuseFile(fileName, "cannot be read");
  return content;
}

}  // namespace

std::vector<detail::NamedCorrectionKernel> detail::correctionKernels() {
  const Candidates candidates = vectorKernels();
  std::vector<NamedCorrectionKernel> kernels(candidates.kernels,
                                             candidates.kernels + candidates.count);
  if (kernels.back().kernel != &correctPortable) kernels.push_back({"scalar", &correctPortable});
  return kernels;
}

const char* detail::chosenCorrectionKernel() noexcept { return kernelChoice().chosen(); }

std::size_t detail::bandRows(std::size_t height, std::size_t stride, std::size_t bands) noexcept {
  constexpr std::size_t kPage = 4096;  // a way of the first-level cache, and the 4K aliasing span
  constexpr std::size_t kNear = 256;   // a step's reach, loads ahead and stores behind
  const std::size_t most = bands > 0 ? height / bands : 0;
  std::size_t best = most;
  std::size_t leastCrowd = bands + 1;
  for (std::size_t rows = most; rows > 0 && most - rows < 8; --rows) {
    std::size_t crowd = 0;  // the most band starts near any one of them, modulo kPage
    for (std::size_t i = 0; i < bands; ++i) {
      std::size_t near = 0;
      for (std::size_t j = 0; j < bands; ++j) {
        const std::size_t d = (i > j ? i - j : j - i) * rows * stride % kPage;
        near += std::min(d, kPage - d) < kNear ? 1 : 0;
      }
      crowd = std::max(crowd, near);
    }
    if (crowd < leastCrowd) {
      best = rows;
      leastCrowd = crowd;
    }
  }
  return best;
}

detail::KernelChoice::KernelChoice(const NamedCorrectionKernel* candidates,
                                   std::size_t count) noexcept
    : m_count(static_cast<unsigned>(std::clamp<std::size_t>(count, 1, kMaxCandidates))) {
  std::copy(candidates, candidates + m_count, m_candidates);
  for (auto& best : m_best) best.store(std::numeric_limits<std::uint64_t>::max());
  if (m_count == 1) m_chosen.store(0);
}

detail::KernelChoice::Turn detail::KernelChoice::next(std::size_t pixels) noexcept {
  const int chosen = m_chosen.load(std::memory_order_acquire);
  if (chosen >= 0) return {m_candidates[chosen].kernel, -1};
  if (pixels >= kTimedPixels) {
    const unsigned turn = m_turns.fetch_add(1, std::memory_order_relaxed);
    if (turn < m_count * kRounds) {
      const unsigned candidate = turn % m_count;
      return {m_candidates[candidate].kernel, static_cast<int>(candidate)};
    }
  }
  return {m_candidates[0].kernel, -1};
}

void detail::KernelChoice::record(int candidate, std::uint64_t nanoseconds,
                                  std::size_t pixels) noexcept {
  if (candidate < 0 || static_cast<unsigned>(candidate) >= m_count || pixels == 0) return;
  const std::uint64_t perPixel = (nanoseconds << 16) / pixels;
  auto& best = m_best[candidate];
  std::uint64_t seen = best.load(std::memory_order_relaxed);
  while (perPixel < seen && !best.compare_exchange_weak(seen, perPixel, std::memory_order_relaxed)) {
  }
  // The last timed image decides; acq_rel orders every other record before it.
  if (m_recorded.fetch_add(1, std::memory_order_acq_rel) + 1 != m_count * kRounds) return;
  int fastest = 0;
  for (unsigned i = 1; i < m_count; ++i) {
    if (m_best[i].load(std::memory_order_relaxed) < m_best[fastest].load(std::memory_order_relaxed)) {
      fastest = static_cast<int>(i);
    }
  }
  m_chosen.store(fastest, std::memory_order_release);
}

const char* detail::KernelChoice::chosen() const noexcept {
  const int chosen = m_chosen.load(std::memory_order_acquire);
  return chosen >= 0 ? m_candidates[chosen].name : nullptr;
}

void Sensor::setSaturationCorrectionEnabled(bool enabled) {
  m_impl->m_saturationCorrectionEnabled.store(enabled, std::memory_order_relaxed);
}

bool Sensor::isSaturationCorrectionEnabled() const {
  return m_impl->m_saturationCorrectionEnabled.load(std::memory_order_relaxed);
}

int Sensor::gainToIndex(double gain) {
  const double index = std::trunc(gain - 2.0);
  // NaN and gains beyond the int range map to indexes no table has.
  if (std::isnan(index)) return std::numeric_limits<int>::min();
  if (index <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  if (index >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(index);
}

double Sensor::gainIndexToGain(int index) { return static_cast<double>(index) + 2.0; }

std::shared_ptr<const SaturationTable> Sensor::saturationValues() const {
  return m_impl->m_saturationValues.load();
}

bool Sensor::fetchSaturationCorrectionValues(const std::string& fileName) {
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) {
    log(formatLine("Saturation correction value file %s doesn't exist",
                   detail::logText(fileName).c_str()));
    return false;
  }

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(readWholeFile(fileName));
  } catch (const nlohmann::json::exception& e) {
    refuseFile(fileName, std::string("is not valid JSON: ") + e.what());
  } catch (const std::bad_alloc&) {
    // Within the size bound, but its values do not fit in memory as parsed.
    refuseFile(fileName, "is too large to hold in memory");
  }

  // Anything but an array holds no gain lists at all.
  const std::size_t levels = document.is_array() ? document.size() : 0;
  if (levels != kSaturationGainLevels) {
    log(formatLine("Saturation correction value file contains values for %d gain levels, should "
                   "have 7 (gains 2-8)",
                   static_cast<int>(levels)));
    return false;
  }
  for (int index = 0; index < kSaturationGainLevels; ++index) {
    const auto& list = document[static_cast<std::size_t>(index)];
    const std::size_t entries = list.is_array() ? list.size() : 0;
    if (entries != kSaturationListSize) {
      log(formatLine("Saturation correction value list has not correct size for gain %0.1f. "
                     "Size=%d.",
                     gainIndexToGain(index), static_cast<int>(entries)));
      return false;
    }
  }

  auto table = std::make_shared<SaturationTable>();
  for (int index = 0; index < kSaturationGainLevels; ++index) {
    const auto i = static_cast<std::size_t>(index);
    const auto& list = document[i];
    auto& values = table->values[i];
    values.reserve(kSaturationListSize);
    for (std::size_t c = 0; c < list.size(); ++c) {
      if (!list[c].is_number()) {
        log(formatLine("Saturation correction value list for gain %0.1f holds a value that is "
                       "not a number at index %d.",
                       gainIndexToGain(index), static_cast<int>(c)));
        return false;
      }
      values.push_back(list[c].get<double>());
    }
    for (std::size_t c = 0; c < kSaturationCorrectedColumns; ++c) {
      const std::int16_t delta = columnDelta(values[c]);
      table->lower[i][c] = static_cast<std::uint8_t>(std::clamp<int>(delta, 0, 255));
      table->raise[i][c] = static_cast<std::uint8_t>(std::clamp<int>(-delta, 0, 255));
    }
  }
  // A failed fetch above leaves the previous table in place.
  m_impl->m_saturationValues.store(std::move(table));
  return true;
}

ImageView Sensor::applySaturationCorrection(ImageView image) {
  if (!m_impl->m_saturationCorrectionEnabled.load(std::memory_order_relaxed)) return image;

  const std::shared_ptr<const SaturationTable> table = m_impl->m_saturationValues.load();
  if (!table) {
    logOnce(m_impl->m_saturationWarned,
            [] { return "Saturation correction skipped: no correction values loaded"; });
    return image;
  }
  const std::optional<float> gain = m_impl->m_gain.load();
  if (!gain) {
    logOnce(m_impl->m_saturationWarned,
            [] { return "Saturation correction skipped: the sensor's gain is unknown"; });
    return image;
  }
  const int index = gainToIndex(*gain);
  if (index < 0 || index >= kSaturationGainLevels) {
    logOnce(m_impl->m_saturationWarned, [&] {
      return formatLine("Saturation correction skipped: no correction values for gain %0.1f",
                        static_cast<double>(*gain));
    });
    return image;
  }

  const auto i = static_cast<std::size_t>(index);
  const std::uint8_t* lower = table->lower[i].data();
  const std::uint8_t* raise = table->raise[i].data();
  const std::size_t columns =
      std::min(image.width(), static_cast<std::size_t>(kSaturationCorrectedColumns));
  if (image.data() != nullptr && columns > 0) {
    correct(Rows{image.data(), image.height(), image.width(), columns}, lower, raise);
  }
  rearm(m_impl->m_saturationWarned);  // a later skip gets its line again
  return image;
}

}  // namespace zsdk
