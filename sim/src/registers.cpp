/*
 * Holds the factory register table and the per-sensor typed store built from it. The variant
 * alternative of each default fixes that register's type, and typeOf turns the variant index into
 * RegisterType, which requires the enum and the variant to list String, Int, Float, Double in the
 * same order. Every store starts as a copy of one map built lazily from the table. The header's
 * typed get and set refuse an unknown name or another type, while put, for the simulator's own
 * use, adds or overwrites without any check. The range rules in accepts are applied by set and by
 * the scenario reader alike.
 */
#include "registers.h"

#include <array>

namespace quarn_sim {
namespace {

using S = std::string;

// Types and factory defaults of the named registers, in the binding's order.
const std::array<RegisterDefault, 123> kDefaults = {{
    {"grabbing", int32_t{0}},
    {"flush_queue", int32_t{0}},
    {"led_duration", int32_t{100}},
    {"reg_pulse_width_float", 10.0f},
    {"peak_enable", int32_t{1}},
    {"peak_treshold", int32_t{20}},
    {"peak_fir_length", int32_t{5}},
    {"peak_aver_fir_length", int32_t{3}},
    {"peak_detection_filter_length", int32_t{5}},
    {"peak_average_intensity_filter_length", int32_t{3}},
    {"peak_count_limit", int32_t{4}},
    {"peak_y_unit", 0.01},
    {"peak_x_unit", 0.05},
    {"sensor_calibration_file", S{"calib_z.dat"}},
    {"sensor_x_calibration_file", S{"calib_x.dat"}},
    {"sensor_type", int32_t{305}},
    {"reg_pulse_divider", int32_t{1}},
    {"reg_pulse_freq", int32_t{1000}},
    {"gain", 2.0f},
    {"image_height", int32_t{1400}},
    {"image_offsety", int32_t{0}},
    {"hdr_enable", int32_t{0}},
    {"hdr_kp1_pos", int32_t{40}},
    {"hdr_kp2_pos", int32_t{80}},
    {"hdr_vlow2", int32_t{30}},
    {"hdr_vlow3", int32_t{60}},
    {"hdr_kp1_pos_float", 40.0f},
    {"hdr_kp2_pos_float", 80.0f},
    {"hdr_vlow2_float", 30.0f},
    {"hdr_vlow3_float", 60.0f},
    {"heartbeat", int32_t{1000}},
    {"interleavefactor", int32_t{1}},
    {"interleavefilter", int32_t{0}},
    {"interleavetargetintensity", int32_t{128}},
    {"interleaveythreshold", int32_t{2}},
    {"overcurrentdrive", int32_t{0}},
    {"pulse_current_middle", int32_t{50}},
    {"pulse_current_edges", int32_t{50}},
    {"trigger_source", int32_t{0}},
    {"trigger_disable_source", int32_t{0}},
    {"trigger_zero_source", int32_t{0}},
    {"trigger_minus_source", int32_t{0}},
    {"agc_enabled", int32_t{0}},
    {"agc_gain", 1.0f},
    {"agc_target", int32_t{128}},
    {"agc_pulse_width_limit", int32_t{100}},
    {"output_pin_state", int32_t{0}},
    {"input_pin_state", int32_t{0}},
    {"duty_cycle_monitor_period", int32_t{1000}},
    {"y_tolerance_min", -10.0},
    {"y_tolerance_max", 10.0},
    {"x_limit_min", 0.0},
    {"x_limit_max", 2048.0},
    {"saturation_count", int32_t{0}},
    {"average_frame_intensity", 0.0},
    {"trigger_debounce", int32_t{10}},
    {"flip_x_x0", 0.0},
    {"flip_x_enabled", int32_t{0}},
    {"flip_z_z0", 0.0},
    {"flip_z_enabled", int32_t{0}},
    {"max_point_count", int32_t{2048}},
    {"exposure", int32_t{100}},
    {"reg_pulse_delay", int32_t{0}},
    {"reg_pulse_width", int32_t{10}},
    {"image_width", int32_t{2048}},
    {"image_offsetx", int32_t{0}},
    {"sensor_vramp", int32_t{0}},
    {"peak_filter_coeff", S{"1,2,3,2,1"}},
    {"location", S{""}},
    {"motor_active", int32_t{0}},
    {"monitor_period", int32_t{1000}},
    {"temperature", 41.5f},
    {"motor_last_accomplished_command", int32_t{0}},
    {"motor_target_position_reached", int32_t{1}},
    {"motor_position", int32_t{0}},
    {"motor_read_position", int32_t{0}},
    {"motor_left_endstop", int32_t{0}},
    {"motor_right_endstop", int32_t{0}},
    {"motor_home_status", int32_t{0}},
    {"motor_max_velocity", int32_t{1000}},
    {"motor_max_acceleration", int32_t{500}},
    {"motor_max_current", int32_t{100}},
    {"motor_current_acceleration", int32_t{0}},
    {"motor_encoder_position", int32_t{0}},
    {"motor_stop", int32_t{0}},
    {"motor_rotate", int32_t{0}},
    {"motor_rotate_speed", int32_t{0}},
    {"motor_parameter_value_write", int32_t{0}},
    {"motor_parameter_value_read", int32_t{0}},
    {"motor_parameter_address", int32_t{0}},
    {"motor_enable_left_endstop", int32_t{0}},
    {"motor_enable_right_endstop", int32_t{0}},
    {"trigger_mask_start", int32_t{0}},
    {"trigger_mask_end", int32_t{0}},
    {"sensor_board_temperature", 38.0f},
    {"sensor_temperature", 44.0f},
    {"mtu", int32_t{1500}},
    {"ifg", int32_t{12}},
    {"surface_mode", int32_t{0}},
    {"reordering", int32_t{0}},
    {"reordering_span", int32_t{0}},
    {"reordering_deviation", 0.0},
    {"frequency_calculation", int32_t{0}},
    {"detect_missing_first_layer", int32_t{0}},
    {"detect_missing_first_layer_x", 0.0},
    {"detect_missing_first_layer_min_length", int32_t{0}},
    {"fill_gap_x_max", 0.0},
    {"image_height_zero_position", int32_t{0}},
    {"resample_line_x_resolution", 1.0},
    {"average_z_filter_size", int32_t{1}},
    {"average_intensity_filter_size", int32_t{1}},
    {"median_z_filter_size", int32_t{1}},
    {"median_intensity_filter_size", int32_t{1}},
    {"agc_minimum_pulse_width_limit", int32_t{1}},
    {"batch_length", int32_t{1}},
    {"dyn_sensor_control_enable", int32_t{0}},
    {"dyn_sensor_ctrl_current_index", int32_t{0}},
    {"dyn_sensor_ctrl_restart", int32_t{0}},
    {"dyn_sensor_ctrl_max_points", int32_t{10}},
    {"dyn_sensor_ctrl_clear_all", int32_t{0}},
    {"sensor_data_in_flash", int32_t{0}},
    {"device_serial_number", S{""}},
    {"user_flash_write_time", int32_t{0}},
}};

}  // namespace

RegisterType typeOf(const RegisterValue& value) {
  // Relies on the enum's order matching the variant's: e.g. an int32_t value has index 1, which is
  // RegisterType::Int.
  return static_cast<RegisterType>(value.index());
}

const char* typeName(RegisterType type) {
  switch (type) {
  case RegisterType::String: return "string";
  case RegisterType::Int: return "int";
  case RegisterType::Float: return "float";
  case RegisterType::Double: return "double";
  }
  // Reached only for a value outside the four enumerators, such as an integer cast to
  // RegisterType.
  return "?";
}

// The span views the static array, so it stays valid for the whole program.
std::span<const RegisterDefault> defaultRegisters() { return kDefaults; }

// Built once and copied: a fleet of thousands of sensors would otherwise sort
// the same names into a fresh map for each one.
RegisterStore::RegisterStore() : m_values(defaultValues()) {}

const RegisterStore::Values& RegisterStore::defaultValues() {
  // The lambda runs once, on the first call; the map is allocated and never freed, so it stays
  // usable even while other statics are being destroyed.
  static const Values* values = [] {
    auto* built = new Values;
    // emplace keeps the first entry of a name, so a name listed twice would keep its first value.
    for (const auto& reg : kDefaults) built->emplace(reg.name, reg.value);
    return built;
  }();
  return *values;
}

// The std::less<> comparator lets a string_view be looked up without building a std::string.
bool RegisterStore::contains(std::string_view name) const { return m_values.contains(name); }

std::optional<RegisterType> RegisterStore::type(std::string_view name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return std::nullopt;
  return typeOf(it->second);
}

// No type or range check: put can add a name, or change the type of an existing register, which a
// later typed get or set of the old type then refuses.
void RegisterStore::put(std::string_view name, RegisterValue value) {
  auto it = m_values.find(name);
  // A new name is copied into a std::string key, since the map owns its keys.
  if (it == m_values.end())
    m_values.emplace(std::string(name), std::move(value));
  else
    it->second = std::move(value);
}

// The fallback covers both a missing name and a value of another type; e.g. image_height stored as
// a double yields the fallback.
int32_t RegisterStore::intOr(std::string_view name, int32_t fallback) const {
  int32_t v = 0;
  return get(name, v) == 0 ? v : fallback;
}

float RegisterStore::floatOr(std::string_view name, float fallback) const {
  float v = 0;
  return get(name, v) == 0 ? v : fallback;
}

// The fallback is taken by value and returned as is when the register is missing or is not a
// string.
std::string RegisterStore::stringOr(std::string_view name, std::string fallback) const {
  std::string v;
  return get(name, v) == 0 ? v : fallback;
}

// Only int32_t values are checked; the type itself is checked by set before this and by the
// scenario reader's typed conversion.
bool RegisterStore::accepts(std::string_view name, const RegisterValue& value) {
  // The image geometry and the batch length size the streamed data: keep them
  // within what a sensor delivers.
  if (const auto* v = std::get_if<int32_t>(&value)) {
    // Width and height from 1 to 8192 inclusive; an offset from 0 to 8191, so 0 is the top row and
    // an offset of 8192 is refused.
    if (name == "image_width" || name == "image_height") return *v >= 1 && *v <= kMaxImageSide;
    if (name == "image_offsetx" || name == "image_offsety") return *v >= 0 && *v < kMaxImageSide;
    // Batch length from 1 to 1024, which bounds a batch buffer as the header works out.
    if (name == "batch_length") return *v >= 1 && *v <= kMaxBatchLength;
  }
  // Every other name, and every non-int value, is accepted.
  return true;
}

}  // namespace quarn_sim
