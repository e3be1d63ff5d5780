// ONC RPC status server: one thread per process answers "are you alive"
// (procedure 0) and the status callback's value (procedure 1) for one
// program, version 1, over TCP.
#pragma once

#include <cstdint>

#include "tal/status.h"

struct svc_req;
struct __rpc_svcxprt;

constexpr int32_t RPC_TAVO_PROGRAM_ZEL8 = 300645;
constexpr int32_t RPC_TAVO_PROGRAM_KOR8 = 300646;
constexpr uint32_t RPC_TAVO_VERSION = 1;

constexpr tal_status RPC_ALREADY_RUNNING = 0x6F0005;
constexpr tal_status RPC_NO_TRANSPORT = 0x6F0006;
constexpr tal_status RPC_NO_REGISTER = 0x6F0007;
constexpr tal_status RPC_LOOP_ENDED = 0x6F0008;
constexpr tal_status RPC_REPLY_FAILED = 0x6F0009;
constexpr tal_status RPC_NO_SUCH_PROC = 0x6F000A;

// Given by the caller and kept by reference while the server runs.
struct rpcTavoArgs {
  int32_t iProgram;
  int32_t (*pStatus)();
};

// Thread body (argument: rpcTavoArgs*).  Runs the service loop; on any
// failure the status is reported and the thread ends.  Returns null.
void *rpcTavo_main(void *args);
void rpcStatusDispatch(svc_req *request, __rpc_svcxprt *transport);
// Exit handler: takes the program off the port mapper.
void rpcUnsetAtExit();
