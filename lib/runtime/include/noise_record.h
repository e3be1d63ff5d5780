// The noise record of one receive channel, kept in pairs (H, V) per
// pulse-width code in the global segment and per process for played-back noise.
#pragma once

struct noiseRecord {
  float fMeanI;
  float fMeanQ;
  float fPowerI;     // powers relative to full scale
  float fPowerQ;
  float fLevelDbm;
  float fStdvDb;
};
static_assert(sizeof(noiseRecord) == 24);
