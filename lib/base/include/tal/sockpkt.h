// Length-prefixed packets on stream sockets: eight ASCII decimal digits
// ("%08d") with the payload length, then the payload; and the judging of a
// reply packet as an acknowledgement ("Ack...") or a refusal ("...|text").
#pragma once

#include <cstdint>

#include "tal/status.h"

constexpr tal_status TAL_SOCKET_NO_ACK = 0x6B000E;    // neither acknowledgement nor refusal, or no reply
constexpr tal_status TAL_SOCKET_TRACE = 0x6B0019;     // trace line (one text argument)
constexpr tal_status TAL_SOCKET_REFUSED = 0x650040;   // the peer refused; its text attached

constexpr int TAL_SOCKET_HEADER_SIZE = 8;
constexpr int TAL_SOCKET_PAYLOAD_MAX = 99999999;       // what eight digits can say
// Largest payload a reader accepts unless its caller says otherwise.
constexpr int TAL_SOCKET_PACKET_CAP = 4 * 1024 * 1024;

// Reads one packet; returns its payload in a heap buffer that the caller
// frees (free()), or null with *size and *peer 0.  timeoutMs 0 waits without
// limit, otherwise each wait for more bytes lasts at most timeoutMs.  A length
// above maxSize is refused (reported, nothing allocated); the stream is then
// out of step and the caller should close it.  After a failed wait or
// receive (reported) errno holds its cause; an end of stream before the
// header leaves it 0.
char *ReadSocketPacket(int socket, int *size, bool trace, uint32_t *peer, int timeoutMs,
                       bool *timedOut, int maxSize = TAL_SOCKET_PACKET_CAP);

// Reads one packet and judges it with ParseSocketAck; no packet gives 0x6B000E.
tal_status ReadSocketAck(int socket, bool trace, int timeoutMs);

// 1 for "Ack...", 0x650040 with the text after the first "|", else 0x6B000E.
tal_status ParseSocketAck(const char *payload, int size);

// Sends one packet; the whole packet goes out or an errno status comes back
// (never SIGPIPE).  A size outside 1..99999999 is refused before anything is sent.
tal_status WriteSocketData1(int socket, const void *data, int size, bool trace);
// The text and its terminator as one packet.
tal_status WriteSocketString(int socket, const char *text, bool trace);
// One packet whose payload is data1 followed by data2.
tal_status WriteSocketData2(int socket, const void *data1, int size1, const void *data2, int size2,
                            bool trace);

// Reports 0x6B0019 with "<caller> <size> bytes:" (or "<caller> <size>/<total>
// bytes:" when total is not -1) and the first 50 bytes, "." for unprintable ones.
void tal_hexdump(const char *caller, const void *data, int size, int total);
