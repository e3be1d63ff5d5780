// Angle queries and platform motion: where the antenna points at a given
// millisecond, its rates and pointing error, the commanded state, the
// platform's position and velocity from the INU, and the velocity of the
// antenna point on a moving platform.
#pragma once

#include <cstdint>

#include "antenna.h"

// Filter predictions at the millisecond time t (flags of filterPredict).  A
// t more than 1,000 ms after the last sample's time is pulled back to it.
// values: azimuth, elevation, their rates, second azimuth and elevation.
int antPredictAngles(double values[6], uint32_t t);
// values: pitch, pitch rate, roll, roll rate, heading, heading rate,
// latitude, longitude, height, three velocity components.
int antPredictAttitude(double values[12], uint32_t t);

// The queries below add 1 to iAccessCount.
void antGetAnglesBin16(uint16_t *az, uint16_t *el, uint32_t t);
void antGetAnglesBin16Now(uint16_t *az, uint16_t *el);
void antGetRates(float *azRate, float *elRate, uint32_t t);
void antGetRatesNow(float *azRate, float *elRate);
// Present minus commanded position while an axis is in position mode, else
// 0; elevation taken in its own frame (no wrap at 0 degrees).
void antGetPointingError(int16_t *az, int16_t *el);
void antGetAzCommand(int16_t *mode, uint16_t *position, float *rate);
void antGetElCommand(int16_t *mode, uint16_t *position, float *rate);
void antGetAzRateLimits(float limits[2]);
// Rate limits, and ielmin, ielmax as degrees in (-90, 270].
void antGetElLimits(float rateLimits[2], float positionLimits[2]);
// Longitude, latitude (degrees) and height (m) now.
void antGetPositionNow(double position[3]);
void antGetVelocityNow(float velocity[3]);
// Platform velocity plus the turning lever arm from the INU to the antenna,
// for an attitude record laid out as antPredictAttitude fills it.
void antGetAntennaVelocity(float velocity[3], const double attitude[12]);

// Lever arm from the INU to the antenna, metres (no access count).
void antGetPlatformOffset(float offset[3]);

// Platform rotation of (pitch, roll, heading) in degrees, row by row.
void attitudeMatrix(float matrix[9], const float angles[3]);
// Time derivative of the transposed platform rotation for angle rates in
// deg/s; column j is zero when arm[j] is 0.
void rateMatrix(float matrix[9], const float rates[3], const float angles[3], const float arm[3]);
// out = matrix x v.
void vec3Rotate(float out[3], const float matrix[9], const float v[3]);
// The value limited to -limit..limit.
float fAntRateLimit(float limit, float value);
