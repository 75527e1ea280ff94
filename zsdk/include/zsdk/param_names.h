// Register names for the typed getters and setters of Sensor.
// The names are exactly as the sensor expects them, spelling included
// ("peak_treshold"). The getters and setters accept any name; this table
// only spares callers from typing them.
#pragma once

#include <array>
#include <string_view>

namespace zsdk::ParamNames {

// Each value is the exact text sent to the sensor and often differs from its identifier; an
// identifier may be renamed freely, its string may not. All, below, turns each pointer into a
// string_view at compile time.
inline constexpr const char* Grabbing = "grabbing";
inline constexpr const char* FlushQueue = "flush_queue";
inline constexpr const char* LedDuration = "led_duration";
// PulseWidthFloat and PulseWidth (further down, "reg_pulse_width") are two separate strings; only
// this one carries the "_float" suffix.
inline constexpr const char* PulseWidthFloat = "reg_pulse_width_float";
inline constexpr const char* PeakEnabled = "peak_enable";
// Only the identifier is spelt "Threshold"; a text search must use the string's own spelling to
// find it.
inline constexpr const char* PeakThreshold = "peak_treshold";
// FirLength, AverFirLength and the two longer filter-length names that follow are four separate
// strings; this table makes none of them an alias of another.
inline constexpr const char* FirLength = "peak_fir_length";
inline constexpr const char* AverFirLength = "peak_aver_fir_length";
inline constexpr const char* PeakDetectionFilterLength = "peak_detection_filter_length";
inline constexpr const char* PeakAverageIntensityFilterLength = "peak_average_intensity_filter_length";
inline constexpr const char* PeakCountLimit = "peak_count_limit";
inline constexpr const char* PeakYUnit = "peak_y_unit";
inline constexpr const char* PeakXUnit = "peak_x_unit";
// ZCalibrationFile's string has no "z" in it, unlike XCalibrationFile's "x"; go by the string, not
// by the identifier, when matching.
inline constexpr const char* ZCalibrationFile = "sensor_calibration_file";
inline constexpr const char* XCalibrationFile = "sensor_x_calibration_file";
inline constexpr const char* SensorType = "sensor_type";
inline constexpr const char* PulseDivider = "reg_pulse_divider";
inline constexpr const char* PulseFrequency = "reg_pulse_freq";
inline constexpr const char* Gain = "gain";
// Height and OffsetY send "image_"-prefixed strings; their X counterparts, Width and OffsetX, sit
// much further down, so the table is not ordered by name or by axis.
inline constexpr const char* Height = "image_height";
inline constexpr const char* OffsetY = "image_offsety";
inline constexpr const char* HdrEnabled = "hdr_enable";
inline constexpr const char* HdrKp1Pos = "hdr_kp1_pos";
inline constexpr const char* HdrKp2Pos = "hdr_kp2_pos";
inline constexpr const char* HdrVLow2 = "hdr_vlow2";
inline constexpr const char* HdrVLow3 = "hdr_vlow3";
// Each identifier ending in "F" sends its plain counterpart's string with "_float" appended, so
// HdrKp1Pos and HdrKp1PosF are two different names to the sensor.
inline constexpr const char* HdrKp1PosF = "hdr_kp1_pos_float";
inline constexpr const char* HdrKp2PosF = "hdr_kp2_pos_float";
inline constexpr const char* HdrVLow2F = "hdr_vlow2_float";
inline constexpr const char* HdrVLow3F = "hdr_vlow3_float";
inline constexpr const char* Heartbeat = "heartbeat";
// The interleave strings have no underscores, unlike most others, and InterleaveFilterMode sends
// just "interleavefilter", without the "mode" its identifier adds.
inline constexpr const char* InterleaveFactor = "interleavefactor";
inline constexpr const char* InterleaveFilterMode = "interleavefilter";
inline constexpr const char* InterleaveFilterTargetIntensity = "interleavetargetintensity";
inline constexpr const char* InterleaveFilterYThreshold = "interleaveythreshold";
inline constexpr const char* OvercurrentDrive = "overcurrentdrive";
inline constexpr const char* PulseCurrentMiddle = "pulse_current_middle";
inline constexpr const char* PulseCurrentEdges = "pulse_current_edges";
// The four trigger source strings share the "trigger_..._source" pattern; only the middle word
// differs.
inline constexpr const char* TriggerSource = "trigger_source";
inline constexpr const char* TriggerDisableSource = "trigger_disable_source";
inline constexpr const char* TriggerZeroSource = "trigger_zero_source";
inline constexpr const char* TriggerMinusSource = "trigger_minus_source";
// AgcEnabled's string ends in "enabled", while PeakEnabled and HdrEnabled send "enable"; the
// endings are not interchangeable.
inline constexpr const char* AgcEnabled = "agc_enabled";
inline constexpr const char* AgcGain = "agc_gain";
inline constexpr const char* AgcTarget = "agc_target";
inline constexpr const char* AgcPulseWidthLimit = "agc_pulse_width_limit";
inline constexpr const char* OutputPinState = "output_pin_state";
inline constexpr const char* InputPinState = "input_pin_state";
inline constexpr const char* DutyCycleMonitorPeriod = "duty_cycle_monitor_period";
inline constexpr const char* YToleranceMin = "y_tolerance_min";
inline constexpr const char* YToleranceMax = "y_tolerance_max";
inline constexpr const char* XLimitMin = "x_limit_min";
inline constexpr const char* XLimitMax = "x_limit_max";
inline constexpr const char* SaturationCount = "saturation_count";
inline constexpr const char* AvgFrameIntensity = "average_frame_intensity";
inline constexpr const char* TriggerDebounce = "trigger_debounce";
inline constexpr const char* FlipX0 = "flip_x_x0";
// The identifiers of the two flip pairs drop the doubled letter: FlipX0 sends "flip_x_x0" and
// FlipZ0 sends "flip_z_z0".
inline constexpr const char* FlipXEnabled = "flip_x_enabled";
inline constexpr const char* FlipZ0 = "flip_z_z0";
inline constexpr const char* FlipZEnabled = "flip_z_enabled";
inline constexpr const char* MaxPointCount = "max_point_count";
inline constexpr const char* Exposure = "exposure";
// Delay sends "reg_pulse_delay", a prefix the identifier leaves out, as PulseDivider,
// PulseFrequency and PulseWidth also do.
inline constexpr const char* Delay = "reg_pulse_delay";
inline constexpr const char* PulseWidth = "reg_pulse_width";
inline constexpr const char* Width = "image_width";
inline constexpr const char* OffsetX = "image_offsetx";
inline constexpr const char* VRamp = "sensor_vramp";
inline constexpr const char* FirCoeff = "peak_filter_coeff";
inline constexpr const char* Location = "location";
inline constexpr const char* MotorActive = "motor_active";
inline constexpr const char* MonitorPeriod = "monitor_period";
// Temperature, SensorBoardTemperature and SensorTemperature send three distinct strings; none
// stands for another.
inline constexpr const char* Temperature = "temperature";
// Only this identifier carries a "Param" prefix; its string has none.
inline constexpr const char* ParamMotorLastAccomplishedCommand = "motor_last_accomplished_command";
inline constexpr const char* MotorTargetPositionReached = "motor_target_position_reached";
// MotorPosition and MotorReadPosition send "motor_position" and "motor_read_position", two
// separate strings.
inline constexpr const char* MotorPosition = "motor_position";
inline constexpr const char* MotorReadPosition = "motor_read_position";
// The "Read" in MotorReadLeftEndStop and MotorReadRightEndStop is not in their strings, and the
// strings write "endstop" as one word.
inline constexpr const char* MotorReadLeftEndStop = "motor_left_endstop";
inline constexpr const char* MotorReadRightEndStop = "motor_right_endstop";
inline constexpr const char* MotorReadHomeStatus = "motor_home_status";
inline constexpr const char* MotorMaxVelocity = "motor_max_velocity";
inline constexpr const char* MotorMaxAcceleration = "motor_max_acceleration";
inline constexpr const char* MotorMaxCurrent = "motor_max_current";
// MotorReadAcceleration sends "motor_current_acceleration" and MotorReadEncoderPosition sends
// "motor_encoder_position"; the identifiers' "Read" has no counterpart in either string.
inline constexpr const char* MotorReadAcceleration = "motor_current_acceleration";
inline constexpr const char* MotorReadEncoderPosition = "motor_encoder_position";
inline constexpr const char* MotorStop = "motor_stop";
inline constexpr const char* MotorRotate = "motor_rotate";
inline constexpr const char* MotorRotateSpeed = "motor_rotate_speed";
// The three axis-parameter identifiers add "Axis", and MotorAxisParameterAddr shortens "address";
// the strings have neither change.
inline constexpr const char* MotorAxisParameterValueWrite = "motor_parameter_value_write";
inline constexpr const char* MotorAxisParameterValueRead = "motor_parameter_value_read";
inline constexpr const char* MotorAxisParameterAddr = "motor_parameter_address";
inline constexpr const char* MotorEnableLeftEndstop = "motor_enable_left_endstop";
inline constexpr const char* MotorEnableRightEndstop = "motor_enable_right_endstop";
// The mask start and end strings differ only in their last word.
inline constexpr const char* TriggerMaskStart = "trigger_mask_start";
inline constexpr const char* TriggerMaskEnd = "trigger_mask_end";
inline constexpr const char* SensorBoardTemperature = "sensor_board_temperature";
inline constexpr const char* SensorTemperature = "sensor_temperature";
inline constexpr const char* Mtu = "mtu";
inline constexpr const char* Ifg = "ifg";
inline constexpr const char* SurfaceMode = "surface_mode";
inline constexpr const char* Reordering = "reordering";
inline constexpr const char* ReorderingSpan = "reordering_span";
inline constexpr const char* ReorderingDeviation = "reordering_deviation";
inline constexpr const char* FrequencyCalculation = "frequency_calculation";
inline constexpr const char* DetectMissingFirstLayer = "detect_missing_first_layer";
inline constexpr const char* DetectMissingFirstLayerX = "detect_missing_first_layer_x";
// The "min" in "detect_missing_first_layer_min_length" appears only in the string, not in the
// identifier.
inline constexpr const char* DetectMissingFirstLayerLength = "detect_missing_first_layer_min_length";
inline constexpr const char* FillGapXmax = "fill_gap_x_max";
inline constexpr const char* ImageHeightZeroPosition = "image_height_zero_position";
// Each identifier here matches its string word for word, apart from case.
inline constexpr const char* ResampleLineXResolution = "resample_line_x_resolution";
inline constexpr const char* AverageZFilterSize = "average_z_filter_size";
inline constexpr const char* AverageIntensityFilterSize = "average_intensity_filter_size";
inline constexpr const char* MedianZFilterSize = "median_z_filter_size";
inline constexpr const char* MedianIntensityFilterSize = "median_intensity_filter_size";
// AgcMinPulseWidthLimit sends "agc_minimum_pulse_width_limit", spelt out in full, and sits far
// from AgcPulseWidthLimit, a separate string.
inline constexpr const char* AgcMinPulseWidthLimit = "agc_minimum_pulse_width_limit";
inline constexpr const char* BatchLength = "batch_length";
// The enable string spells out "control", while the other four dynamic sensor control strings
// shorten it to "ctrl".
inline constexpr const char* DynSensorCtrlEnable = "dyn_sensor_control_enable";
inline constexpr const char* DynSensorCtrlCurrentIndex = "dyn_sensor_ctrl_current_index";
inline constexpr const char* DynSensorCtrlRestart = "dyn_sensor_ctrl_restart";
// The "Num" in DynSensorCtrlMaxNumPoints is in the identifier only; the string is
// "dyn_sensor_ctrl_max_points".
inline constexpr const char* DynSensorCtrlMaxNumPoints = "dyn_sensor_ctrl_max_points";
inline constexpr const char* DynSensorCtrlClearAll = "dyn_sensor_ctrl_clear_all";
inline constexpr const char* SensorDataInFlash = "sensor_data_in_flash";
inline constexpr const char* DeviceSerialNumber = "device_serial_number";
// Last of the 123 constants. A new one must also go into All below, and All's declared size must
// grow with it: an extra initializer fails to compile, while a missing one silently leaves an
// empty string_view at the end of All.
inline constexpr const char* UserFlashWriteTime = "user_flash_write_time";

// Every constant above, in table order.
inline constexpr std::array<std::string_view, 123> All = {
    Grabbing,
    FlushQueue,
    LedDuration,
    PulseWidthFloat,
    PeakEnabled,
    PeakThreshold,
    FirLength,
    AverFirLength,
    PeakDetectionFilterLength,
    PeakAverageIntensityFilterLength,
    PeakCountLimit,
    PeakYUnit,
    PeakXUnit,
    ZCalibrationFile,
    XCalibrationFile,
    SensorType,
    PulseDivider,
    PulseFrequency,
    Gain,
    Height,
    OffsetY,
    HdrEnabled,
    HdrKp1Pos,
    HdrKp2Pos,
    HdrVLow2,
    HdrVLow3,
    HdrKp1PosF,
    HdrKp2PosF,
    HdrVLow2F,
    HdrVLow3F,
    Heartbeat,
    InterleaveFactor,
    InterleaveFilterMode,
    InterleaveFilterTargetIntensity,
    InterleaveFilterYThreshold,
    OvercurrentDrive,
    PulseCurrentMiddle,
    PulseCurrentEdges,
    TriggerSource,
    TriggerDisableSource,
    TriggerZeroSource,
    TriggerMinusSource,
    AgcEnabled,
    AgcGain,
    AgcTarget,
    AgcPulseWidthLimit,
    OutputPinState,
    InputPinState,
    DutyCycleMonitorPeriod,
    YToleranceMin,
    YToleranceMax,
    XLimitMin,
    XLimitMax,
    SaturationCount,
    AvgFrameIntensity,
    TriggerDebounce,
    FlipX0,
    FlipXEnabled,
    FlipZ0,
    FlipZEnabled,
    MaxPointCount,
    Exposure,
    Delay,
    PulseWidth,
    Width,
    OffsetX,
    VRamp,
    FirCoeff,
    Location,
    MotorActive,
    MonitorPeriod,
    Temperature,
    ParamMotorLastAccomplishedCommand,
    MotorTargetPositionReached,
    MotorPosition,
    MotorReadPosition,
    MotorReadLeftEndStop,
    MotorReadRightEndStop,
    MotorReadHomeStatus,
    MotorMaxVelocity,
    MotorMaxAcceleration,
    MotorMaxCurrent,
    MotorReadAcceleration,
    MotorReadEncoderPosition,
    MotorStop,
    MotorRotate,
    MotorRotateSpeed,
    MotorAxisParameterValueWrite,
    MotorAxisParameterValueRead,
    MotorAxisParameterAddr,
    MotorEnableLeftEndstop,
    MotorEnableRightEndstop,
    TriggerMaskStart,
    TriggerMaskEnd,
    SensorBoardTemperature,
    SensorTemperature,
    Mtu,
    Ifg,
    SurfaceMode,
    Reordering,
    ReorderingSpan,
    ReorderingDeviation,
    FrequencyCalculation,
    DetectMissingFirstLayer,
    DetectMissingFirstLayerX,
    DetectMissingFirstLayerLength,
    FillGapXmax,
    ImageHeightZeroPosition,
    ResampleLineXResolution,
    AverageZFilterSize,
    AverageIntensityFilterSize,
    MedianZFilterSize,
    MedianIntensityFilterSize,
    AgcMinPulseWidthLimit,
    BatchLength,
    DynSensorCtrlEnable,
    DynSensorCtrlCurrentIndex,
    DynSensorCtrlRestart,
    DynSensorCtrlMaxNumPoints,
    DynSensorCtrlClearAll,
    SensorDataInFlash,
    DeviceSerialNumber,
    UserFlashWriteTime,
};

}  // namespace zsdk::ParamNames
