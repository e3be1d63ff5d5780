// State shared by the files of the access library: the one handle, setup and
// calibration of the process.
#pragma once

#include "procaccess/dsp_lib.h"

struct DspLibState {
  DspHandle handle;
  dsp_manual_setup setup;
  dsp_refl_cal cal;
  bool willCompress;   // the server offered compression (remote kind)
};
DspLibState &dspState();

// Remote request helpers (kind 4): one packet out, one reply in.
tal_status DspRemoteAck(DspHandle *h, const void *payload, int size);
tal_status DspRemoteText(DspHandle *h, const char *request);   // text request, plain acknowledgement
int DspRemoteData(DspHandle *h, const char *request, void *buf, int capacity, tal_status *status);

// FIFO kind: releases the lock and closes the node.
int DspFifoClose(int fd);
// SCSI kind word I/O and status (dsp_scsi.cpp).
tal_status DspScsiRead(DspHandle *h, uint16_t *words, int n, int *got);
tal_status DspScsiWrite(DspHandle *h, const uint16_t *words, int n);
tal_status DspScsiStatusWord(DspHandle *h, uint16_t *word);
// The urgent-data handler stops answering on this socket (it is closing).
void DspForgetOobSocket(int fd);
