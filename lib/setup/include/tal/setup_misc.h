// Miscellaneous settings of the information system (setup_misc.conf):
// ingest and its simulator, scan tolerances, noise sampling, transmitter
// control, reingest corrections, products, quotas, priorities, alerts.
#pragma once

#include <cstdint>

#include "tal/setup.h"

// Member misc of tavo_setup.  Angles are 16-bit binary angles.  The fields
// marked "run time" may be changed by a selective read.
struct misc_setup {
  char sVersion[8];
  int32_t ikbytes_ingest;          // kilobytes
  int16_t ikept_ingest_percent;
  int16_t ikept_product_percent;
  int32_t ifkbytes_product;        // kilobytes
  int32_t itrunc;                  // centimetres
  int16_t ingest_data_mode;        // 0 signal processor, 1 simulator
  int16_t iext_header;             // -1 none, 0 version 0, 1 version 1
  float relspeedup;
  float fzr_const;                 // run time
  float fzr_exp;                   // run time
  uint32_t iprod_cache_size;       // bytes
  uint8_t lStatusEachTask;
  uint8_t lRecordGmt;
  int16_t iant_coast_secs;
  int32_t iMaxWarnDiff;            // seconds
  int32_t iMaxTrackDiff;
  int32_t iMaxDefaultDiff;
  uint16_t imax_send_queue;
  int16_t irad_warm_time;          // seconds
  uint8_t lsay_text_product;       // run time
  uint8_t lsay_mode_change;        // run time
  uint8_t lsay_fatal_errors;
  uint8_t lsay_bite_faults;        // run time
  float faz_ok_vel;                // degrees per second
  float fel_ok_vel;
  float faz_morbid_speed;
  float fel_morbid_speed;
  uint32_t istatus_product_gen;    // seconds
  uint32_t istatus_product_timeout;
  uint32_t ifkbytes_product_raw;   // kilobytes
  uint16_t ikept_product_raw_percent;
  uint8_t lIngestAnglesEdged;
  uint8_t lIngestContinuousOutput;
  uint8_t lpw_advance_change;
  uint8_t lIngestTimeSourceZel8;
  uint8_t lnoise_enabled;          // run time
  uint8_t lnoise_at_pw_change;     // run time
  int16_t inoise_az;               // degrees, -1 any; run time
  int16_t inoise_el;               // run time
  int16_t inoise_time;             // seconds; run time
  int16_t iNoiseRetrys;            // run time
  int16_t iNoiseRetryWait;         // milliseconds; run time
  int16_t irad_off_time;           // seconds
  int16_t iMinVerticalGradient;    // 0.01 dB/km; run time
  int16_t iLowVerticalGradient;    // run time
  float fMeltingThickness;         // km; run time
  float fMeltingIntensity;         // dB; run time
  float fWindSpeed;                // m/s; run time
  float fWindDirection;            // degrees; run time
  uint16_t icentroid_label;        // 1 maximum, 2 average
  uint16_t iaz_sweep_wait;         // 0.01 s
  uint16_t iel_sweep_wait;
  uint16_t istatus_product_quota;
  int16_t iaz_ok_err;              // binary angle
  int16_t iel_ok_err;
  uint8_t lcon_clockwise;          // run time
  int8_t isyn_mode;                // 0 none, 1 static, 2 dynamic
  int8_t iIngestAngleSource;
  uint8_t lWindSpeedValid;         // run time
  uint8_t lauto_time_set;
  uint8_t lClutMapReingest;
  int16_t ipri_ingest;             // process priorities
  int16_t ipri_ingfio;
  int16_t ipri_product;
  int16_t ipri_reingest;
  int16_t ipri_network;
  int16_t ipri_output;
  int16_t ipri_archive;
  int16_t ipri_server;
  int16_t ipri_watchdog;
  uint16_t lkor_mode_control;
  uint8_t iprod_priorities[34];    // element i: product type i + 1
  uint16_t lrestart_fatal;
  uint16_t luse_partial_ingest;
  uint16_t lr2_processing;
  int16_t ircv_beep_time;          // seconds; run time
  float fkr_const;
  float fkr_exp;
  uint8_t lprod_alt_pol;
  uint8_t iIngestActPsv;           // 0 active, 1 passive, 2 both
  int16_t ipri_input;
  uint32_t imax_archive_products;
  uint32_t imax_disk_products;
  float fcmap_dbzover;             // dB
  uint16_t icmap_eltol;            // binary angle
  uint8_t lcmap_usevel;
  uint8_t lAttnReingest;
  float fAttnConstant;             // dB/km; run time
  float fAttnExponent;             // run time
  float fAttnMaxZ;                 // dBZ; run time
  float fAttnMaxCorrection;        // dB; run time
  float fIngSimClutterStrength;    // percent
  int16_t ingsim_lat;              // binary angle
  int16_t ingsim_lon;
  int16_t ingsim_timeoffset;       // seconds
  uint8_t ingsim_flags;
  int8_t ingsim_u0;                // 0.2 m/s
  int8_t ingsim_v0;
  uint8_t ingsim_wamp;             // cm/s
  uint8_t ingsim_whgt;             // 100 m
  uint8_t ingsim_def;
  uint16_t iNetworkWait;           // seconds
  uint16_t lsocket_mode_control;
  float fvvpunf_maxsep_km;
  uint16_t ivvpunf_maxage_sec;
  uint8_t lvvpunf_reingest;
  uint8_t lMeltHeightValid;        // run time
  float ffallspd_vtz_coef[2];      // below, above the melting level; run time
  float ffallspd_vtz_exp[2];       // run time
  int8_t ifallspd_melts[12];       // 100 m, January to December; run time
  uint8_t lfallspd_reingest;
  uint8_t lApplyGradient;          // run time
  uint8_t lIngestResetsDsp;
  uint8_t lIngestResetsKor;
  int32_t iMaxFcastDiff;
  int16_t iReferenceHeight;        // metres
  uint16_t iRainGageWait;          // seconds
  uint8_t iWindowAlertStyle;
  uint8_t lWindowAlertOnFault;
  uint8_t iWindowFaultScheme;
  uint8_t lWindowAlertOnStale;
  uint16_t iWindowStaleTime;       // seconds
  int16_t iNumKeptLogs;
  char sPassiveSiteCode[4];
  uint8_t iPassiveType;
  uint8_t lPassiveTrigRate;
  uint8_t lTargetDetReingest;
  uint8_t lStatusModeChange;
  char sStatusSiteCode[4];
  uint8_t lLabelBottomSline;
  uint8_t lLabelBottomTdwr;
  uint8_t lLabelBottomTrack;
  uint8_t lLabelBottomWarn;
  float fAzVelocityTolerance;      // degrees per second
  uint16_t iProductBusyTime;       // seconds; run time
};
