// Private: the C-callable measurement proxies and the module-wide user
// callback slots they read.
#pragma once

#include <cstdint>

#include "quarn_api.h"
#include "zsdk/atomic_shared_ptr.h"
#include "zsdk/measurement.h"

namespace zsdk::detail {

// The user's measurement callbacks, one of each kind for all sensors. Each
// proxy loads its slot once per delivery; the slots are never destroyed, so a
// delivery that races with process exit still finds them.
struct UserCallbacks {
  AtomicSharedPtr<const RawImageCallback> _userRawImageCallback;
  AtomicSharedPtr<const LineCallback> _userLineCallback;
  AtomicSharedPtr<const ProfileCallback> _userProfileCallback;
};
UserCallbacks& userCallbacks();

// The proxies registered with the library. They run on the library's delivery
// thread, hold no per-handle state and never let an exception escape.
extern "C" {
void zsdkRawImageCallbackProxy(const char* id, std::uint8_t* image, std::int32_t* sizeBytes,
                               struct_HEADER* header) noexcept;
void zsdkLineCallbackProxy(const char* id, std::int32_t layerId, float* heights,
                           float* intensities, std::int32_t lineLength, double xStep,
                           struct_HEADER* header) noexcept;
void zsdkProfileCallbackProxy(const char* id, struct_POINT* points, std::int32_t* pointCount,
                              struct_HEADER* header) noexcept;
}

inline constexpr quarn_raw_image_callback _rawImageCallbackProxy = &zsdkRawImageCallbackProxy;
inline constexpr quarn_line_callback _lineCallbackProxy = &zsdkLineCallbackProxy;
inline constexpr quarn_profile_callback _profileCallbackProxy = &zsdkProfileCallbackProxy;

}  // namespace zsdk::detail
