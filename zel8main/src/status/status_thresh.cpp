// Threshold records: one per output parameter, built from the host's
// operating parameters (and THRESH) into zel8_global.
#include <cmath>
#include <cstring>

#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

float limit(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
float ratio(float db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

} // namespace

// Each word's low 16 bits are read as signed fixed point, in sixteenths of a dB or, for SQI, 1/256
// steps. A logWord of 160 gives 10 dB and a ratio of 10.
void makeThresholdRecord(thresholdRecord *rec, int logWord, int csrWord, int sigWord, int sqiWord, int flagWord) {
  std::memset(rec, 0, sizeof *rec);
  rec->iFlags = static_cast<uint16_t>(flagWord);
  rec->fLog = limit(static_cast<int16_t>(logWord) / 16.0f, 0.0f, 100.0f);
  rec->fLogRatio = ratio(rec->fLog);
  // Clamped to zero or below, so the ratio derived from it never exceeds 1.
  rec->fCsr = limit(static_cast<int16_t>(csrWord) / 16.0f, -100.0f, 0.0f);
  rec->fCsrRatio = ratio(rec->fCsr);
  rec->fSqi = limit(static_cast<int16_t>(sqiWord) / 256.0f, 0.0f, 1.0f);
  rec->fSig = limit(static_cast<int16_t>(sigWord) / 16.0f, 0.0f, 100.0f);
  rec->fSigRatio = ratio(rec->fSig);
}

void buildThresholdRecords(const opprm *op) {
  zel8Global *g = zg();
  thresholdRecord *recs = g->thresholdRecords;
  thresholdRecord one;
  makeThresholdRecord(&one, op->izns_thr, op->iccr_thr, op->isig_thr, op->isqi_thr, op->vel_tcf);
  // This copy must precede the flag and SQI overrides below, which it would otherwise overwrite.
  // Record 15 gets no override and keeps vel_tcf.
  for (int k = 0; k < 16; ++k) recs[k] = one;
  recs[0].iFlags = op->dbz_tcf;
  recs[1].iFlags = op->dbt_tcf;
  recs[2].iFlags = op->vel_tcf;
  recs[3].iFlags = op->wid_tcf;
  recs[4].iFlags = op->zdr_tcf;
  for (int k = 5; k <= 14; ++k) recs[k].iFlags = 0xFFFF;
  // Reflectivity keeps weak echoes longer: its SQI threshold follows a line.
  float sqi = limit(g->zel8NV.fwht_sqi_slope * one.fSqi + g->zel8NV.fwht_sqi_offset, 0.0f, 1.0f);
  // With slope 0.5, offset 0.1 and a host SQI of 0.4, both records get 0.3.
  recs[0].fSqi = recs[1].fSqi = sqi;
}
