// fifostat: the state of the word FIFO between /dev/vez/zel-user and
// /dev/vez/zel-proc in four lines, in 16-bit words; -z resets it first.
#include <fcntl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "tal/status.h"
#include "vez/vezio.h"

static const char kUserNode[] = "/dev/vez/zel-user";

static int fail(int err) {
  tal_report_status_short(tal_errno_status_args(err, 1, kUserNode));
  return 1;
}

// The driver counts bytes; the FIFO carries 16-bit words.
static int words(int32_t bytes) { return bytes / 2; }

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  // Left open until exit: the status counts this descriptor on the user side.
  int fd = vez_open(kUserNode, O_RDWR);
  if (fd < 0) return fail(errno);
  if (argc > 1 && strcmp(argv[1], "-z") == 0 && vez_ioctl(fd, RDAIOC_FIFORESET, 0) < 0) return fail(errno);
  vezFifoStatus st{};
  if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return fail(errno);

  // Seen from the user node: out = user -> processor, in = processor -> user.
  printf("             WR:%-8d %5d/%-5d %8d:RD\n", words(st.out.iWritten), words(st.out.iUsed), words(st.out.iSize),
         words(st.out.iRead));
  printf("   User    --------------------------------------->   Proc\n");
  printf("  Open:%-2d <---------------------------------------   Open:%d\n", st.iOwnOpen - 1, st.iOtherOpen);
  printf("             RD:%-8d %5d/%-5d %8d:WR\n", words(st.in.iRead), words(st.in.iUsed), words(st.in.iSize),
         words(st.in.iWritten));
  return 0;
}
