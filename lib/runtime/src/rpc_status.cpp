// ONC RPC status server on TI-RPC: registration with the port mapper, the
// service loop and the dispatch of procedures 0 and 1.
#include "rpc_status.h"

#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "tal/process.h"

namespace {

std::atomic<bool> gStarted{false};

// The null procedure's empty reply.
bool_t xdr_nothing(XDR *, ...) { return TRUE; }
const rpcTavoArgs *gArgs = nullptr;

tal_status serve(const rpcTavoArgs *args) {
  if (gStarted.exchange(true)) return RPC_ALREADY_RUNNING;
  if (std::atexit(rpcUnsetAtExit) != 0) return tal_errno_status_args(errno ? errno : ENOMEM, 1, "rpcTavo_main");
  gArgs = args;
  const auto prog = static_cast<rpcprog_t>(args->iProgram);
  pmap_unset(prog, RPC_TAVO_VERSION);
  SVCXPRT *transport = svctcp_create(RPC_ANYSOCK, 0, 0);
  if (!transport) return RPC_NO_TRANSPORT;
  if (!svc_register(transport, prog, RPC_TAVO_VERSION, rpcStatusDispatch, IPPROTO_TCP)) {
    svc_destroy(transport);
    return RPC_NO_REGISTER;
  }
  svc_run();
  return RPC_LOOP_ENDED;
}

} // namespace

void *rpcTavo_main(void *arg) {
  // Serve as the operator account (a no-op unless the process is set-uid).
  tal_status who = tal_become_operator();
  if (!tal_ok(who)) tal_report_status(who, 0);
  tal_status st = serve(static_cast<const rpcTavoArgs *>(arg));
  tal_report_status(st, 0);
  return nullptr;
}

void rpcStatusDispatch(svc_req *request, SVCXPRT *transport) {
  switch (request->rq_proc) {
  case NULLPROC:
    svc_sendreply(transport, xdr_nothing, nullptr);
    return;
  case 1: {
    int value = gArgs && gArgs->pStatus ? gArgs->pStatus() : 0;
    if (!svc_sendreply(transport, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&value))) {
      tal_report_status(RPC_REPLY_FAILED, 0);
      svcerr_systemerr(transport);
    }
    return;
  }
  default:
    svcerr_noproc(transport);
    tal_report_status(RPC_NO_SUCH_PROC, 1, static_cast<int>(request->rq_proc));
    return;
  }
}

void rpcUnsetAtExit() {
  if (gArgs) pmap_unset(static_cast<rpcprog_t>(gArgs->iProgram), RPC_TAVO_VERSION);
}
