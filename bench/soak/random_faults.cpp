/*
 * Draws random simulated sensors and predicts what their updates may end as. randomSensor picks an
 * ID, type, versions and one kind of fault. updateKnobs turns those faults into the simulator's
 * scenario knobs, which both scenarioJson and describeUpdate use. allowedOutcomes replays the same
 * faults through reportFor and the update rules' classifyProgressReport. Every draw comes from the
 * caller's mt19937_64, so one seed gives the same draws.
 */
#include "random_faults.h"

#include <zsdk/status.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sensor_model.h"
#include "update_rules.h"
#include "update_run.h"

namespace soak {

namespace {

using tolvane::SensorOutcome;

int uniform(std::mt19937_64& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

// True for `percent` of the 100 values from 1 to 100; for example, chance(rng, 20) holds for draws
// 1 to 20.
bool chance(std::mt19937_64& rng, int percent) { return uniform(rng, 1, 100) <= percent; }

// Strictly rising values from 1 to 99, `count` of them at most.
std::vector<int> risingBelow100(std::mt19937_64& rng, int count) {
  std::vector<int> values;
  int low = 1;
  for (int i = 0; i < count && low <= 99; ++i) {
    // Each value lies from one above the last to 40 above that, capped at 99; for example, low 1
    // draws from 1..41, and a draw of 30 makes the next draw from 31..71. Reaching 99 ends the
    // list early.
    const int value = uniform(rng, low, std::min(99, low + 40));
    values.push_back(value);
    low = value + 1;
  }
  return values;
}

// Bytes that are not valid UTF-8, or that the ID text has to escape.
std::string oddBytes(std::mt19937_64& rng) {
  static const char* const kPieces[] = {"\xff", "\xc3", "\x80", "\\", "\\xFF", "\xe9", "zq", "\xc3\xa9"};
  std::string bytes;
  const int count = uniform(rng, 1, 4);
  // Appends one to four of the eight pieces, each drawn evenly.
  for (int i = 0; i < count; ++i) bytes += kPieces[uniform(rng, 0, 7)];
  return bytes;
}

std::string hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    // High nibble first, so byte 0xa3 becomes "a3".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

nlohmann::json updateKnobs(const SensorFaults& s) {
  nlohmann::json update{{"rebootMs", s.rebootMs}, {"newVersion", s.newVersion}};
  if (s.refuseStarts > 0) update["refuseStarts"] = s.refuseStarts;
  // A progress sequence replaces the timed duration; only one of them is written.
  if (s.progressSequence.empty()) {
    update["durationMs"] = s.durationMs;
  } else {
    update["progressSequence"] = s.progressSequence;
  }
  if (s.failAtPercent) {
    update["failAtPercent"] = *s.failAtPercent;
    update["failStatus"] = s.failStatus;
  }
  if (s.stallAfter99) update["stallAfter99"] = true;
  if (s.reportAbove100) update["reportAbove100"] = *s.reportAbove100;
  return update;
}

// What one progress query gives for the percent the update has reached, as
// the simulator answers and the binding passes it on.
int reportFor(const SensorFaults& s, int percent) {
  // The failure check comes first, so failAtPercent 0 fails on the first query. At 100, a stall
  // reports NOT_CONNECTED negated, and otherwise the value above 100 or 100 itself.
  if (s.failAtPercent && percent >= *s.failAtPercent) return -s.failStatus;
  if (percent < 100) return percent;
  if (s.stallAfter99) return -static_cast<int>(zsdk::NOT_CONNECTED);
  return s.reportAbove100.value_or(percent);
}

}  // namespace

SensorFaults randomSensor(std::mt19937_64& rng, const FaultOptions& options, const std::string& stem) {
  SensorFaults s;
  s.idBytes = chance(rng, options.oddIdPercent) ? stem + "-" + oddBytes(rng) : stem;
  s.sensorType = options.sensorTypes[uniform(rng, 0, static_cast<int>(options.sensorTypes.size()) - 1)];
  s.family = tolvane::describeSensorType(s.sensorType).family;
  s.firmwareBefore = "1.0." + std::to_string(uniform(rng, 0, 999));
  s.newVersion = "2." + std::to_string(uniform(rng, 0, 999)) + "." + std::to_string(uniform(rng, 0, 999));
  s.rebootMs = uniform(rng, 0, options.maxRebootMs);
  s.durationMs = uniform(rng, 0, options.maxDurationMs);
  // Draws of MAX_START_UPDATE_RETRY or more make allowedOutcomes give StartRefused alone.
  if (chance(rng, 20)) s.refuseStarts = uniform(rng, 1, tolvane::MAX_START_UPDATE_RETRY + 1);

  // Leaves room for the 100, or 99 and 100, pushed after the drawn values; it is never below 1.
  const int longest = std::max(1, options.maxSequenceLength - 1);
  // Splits 1..100 into the fault kinds below: 30 clean, 10 rising to 100, 10 above 100, 15
  // failing, 10 timed stalls, 10 stalls after 99, and 15 sequences staying below 100.
  const int kind = uniform(rng, 1, 100);
  if (kind <= 30) {
    // a clean timed update
  } else if (kind <= 40) {
    s.progressSequence = risingBelow100(rng, uniform(rng, 0, longest));
    s.progressSequence.push_back(100);
  } else if (kind <= 50) {
    s.reportAbove100 = uniform(rng, 101, 250);
    if (chance(rng, 50)) s.progressSequence = {uniform(rng, 1, 99), 100};
  } else if (kind <= 65) {
    s.failAtPercent = uniform(rng, 0, 100);
    static const int kStatuses[] = {2, 2, 17, 100, 5, 42};  // the named ones, and unnamed ones
    s.failStatus = kStatuses[uniform(rng, 0, 5)];
    if (chance(rng, 50)) {
      s.progressSequence = risingBelow100(rng, uniform(rng, 0, longest));
      s.progressSequence.push_back(100);
    }
  } else if (kind <= 75) {
    s.stallAfter99 = true;  // timed: the report before it decides
  } else if (kind <= 85) {
    s.stallAfter99 = true;  // 99, then NOT_CONNECTED: the timeout rule for G2
    s.progressSequence = risingBelow100(rng, uniform(rng, 0, longest - 1));
    // 99 is appended unless the draw already ended on it, so the sequence closes with one 99 and
    // then 100, which reportFor turns into NOT_CONNECTED.
    if (s.progressSequence.empty() || s.progressSequence.back() != 99) s.progressSequence.push_back(99);
    s.progressSequence.push_back(100);
  } else {
    s.progressSequence = risingBelow100(rng, uniform(rng, 1, longest));  // stays below 100
  }
  return s;
}

std::string scenarioJson(const std::vector<SensorFaults>& fleet) {
  nlohmann::json sensors = nlohmann::json::array();
  for (const auto& s : fleet) {
    nlohmann::json sensor{{"idHex", hex(s.idBytes)},
                          {"sensorType", s.sensorType},
                          {"firmwareVersion", s.firmwareBefore},
                          {"update", updateKnobs(s)}};
    sensors.push_back(std::move(sensor));
  }
  // Indented by one space per level.
  return nlohmann::json{{"sensors", std::move(sensors)}}.dump(1);
}

std::string describeUpdate(const SensorFaults& sensor) {
  return "type " + std::to_string(sensor.sensorType) + ", update " + updateKnobs(sensor).dump();
}

std::vector<SensorOutcome> allowedOutcomes(const SensorFaults& s) {
  using tolvane::ReportOutcome;
  // Refusals at the retry limit decide the outcome before any progress is read.
  if (s.refuseStarts >= tolvane::MAX_START_UPDATE_RETRY) return {SensorOutcome::StartRefused};

  if (!s.progressSequence.empty()) {
    // Each query takes the next value; the last one repeats.
    int previous = 0;
    // Replays each value as a query would see it, classified against the previous report; the
    // first ending outcome is the only one allowed. If none ends, the last value repeats and the
    // stall bound gives Stalled.
    for (const int percent : s.progressSequence) {
      const int report = reportFor(s, percent);
      const ReportOutcome outcome = tolvane::classifyProgressReport(report, previous, s.family);
      if (tolvane::updateEnded(outcome)) return {tolvane::outcomeOf(outcome)};
      previous = report;
    }
    return {SensorOutcome::Stalled};
  }

  // Timed: any percent may come before the end, 99 included.
  const bool timeoutPossible = s.family == tolvane::G2;
  if (s.failAtPercent) {
    // A failure above 99 falls at 100, so 99 may be the last report before it; with NOT_CONNECTED
    // on G2, TimedOut is allowed as well as Failed.
    const bool reaches99 = *s.failAtPercent > 99;
    if (reaches99 && timeoutPossible && s.failStatus == static_cast<int>(zsdk::NOT_CONNECTED)) {
      return {SensorOutcome::Failed, SensorOutcome::TimedOut};
    }
    return {SensorOutcome::Failed};
  }
  if (s.stallAfter99) {
    if (timeoutPossible) return {SensorOutcome::Failed, SensorOutcome::TimedOut};
    return {SensorOutcome::Failed};
  }
  return {SensorOutcome::Completed};
}

}  // namespace soak
