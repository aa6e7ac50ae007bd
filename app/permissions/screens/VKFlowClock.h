#pragma once
// The clock and the shared motion of the capability drawings: the time a
// drawing is drawn at, the breathing opacity and the marching dash.
#include <optional>

namespace VKFlowClock {

// A time that every drawing uses instead of the clock, for still captures;
// unset unless a host sets it. Main thread only.
extern std::optional<double> pinned;

// 1 January 2001 00:00 UTC in seconds since 1970: the clock's origin.
inline constexpr double referenceDate = 978307200;

// Seconds since 1 January 2001 UTC, now.
double now();

// The time to draw at: the pinned time when set (it wins over reduced
// motion), 0 when the person turned animations off (the still frame),
// otherwise `clock` (seconds since 1 January 2001 UTC).
double time(bool reduceMotion, double clock);
double time(bool reduceMotion);

// Breathing opacity B(t, φ): 0.55 + 0.225 (1 + sin(2π (t / 5.5 + φ))),
// between 0.55 and 1 with a period of 5.5 s.
double breathing(double t, double phase = 0);
inline constexpr double breathingPeriod = 5.5;
// The phases of a wave of three strokes, inner to outer, so that the wave
// travels outwards.
inline constexpr double wavePhases[3] = {0, -0.18, -0.36};

// The marching dash: 5 on, 5 off, width 2, its phase −(13 t mod 1000), so
// that the dashes move 13 points a second along the path.
inline constexpr double dashOn = 5;
inline constexpr double dashOff = 5;
inline constexpr double dashWidth = 2;
double dashPhase(double t);

} // namespace VKFlowClock
