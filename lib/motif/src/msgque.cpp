// Named System V message queues carrying NUL-terminated texts of type 1.
#include "tal/motif.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>

#include "tal/shmem.h"

namespace {

constexpr int kTextMax = 508;  // bytes a receive takes (507 characters and the NUL)

struct QueueMessage {
  long mtype;
  // One byte more than a receive takes: a full 508-byte message fills indexes 0 to 507, and the
  // closing zero goes to index 508.
  char mtext[kTextMax + 1];
};

// Shared by all receives: the text handed out by msgQueRecv holds until the next call.
QueueMessage recvBuffer;

// Queues are open to the owner and the group only.
constexpr int kQueueMode = 0660;

}  // namespace

tal_status msgQueCreate(int *id, const char *name) {
  key_t key;
  tal_status s = tal_ftok(name, &key);
  if (s != TAL_SUCCESS) return s;
  int q = msgget(key, IPC_CREAT | IPC_EXCL | kQueueMode);
  if (q < 0) return tal_errno_status_args(errno, 1, name);
  *id = q;
  return TAL_SUCCESS;
}

// Any failure to create, not just an existing queue, leads to the open, whose status is what the
// caller gets.
tal_status msgQueCreateOrOpen(int *id, const char *name) {
  tal_status s = msgQueCreate(id, name);
  if (s == TAL_SUCCESS) return s;
  return msgQueOpen(id, name);
}

tal_status msgQueOpen(int *id, const char *name) {
  key_t key;
  tal_status s = tal_ftok(name, &key);
  if (s != TAL_SUCCESS) return s;
  int q = msgget(key, 0);
  if (q < 0) return tal_errno_status_args(errno, 1, name);
  *id = q;
  return TAL_SUCCESS;
}

tal_status msgQueSend(int id, const char *text) {
  size_t len = strlen(text);
  // A text of 507 characters passes, as its NUL makes 508 bytes; one of 508 is refused.
  if (len > kTextMax - 1) return tal_errno_status_args(EMSGSIZE, 1, "msgQueSend()");
  QueueMessage m;
  m.mtype = 1;
  memcpy(m.mtext, text, len + 1);
  // With no flags the call waits while the queue is full; a signal that breaks the wait leads to
  // another try.
  while (msgsnd(id, &m, len + 1, 0) != 0) {
    if (errno == EINTR) continue;
    return tal_errno_status_args(errno, 1, text);
  }
  return TAL_SUCCESS;
}

int msgQueRecv(int id, char **text) {
  for (;;) {
    ssize_t n = msgrcv(id, &recvBuffer, kTextMax, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      tal_report_status(tal_errno_status_args(errno, 1, "msgQueRecv()"), 1, "msgQueRecv()");
      // The caller gets an empty text on failure, not the one of an earlier receive.
      recvBuffer.mtext[0] = 0;
      *text = recvBuffer.mtext;
      return -1;
    }
    // A message with no bytes lacks even the NUL, so it is dropped and the wait goes on.
    if (n == 0) continue;
    recvBuffer.mtext[n] = 0;
    *text = recvBuffer.mtext;
    return 1;
  }
}

tal_status msgQueRemove(int id) {
  if (msgctl(id, IPC_RMID, nullptr) != 0) return tal_errno_status_args(errno, 1, "msgQueRemove()");
  return TAL_SUCCESS;
}

tal_status msgQueCount(int id, uint16_t *count) {
  struct msqid_ds ds;
  if (msgctl(id, IPC_STAT, &ds) != 0) return tal_errno_status_args(errno, 1, "msgQueCount()");
  *count = static_cast<uint16_t>(ds.msg_qnum);
  return TAL_SUCCESS;
}
