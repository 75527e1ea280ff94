// Raw image saturation correction: per-gain column tables read from a JSON
// file and subtracted from the image in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "format_line.h"
#include "log_text.h"
#include "saturation_kernels.h"
#include "zsdk/log.h"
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

// The vector kernels take rows in groups of kRowGroup, each pair of table
// vectors loaded once per group, so that a step costs about what a plain
// in-place pass over the same bytes costs. Within a step all loads come
// before all stores: rows 2048 bytes apart put every other row at the same
// address modulo 4096, and a load behind a store to such an address waits
// for it (4K aliasing). The unroll pragmas hold at -O2 as well.
constexpr std::size_t kRowGroup = 4;

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
// SSE2 is part of every x86-64 processor: 16 pixels per step.
void correctSse2(Rows rows, const std::uint8_t* lower, const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 16;
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const auto store = [](std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  const std::size_t vectorColumns = rows.columns - rows.columns % kStep;
  std::size_t r = 0;
  for (; r + kRowGroup <= rows.height; r += kRowGroup) {
    std::uint8_t* group = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      const __m128i l = load(lower + c);
      const __m128i h = load(raise + c);
      __m128i p[kRowGroup];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) p[k] = load(group + k * rows.stride + c);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) {
        store(group + k * rows.stride + c, _mm_adds_epu8(_mm_subs_epu8(p[k], l), h));
      }
    }
  }
  for (; r < rows.height; ++r) {
    std::uint8_t* row = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      store(row + c, _mm_adds_epu8(_mm_subs_epu8(load(row + c), load(lower + c)), load(raise + c)));
    }
  }
  correctScalar(rows, lower, raise, 0, rows.height, vectorColumns);
}

// The same with 32 pixels per step, where the processor has AVX2 (chosen at
// run time). The loads and stores are written out: lambdas would not take on
// the function's target. The AVX kernels clear the upper vector halves
// themselves before the scalar rest: GCC 12 -O2 leaves vzeroupper out of a
// function that calls a helper of this file (a slip of its interprocedural
// register allocation), and legacy SSE code after dirty upper halves, such
// as the user's callback, runs several times slower.
[[gnu::target("avx2")]] void correctAvx2(Rows rows, const std::uint8_t* lower,
                                         const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 32;
  const std::size_t vectorColumns = rows.columns - rows.columns % kStep;
  std::size_t r = 0;
  for (; r + kRowGroup <= rows.height; r += kRowGroup) {
    std::uint8_t* group = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + c));
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raise + c));
      __m256i p[kRowGroup];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) {
        p[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + k * rows.stride + c));
      }
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(group + k * rows.stride + c),
                            _mm256_adds_epu8(_mm256_subs_epu8(p[k], l), h));
      }
    }
  }
  for (; r < rows.height; ++r) {
    std::uint8_t* row = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      auto* at = reinterpret_cast<__m256i*>(row + c);
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + c));
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raise + c));
      _mm256_storeu_si256(at, _mm256_adds_epu8(_mm256_subs_epu8(_mm256_loadu_si256(at), l), h));
    }
  }
  _mm256_zeroupper();  // before any SSE code runs, in here or in the caller
  correctScalar(rows, lower, raise, 0, rows.height, vectorColumns);
}

// 64 pixels per step where the processor has AVX-512BW (chosen at run time).
[[gnu::target("avx512bw")]] void correctAvx512(Rows rows, const std::uint8_t* lower,
                                               const std::uint8_t* raise) noexcept {
  constexpr std::size_t kStep = 64;
  const std::size_t vectorColumns = rows.columns - rows.columns % kStep;
  std::size_t r = 0;
  for (; r + kRowGroup <= rows.height; r += kRowGroup) {
    std::uint8_t* group = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      const __m512i l = _mm512_loadu_si512(lower + c);
      const __m512i h = _mm512_loadu_si512(raise + c);
      __m512i p[kRowGroup];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) p[k] = _mm512_loadu_si512(group + k * rows.stride + c);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kRowGroup; ++k) {
        _mm512_storeu_si512(group + k * rows.stride + c,
                            _mm512_adds_epu8(_mm512_subs_epu8(p[k], l), h));
      }
    }
  }
  for (; r < rows.height; ++r) {
    std::uint8_t* row = rows.data + r * rows.stride;
    for (std::size_t c = 0; c < vectorColumns; c += kStep) {
      const __m512i l = _mm512_loadu_si512(lower + c);
      const __m512i h = _mm512_loadu_si512(raise + c);
      _mm512_storeu_si512(row + c, _mm512_adds_epu8(_mm512_subs_epu8(_mm512_loadu_si512(row + c), l), h));
    }
  }
  _mm256_zeroupper();  // before any SSE code runs, in here or in the caller
  correctScalar(rows, lower, raise, 0, rows.height, vectorColumns);
}

#endif

void correctPortable(Rows rows, const std::uint8_t* lower,
                     const std::uint8_t* raise) noexcept {
  correctScalar(rows, lower, raise, 0, rows.height, 0);
}

// The fastest kernel of this processor, chosen once (without allocating, so
// not even the first image allocates).
detail::CorrectionKernel kernel() noexcept {
  static const detail::CorrectionKernel chosen = [] {
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
    if (__builtin_cpu_supports("avx512bw")) return &correctAvx512;
    if (__builtin_cpu_supports("avx2")) return &correctAvx2;
    return &correctSse2;
#else
    return &correctPortable;
#endif
  }();
  return chosen;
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

// Must list kernel()'s choice first.
std::vector<detail::NamedCorrectionKernel> detail::correctionKernels() {
  std::vector<NamedCorrectionKernel> kernels;
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  if (__builtin_cpu_supports("avx512bw")) kernels.push_back({"avx512bw", &correctAvx512});
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", &correctAvx2});
  kernels.push_back({"sse2", &correctSse2});
#endif
  kernels.push_back({"scalar", &correctPortable});
  return kernels;
}

void Sensor::setSaturationCorrectionEnabled(bool enabled) {
  m_saturationCorrectionEnabled.store(enabled, std::memory_order_relaxed);
}

bool Sensor::isSaturationCorrectionEnabled() const {
  return m_saturationCorrectionEnabled.load(std::memory_order_relaxed);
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
  return m_saturationValues.load();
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
  m_saturationValues.store(std::move(table));
  return true;
}

ImageView Sensor::applySaturationCorrection(ImageView image) {
  if (!m_saturationCorrectionEnabled.load(std::memory_order_relaxed)) return image;

  const std::shared_ptr<const SaturationTable> table = m_saturationValues.load();
  if (!table) {
    logOnce(m_saturationWarned,
            [] { return "Saturation correction skipped: no correction values loaded"; });
    return image;
  }
  const std::optional<float> gain = m_gain.load();
  if (!gain) {
    logOnce(m_saturationWarned,
            [] { return "Saturation correction skipped: the sensor's gain is unknown"; });
    return image;
  }
  const int index = gainToIndex(*gain);
  if (index < 0 || index >= kSaturationGainLevels) {
    logOnce(m_saturationWarned, [&] {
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
    kernel()(Rows{image.data(), image.height(), image.width(), columns}, lower, raise);
  }
  rearm(m_saturationWarned);  // a later skip gets its line again
  return image;
}

}  // namespace zsdk
