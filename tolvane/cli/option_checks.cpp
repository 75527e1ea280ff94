/*
 * Builds CLI11 validators and the check that follows parsing. Each validator lambda returns an
 * empty string to accept a value and a message to refuse it. versionText also rewrites the value
 * it accepts, trimmed. commandFault looks at the words the parser left over and at the subcommands
 * that were parsed.
 */
#include "cli/option_checks.h"

#include <cmath>
#include <cstdio>

#include "firmware_path.h"

namespace tolvane::cli {

namespace {

// 0.3 as "0.3", 60 as "60".
std::string shortNumber(double value) {
  char text[32];
  // %g drops trailing zeros, so 0.3 prints as "0.3" rather than "0.300000".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

CLI::Validator finiteRange(double min, double max) {
  const std::string from = shortNumber(min);
  const std::string to = shortNumber(max);
  return CLI::Validator(
      [min, max, from, to](std::string& text) -> std::string {
        double value = 0;
        // A failed lexical_cast catches text that is no number. isfinite rejects "nan" and "inf"
        // before the range test, because NaN would pass both comparisons.
        if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < min || value > max) {
          return "Value " + text + " not in range " + from + " to " + to;
        }
        return {};
      },
      "FLOAT in [" + from + " - " + to + "]");
}

CLI::Validator versionText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto first = text.find_first_not_of(" \t\r\n\v\f");
        text = first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
        if (text.empty()) return "the version is empty";
        if (holdsControlCharacter(text)) return "the version holds a control character: " + visiblePath(text);
        return {};
      },
      "VERSION");
}

namespace {

std::string commandList(const CLI::App& app, const char* last) {
  std::string list;
  const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // Names are joined with commas and the last one with the given word: commands a, b and c give
    // "a, b and c".
    if (i > 0) list += i + 1 == commands.size() ? std::string(" ") + last + " " : ", ";
    list += commands[i]->get_name();
  }
  return list;
}

}  // namespace

std::string commandFault(const CLI::App& app) {
  const auto left = app.remaining();
  const bool command = !app.get_subcommands().empty();
  // With no subcommand parsed, a first leftover word that does not start with '-' is taken as a
  // mistyped command name.
  if (!command && !left.empty() && left.front().rfind('-', 0) != 0) {
    return "unknown command " + visiblePath(left.front()) + "; the commands are " + commandList(app, "and");
  }
  if (!left.empty()) throw CLI::ExtrasError(left);
  return command ? std::string() : "a command is needed: " + commandList(app, "or");
}

}  // namespace tolvane::cli
