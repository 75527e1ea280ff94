// The call trace: one line per library call, to a file and/or standard output.
//
// Line format: the function name, then " key=value" per argument in order.
// Texts are quoted, with '"', '\' and bytes below 0x20 or from 0x7f on written
// as \xNN (lower-case hex); a null text is null. Ints in decimal, floats with
// "%.9g", callbacks as set or null. Out-arguments are left out.
#pragma once

#include <string>

namespace quarn_sim {

// Called by _Open: reads QUARN_SIM_TRACE and "quarnlog.conf" beside the program.
void configureTrace();
// _SetQuarnApiLoggingEnabled: "[quarn] " lines on standard output.
void setStdoutLogging(bool enabled);

class TraceLine {
public:
  explicit TraceLine(const char* function);
  TraceLine& text(const char* key, const char* value);
  TraceLine& integer(const char* key, long long value);
  TraceLine& integerAt(const char* key, const int* value);  // an in-argument cell
  TraceLine& real(const char* key, double value);
  TraceLine& realAt(const char* key, const float* value);
  TraceLine& callback(const char* key, bool set);
  // Writes the line wherever tracing goes (nowhere when tracing is off).
  void emit();

private:
  std::string m_line;
};

// The quoting used for texts, exposed for reuse.
std::string quoteText(const char* value);

}  // namespace quarn_sim
