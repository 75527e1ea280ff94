// Typed register store of one simulated sensor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quarn_sim {

// A register has exactly one type; the typed getter or setter of another type
// is refused, like a real sensor refuses a mismatched access.
enum class RegisterType { String, Int, Float, Double };

using RegisterValue = std::variant<std::string, int32_t, float, double>;

RegisterType typeOf(const RegisterValue& value);
const char* typeName(RegisterType type);

struct RegisterDefault {
  const char* name;
  RegisterValue value;
};

// Every register the binding names, with its type and factory default.
std::span<const RegisterDefault> defaultRegisters();

class RegisterStore {
public:
  // Filled with defaultRegisters().
  RegisterStore();

  bool contains(std::string_view name) const;
  std::optional<RegisterType> type(std::string_view name) const;

  // Typed access: 0, or PARAM_VALUE_INVALID for an unknown name, a wrong type
  // or a value the register does not accept.
  template <typename T> int get(std::string_view name, T& out) const {
    auto it = m_values.find(name);
    if (it == m_values.end() || !std::holds_alternative<T>(it->second)) return 17;
    out = std::get<T>(it->second);
    return 0;
  }
  template <typename T> int set(std::string_view name, T value) {
    auto it = m_values.find(name);
    if (it == m_values.end() || !std::holds_alternative<T>(it->second)) return 17;
    if (!accepts(name, RegisterValue{value})) return 17;
    it->second = std::move(value);
    return 0;
  }

  // Unchecked access for the simulator itself (scenario, geometry, state).
  void put(std::string_view name, RegisterValue value);
  int32_t intOr(std::string_view name, int32_t fallback) const;
  float floatOr(std::string_view name, float fallback) const;
  std::string stringOr(std::string_view name, std::string fallback) const;

  // Range rules of the few registers whose values the simulator relies on.
  static bool accepts(std::string_view name, const RegisterValue& value);

private:
  using Values = std::map<std::string, RegisterValue, std::less<>>;
  static const Values& defaultValues();

  Values m_values;
};

inline constexpr int32_t kMaxImageSide = 8192;
// Lines per batch: a batch of that many lines of the widest image is 64 MiB.
inline constexpr int32_t kMaxBatchLength = 1024;

}  // namespace quarn_sim
