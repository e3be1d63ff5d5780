// Setup files below TAVO_CONFIG (or another directory variable), the same
// files on other hosts through the outside program talrfopen, setup text in
// memory, the comparison of two records and file modification times.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tal/setup.h"

constexpr int LIM_ENV_VALUE_MAX = 140;   // characters of the variable used for a path
constexpr const char *LIM_VERSION = "8.09";

// Reads a structure: defaults (mode 2), then mode 8 over the file.  host null
// or empty: the local file; otherwise the file on that host.
tal_status lim_readFile(const char *host, const char *fileName, const char *structName,
                        void *object, lim_binder binder);
tal_status lim_readFileEnv(const char *host, const char *envName, const char *fileName,
                           const char *structName, void *object, lim_binder binder);
// A file read goes on past an entry whose value its field cannot take
// (letters, no value, NaN, an infinity, a number beyond the field's type):
// the field keeps what it had, the file's report names the entry once, and
// the read succeeds.  A caller that acts on a failed read passes the read's
// status through lim_failedIfNotWhole: a file not read whole so is then
// the failed read it was (0x670005 with the file's path; the entries that
// were read stay).  Any other status is returned as it is.
tal_status lim_failedIfNotWhole(tal_status readStatus);
// A program that repairs what it reads may take each number that its field
// cannot hold as a repair instead, while this thread has it on: said where
// this thread's reads say their repairs (lim_sayUnholdableRepairs: "<key>
// changed from <value> to <kept>"; nowhere while they have no stream), and
// never in the file's report.  Letters and a missing value stay damage.
void lim_setUnholdableRepairs(bool on);
void lim_sayUnholdableRepairs(FILE *repairs);
// Writes a structure (mode 6).  A local file is replaced whole or not at all.
tal_status lim_writeFile(const char *host, const char *fileName, const char *structName,
                         void *object, lim_binder binder);
tal_status lim_writeFileEnv(const char *host, const char *envName, const char *fileName,
                            const char *structName, void *object, lim_binder binder);
// Defaults, then mode 11 over setup text in memory.
tal_status lim_readStream(lim_memStream *memStream, const char *structName, void *object,
                          lim_binder binder);
// Prints format (three %s: key, first value, second value) for every key
// whose value differs between the two records.
tal_status lim_diffStructs(void *first, void *second, const char *structName, lim_binder binder,
                           const char *format, FILE *out);
// Modification time of the file below TAVO_CONFIG, -1 when unknown.
int32_t lim_fileTime(const char *fileName);

// talrfopen on another host: a stream of the remote file ("r"), a stream that
// becomes the remote file ("w"), or a command's output.  Null on failure
// (errno set); a host that is not a plain host name runs nothing (EINVAL).
FILE *pRemoteFileOpen(const char *host, const char *path, const char *mode);
FILE *pRemoteCommand(const char *host, const char *command);
// Closes a remote stream and returns talrfopen's wait status (0: success),
// or -1 when the stream is not a remote one.
int RemoteFileClose(FILE *stream);

// Helpers of the per-structure functions: clear the record and read it;
// write a copy whose first 8 bytes hold the version stamp "8.09".
tal_status lim_readCleared(const char *host, const char *fileName, const char *structName,
                           void *object, size_t size, lim_binder binder);
tal_status lim_writeStamped(const char *host, const char *fileName, const char *structName,
                            const void *object, size_t size, lim_binder binder);
