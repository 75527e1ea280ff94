/*
 * The C contract of the sensor library "libquarn.so".
 *
 * Declared once, here, for both sides: the binding (zsdk) resolves these
 * functions with dlsym, the simulator (sim) defines them. Neither includes the
 * other, so a signature that drifts on one side is a compile error.
 *
 * Conventions of every function:
 *  - C calling convention, 32-bit int status result: 0 success, else failure.
 *  - Per-sensor functions take the sensor's ID (the NUL-terminated bytes that
 *    _Open handed out) as their first argument.
 *  - Names, values and paths go in as NUL-terminated UTF-8.
 *  - Text results: the caller passes the address of one pointer-sized cell;
 *    the library stores there a pointer to its own NUL-terminated text. The
 *    text stays valid at least until the next library call on the same thread;
 *    callers copy it at once.
 *
 * The function list is an X-macro, QUARN_API_FUNCTIONS(X), with
 * X(name, argument list): the exported symbol is "_" name, the result is int.
 */
#ifndef QUARN_API_H
#define QUARN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define QUARN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define QUARN_ALIGNOF(type) alignof(type)
#else
#define QUARN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define QUARN_ALIGNOF(type) _Alignof(type)
#endif

/* ---- Structures exchanged with the library (natural C layout, no packing) */

typedef union union_TimingInfo {
  double reception_frequency;
  uint64_t timestamp;
} union_TimingInfo;

typedef struct struct_HEADER {
  uint64_t enabled_fields;
  uint32_t reception_queue_size;
  union_TimingInfo timing_info;
  uint32_t point_cloud_index;
  uint8_t input_state_bitfield;
  float pulse_width_usec;
  int32_t md_location;
} struct_HEADER;

typedef struct struct_POINT {
  float x;
  float y;
  float intensity;
  int32_t interleave_phase;
} struct_POINT;

typedef struct struct_peak_data {
  int32_t x;
  float y;
  float intensity;
  int32_t interleave_phase;
} struct_peak_data;

typedef struct struct_DynSensorControlPoint {
  uint32_t md_location;
  uint32_t roi_height;
  uint32_t roi_y_offset;
  float pulse_width_usec;
  uint32_t peak_intensity_threshold;
} struct_DynSensorControlPoint;

QUARN_STATIC_ASSERT(sizeof(union_TimingInfo) == 8 && QUARN_ALIGNOF(union_TimingInfo) == 8,
                    "union_TimingInfo: 8 bytes, 8-byte alignment");
QUARN_STATIC_ASSERT(offsetof(union_TimingInfo, reception_frequency) == 0 &&
                        offsetof(union_TimingInfo, timestamp) == 0,
                    "union_TimingInfo members at offset 0");

QUARN_STATIC_ASSERT(sizeof(struct_HEADER) == 40 && QUARN_ALIGNOF(struct_HEADER) == 8,
                    "struct_HEADER: 40 bytes, 8-byte alignment");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, enabled_fields) == 0, "enabled_fields");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, reception_queue_size) == 8, "reception_queue_size");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, timing_info) == 16, "timing_info");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, point_cloud_index) == 24, "point_cloud_index");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, input_state_bitfield) == 28, "input_state_bitfield");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, pulse_width_usec) == 32, "pulse_width_usec");
QUARN_STATIC_ASSERT(offsetof(struct_HEADER, md_location) == 36, "md_location");

QUARN_STATIC_ASSERT(sizeof(struct_POINT) == 16 && QUARN_ALIGNOF(struct_POINT) == 4,
                    "struct_POINT: 16 bytes, 4-byte alignment");
QUARN_STATIC_ASSERT(offsetof(struct_POINT, x) == 0 && offsetof(struct_POINT, y) == 4 &&
                        offsetof(struct_POINT, intensity) == 8 &&
                        offsetof(struct_POINT, interleave_phase) == 12,
                    "struct_POINT offsets");

QUARN_STATIC_ASSERT(sizeof(struct_peak_data) == 16 && QUARN_ALIGNOF(struct_peak_data) == 4,
                    "struct_peak_data: 16 bytes, 4-byte alignment");
QUARN_STATIC_ASSERT(offsetof(struct_peak_data, x) == 0 && offsetof(struct_peak_data, y) == 4 &&
                        offsetof(struct_peak_data, intensity) == 8 &&
                        offsetof(struct_peak_data, interleave_phase) == 12,
                    "struct_peak_data offsets");

QUARN_STATIC_ASSERT(sizeof(struct_DynSensorControlPoint) == 20 &&
                        QUARN_ALIGNOF(struct_DynSensorControlPoint) == 4,
                    "struct_DynSensorControlPoint: 20 bytes, 4-byte alignment");
QUARN_STATIC_ASSERT(offsetof(struct_DynSensorControlPoint, md_location) == 0 &&
                        offsetof(struct_DynSensorControlPoint, roi_height) == 4 &&
                        offsetof(struct_DynSensorControlPoint, roi_y_offset) == 8 &&
                        offsetof(struct_DynSensorControlPoint, pulse_width_usec) == 12 &&
                        offsetof(struct_DynSensorControlPoint, peak_intensity_threshold) == 16,
                    "struct_DynSensorControlPoint offsets");

/* ---- Callbacks the library calls (on a thread of its own) --------------- */

/* id; first image byte; image size in bytes; header */
typedef void (*quarn_raw_image_callback)(const char *id, uint8_t *image, int32_t *sizeBytes,
                                         struct_HEADER *header);
/* id; layer id; heights; intensities; line length; x step; header */
typedef void (*quarn_line_callback)(const char *id, int32_t layerId, float *heights,
                                    float *intensities, int32_t lineLength, double xStep,
                                    struct_HEADER *header);
/* id; first point; point count; header */
typedef void (*quarn_profile_callback)(const char *id, struct_POINT *points, int32_t *pointCount,
                                       struct_HEADER *header);
/* The user's own callbacks, handed to the library without a proxy. */
typedef void (*quarn_frame_grabbed_callback)(char **id, char **info, int32_t *frameIndex,
                                             double *timestamp);
typedef void (*quarn_batch_callback)(char **id, int32_t layerId, float *heights,
                                     float *intensities, int32_t lineLength, int32_t lineCount,
                                     double xStep, struct_HEADER *header);

/* ---- The 35 functions ---------------------------------------------------- */

#define QUARN_API_FUNCTIONS(X)                                                                    \
  /* opening and closing */                                                                       \
  X(Open, (int32_t *count, char ***idArray, int timeoutMsec))                                     \
  X(Close, (void))                                                                                \
  X(GetCameraID, (int index, const char **idText))                                                \
  X(SetQuarnApiLoggingEnabled, (int enabled))                                                     \
  /* sensor handle and registers */                                                               \
  X(Connect, (const char *id, uint8_t *address))                                                  \
  X(IsConnected, (const char *id))                                                                \
  X(GetDeviceVersion, (const char *id, const char **version))                                     \
  X(Reboot, (const char *id))                                                                     \
  X(ConvertPixelsToMicrometers, (const char *id, float *x, float *z))                             \
  X(SetLineSortingOrder, (const char *id, int order))                                             \
  X(GetStringParameter, (const char *id, const char *name, const char **value))                   \
  X(SetStringParameter, (const char *id, const char *name, const char *value))                    \
  X(GetIntParameter, (const char *id, const char *name, int32_t *value))                          \
  X(SetIntParameter, (const char *id, const char *name, int value))                               \
  X(GetFloatParameter, (const char *id, const char *name, float *value))                          \
  X(SetFloatParameter, (const char *id, const char *name, float value))                           \
  X(GetDoubleParameter, (const char *id, const char *name, double *value))                        \
  X(SetDoubleParameter, (const char *id, const char *name, double value))                         \
  /* firmware */                                                                                  \
  X(UpdateFirmware, (const char *id, const char *path))                                           \
  X(GetFirmwareUpdateProgress, (const char *id, int *progress))                                   \
  /* measurement */                                                                               \
  X(StartGrabbing, (const char *id))                                                              \
  X(StopGrabbing, (const char *id))                                                               \
  X(SetRawImageCallback, (const char *id, quarn_raw_image_callback callback))                     \
  X(SetLineCallback, (const char *id, int layerId, quarn_line_callback callback))                 \
  X(SetProfileCallback, (const char *id, quarn_profile_callback callback))                        \
  X(SetFrameGrabbedCallback, (const char *id, quarn_frame_grabbed_callback callback))             \
  X(SetBatchCallback, (const char *id, int layerId, quarn_batch_callback callback))               \
  /* sensor data, calibration, dynamic sensor control, ROI */                                     \
  X(WriteSensorData, (const char *id, const char *data, int length))                              \
  X(ReadCameraData, (const char *id, const char **data, int32_t *length))                         \
  X(WriteSensorDataFromFile, (const char *id, const char *path))                                  \
  X(ReadSensorDataToFile, (const char *id, const char *path))                                     \
  X(FieldCalibrationSave, (const char *id, const char *fileName))                                 \
  X(GetDynamicSensorCtrlParameters,                                                               \
    (const char *id, int32_t *count, struct_DynSensorControlPoint *points))                       \
  X(DynamicSensorCtrlParameters,                                                                  \
    (const char *id, int32_t count, struct_DynSensorControlPoint *points))                        \
  X(AdjustRoiAndFps, (const char *id, int operation, int input, int32_t *output))

/* One function type per entry: quarn_Open_fn, quarn_Close_fn, ... */
#define QUARN_DECLARE_FUNCTION_TYPE(name, args) typedef int quarn_##name##_fn args;
QUARN_API_FUNCTIONS(QUARN_DECLARE_FUNCTION_TYPE)
#undef QUARN_DECLARE_FUNCTION_TYPE

/* Number of functions in the contract. */
#define QUARN_COUNT_FUNCTION(name, args) +1
enum { QUARN_API_FUNCTION_COUNT = 0 QUARN_API_FUNCTIONS(QUARN_COUNT_FUNCTION) };
#undef QUARN_COUNT_FUNCTION

/* Status codes the library names. */
enum {
  QUARN_STATUS_SUCCESS = 0,
  QUARN_STATUS_NOT_CONNECTED = 2,
  QUARN_STATUS_PARAM_VALUE_INVALID = 17,
  QUARN_STATUS_ERROR = 100
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUARN_API_H */
