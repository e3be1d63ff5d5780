// Word I/O of the handle: reads, writes, the status word and the driver
// FIFO resets, for the three interface kinds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp_private.h"
#include "vez/vezio.h"

// ---- kind 3: the host side of the word FIFO ----

tal_status DspOpenForIo(DspHandle *h) {
  int fd = vez_open(DSP_FIFO_NODE, O_RDWR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENODEV) return tal_status_args(DSP_NO_DEVICE, 1, DSP_FIFO_NODE);
    return tal_errno_status_args(errno, 1, DSP_FIFO_NODE);
  }
  // The lock is tried, not waited for, so a node already in use is reported at once. From here on
  // a failure has to undo the lock as well as the open.
  if (vez_trylock(fd) != 0) {
    vez_close(fd);
    return tal_status_args(DSP_DEVICE_LOCKED, 1, DSP_FIFO_NODE);
  }
  // The driver's client time-out for reads and writes, in ms.
  if (vez_ioctl(fd, RDAIOC_FIFOOPEN, 6000) != 0) {
    tal_status s = tal_errno_status_args(errno, 1, "DspOpenForIo");
    vez_unlock(fd);
    vez_close(fd);
    return s;
  }
  // The handle is changed only after the open, the lock and the time-out have succeeded; a failed
  // call leaves it as it was.
  h->iFlags |= DSP_FLAG_IO;
  h->iFd = fd;
  return TAL_SUCCESS;
}

// Undoes DspOpenForIo in reverse order. The result is that of the close; dsp_close turns a nonzero
// one into a status.
int DspFifoClose(int fd) {
  vez_unlock(fd);
  return vez_close(fd);
}

// A read or write that moves no byte (the driver's time-out) ends the loop
// with a failure: it never repeats without progress.
static tal_status fifoRead(int fd, uint16_t *words, int n, int *got) {
  char *p = reinterpret_cast<char *>(words);
  // Counting is in bytes, because a read may stop in the middle of a word and the next one must go
  // on from there. *got is set after a failure too and counts whole words: 5 bytes received give
  // 2.
  size_t want = static_cast<size_t>(n) * 2, have = 0;
  tal_status s = TAL_SUCCESS;
  while (have < want) {
    ssize_t k = vez_read(fd, p + have, want - have);
    // A signal interrupted the call before it moved data, so it is simply repeated.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      s = tal_errno_status_args(errno, 1, "dsp_read()");
      break;
    }
    if (k == 0) {
      s = tal_errno_status_args(ETIMEDOUT, 1, "dsp_read()");
      break;
    }
    have += static_cast<size_t>(k);
  }
  *got = static_cast<int>(have / 2);
  return s;
}

// Repeats until all n words are out. No count is returned, so after a failure the caller cannot
// tell how many words the processor received.
static tal_status fifoWrite(int fd, const uint16_t *words, int n) {
  const char *p = reinterpret_cast<const char *>(words);
  size_t want = static_cast<size_t>(n) * 2, done = 0;
  while (done < want) {
    ssize_t k = vez_write(fd, p + done, want - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return tal_errno_status_args(errno, 1, "dsp_write()");
    if (k == 0) return tal_errno_status_args(ETIMEDOUT, 1, "dsp_write()");
    done += static_cast<size_t>(k);
  }
  return TAL_SUCCESS;
}

// ---- the operations ----

tal_status dsp_read(DspHandle *h, uint16_t *words, int n, int *got) {
  *got = 0;
  if (n <= 0) return TAL_SUCCESS;
  switch (h->model.iInterfaceType) {
    case DSP_KIND_SCSI: return DspScsiRead(h, words, n, got);
    case DSP_KIND_FIFO: return fifoRead(h->iFd, words, n, got);
    case DSP_KIND_REMOTE: {
      char req[32];
      // The remote side counts bytes: 8 words are asked for as READ|16|.
      snprintf(req, sizeof req, "READ|%d|", 2 * n);
      tal_status s = TAL_SUCCESS;
      int bytes = DspRemoteData(h, req, words, 2 * n, &s);
      // A negative count means there is no data to count and s holds the reason. Otherwise *got is
      // set before s is checked, so words that did arrive are reported along with an error.
      if (bytes < 0) return s;
      *got = bytes / 2;
      if (!tal_ok(s)) return s;
      if (bytes < 2 * n) return tal_status_args(DSP_SHORT_READ, 3, "Got:%d, Wanted:%d", bytes, 2 * n);
      return TAL_SUCCESS;
    }
    default: return DSP_BAD_KIND;
  }
}

tal_status dsp_write(DspHandle *h, const uint16_t *words, int n) {
  if (n <= 0) return TAL_SUCCESS;
  switch (h->model.iInterfaceType) {
    case DSP_KIND_SCSI: return DspScsiWrite(h, words, n);
    case DSP_KIND_FIFO: return fifoWrite(h->iFd, words, n);
    case DSP_KIND_REMOTE: {
      // The packet is the five characters WRIT| without a terminating zero, then the raw words; 3
      // words make 11 bytes.
      const int size = 5 + 2 * n;
      char *packet = static_cast<char *>(malloc(static_cast<size_t>(size)));
      if (!packet) return tal_errno_status_args(ENOMEM, 1, "dsp_write()");
      memcpy(packet, "WRIT|", 5);
      memcpy(packet + 5, words, static_cast<size_t>(2 * n));
      tal_status s = DspRemoteAck(h, packet, size);
      free(packet);
      return s;
    }
    default: return DSP_BAD_KIND;
  }
}

// Bit 0 says that words from the processor wait to be read, bit 1 that words written to it are
// still queued. DspReadAvail depends on bit 0.
tal_status dspr_status(DspHandle *h, uint16_t *word) {
  *word = 0;
  switch (h->model.iInterfaceType) {
    case DSP_KIND_SCSI: return DspScsiStatusWord(h, word);
    case DSP_KIND_FIFO: {
      vezFifoStatus st{};
      if (vez_ioctl(h->iFd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) != 0)
        return tal_errno_status_args(errno, 1, "dspr_status()");
      *word = static_cast<uint16_t>((st.in.iUsed != 0 ? 1 : 0) | (st.out.iUsed != 0 ? 2 : 0));
      return TAL_SUCCESS;
    }
    case DSP_KIND_REMOTE: {
      // One byte more than the 40 requested leaves room for the terminating zero that strtoul
      // needs.
      char text[41];
      tal_status s = TAL_SUCCESS;
      int n = DspRemoteData(h, "STAT|", text, 40, &s);
      if (n < 0) return s;
      text[n] = '\0';
      *word = static_cast<uint16_t>(strtoul(text, nullptr, 10));
      return s;
    }
    default: return DSP_BAD_KIND;
  }
}

// Reads what is waiting, up to n words, and succeeds even if that is less, so the caller must look
// at *got. With n 10 and chunk 4 the reads are of 4, 4 and 2 words.
tal_status DspReadAvail(DspHandle *h, uint16_t *words, int n, int chunk, int *got) {
  *got = 0;
  const int kind = h->model.iInterfaceType;
  if (kind == DSP_KIND_SCSI || kind == DSP_KIND_FIFO) {
    if (chunk < 1) chunk = 1;
    while (*got < n) {
      uint16_t w = 0;
      tal_status s = dspr_status(h, &w);
      if (!tal_ok(s)) return s;
      // The bit tells that something is there, not how much. The read below still wants its full k
      // words and may run into the time-out, so chunk should not exceed the unit in which the data
      // arrives.
      if (!(w & 1)) break;
      int k = n - *got < chunk ? n - *got : chunk, one = 0;
      s = dsp_read(h, words + *got, k, &one);
      *got += one;
      if (!tal_ok(s)) return s;
    }
    return TAL_SUCCESS;
  }
  if (kind == DSP_KIND_REMOTE) {
    char req[48];
    // One request takes the place of the status and read loop, with both sizes in bytes: n 100 and
    // chunk 10 give RDAV|200|20|.
    snprintf(req, sizeof req, "RDAV|%d|%d|", 2 * n, 2 * chunk);
    tal_status s = TAL_SUCCESS;
    int bytes = DspRemoteData(h, req, words, 2 * n, &s);
    *got = bytes > 0 ? bytes / 2 : 0;
    return s;
  }
  return DSP_BAD_KIND;
}

// Bit 0 of op empties the queue towards the processor, bit 1 the one from it, and 3 does both in
// that order. If the first reset fails, the second is not tried. For a SCSI handle this does
// nothing and succeeds.
tal_status DspResetKernelFifos(DspHandle *h, int op) {
  if (h->model.iInterfaceType == DSP_KIND_FIFO) {
    if ((op & 1) && vez_ioctl(h->iFd, RDAIOC_FIFORESETOUT, 0) != 0)
      return tal_errno_status_args(errno, 1, "DspResetKernelFifos(-->DSP)");
    if ((op & 2) && vez_ioctl(h->iFd, RDAIOC_FIFORESETIN, 0) != 0)
      return tal_errno_status_args(errno, 1, "DspResetKernelFifos(<--DSP)");
    return TAL_SUCCESS;
  }
  if (h->model.iInterfaceType == DSP_KIND_REMOTE) {
    char req[32];
    snprintf(req, sizeof req, "RKFF|%d|", op);
    return DspRemoteText(h, req);
  }
  return TAL_SUCCESS;
}
