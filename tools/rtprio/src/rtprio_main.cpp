// rtprio: gives one process round-robin real-time scheduling with a
// priority, or (0 or a value outside the round-robin range) time-sharing.
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s rtpriovalue pid\n", argv[0] ? argv[0] : "rtprio");
    fputs("  rtpriovalue > 0 uses round robin real time scheduling\n", stderr);
    fputs("  rtpriovalue = 0 uses normal linux timesharing\n", stderr);
    return 1;
  }
  // Read as strtol does: no digits give 0, and no error is reported.
  const long value = strtol(argv[1], nullptr, 10);
  const long pid = strtol(argv[2], nullptr, 10);

  const int lo = sched_get_priority_min(SCHED_RR);
  const int hi = sched_get_priority_max(SCHED_RR);
  sched_param param{};
  int policy = SCHED_OTHER;
  if (lo >= 0 && hi >= lo && value >= lo && value <= hi) {
    policy = SCHED_RR;
    param.sched_priority = static_cast<int>(value);
  }
  printf("rtPrioValue: %d,  pid: %ld\n", param.sched_priority, pid);
  fflush(stdout);

  // A process id that does not fit pid_t would be cut down to another
  // process's id (4294967297 to 1); no such process can exist.
  int rc;
  if (pid < INT_MIN || pid > INT_MAX) {
    errno = ESRCH;
    rc = -1;
  } else {
    rc = sched_setscheduler(static_cast<pid_t>(pid), policy, &param);
  }
  if (rc != 0) {
    perror("setting priority");
    return 1;
  }
  printf("updated priority correctly\n");
  return 0;
}
