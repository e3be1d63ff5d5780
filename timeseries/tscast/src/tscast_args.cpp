// tscast options: -broadcast:<address>, -port:<n>, -debug, -daemon, -h.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ts_udp.h"
#include "tscast.h"

namespace {

// Turns the command line into a filled tscastOptions or ends the process with status 1. Arguments
// that match no option are ignored, and the broadcast address is derived from the node name only
// when none was given. This function never returns, and default_broadcast relies on that after a
// failed lookup.
void usage_exit() {
  fprintf(stderr, "tscast command line options:\n");
  fprintf(stderr, "    -broadcast:<broadcast-address>\n");
  fprintf(stderr, "    -port:<out-port>\n");
  fprintf(stderr, "    -debug\n");
  fprintf(stderr, "    All other options ignored\n");
  exit(1);
}

// The argument is a leading part (two characters at least) of the word.
bool leading_part(const char *arg, const char *word) {
  size_t n = strlen(arg);
  // A shared beginning goes to the option tested first: -d and -de mean -debug, and -da is the
  // shortest form of -daemon. Longer words such as -debugx do not match.
  return n >= 2 && n <= strlen(word) && strncmp(arg, word, n) == 0;
}

// a.b.c.255 from the first IPv4 address of the node name.
void default_broadcast(tscastOptions *opt) {
  utsname u{};
  if (uname(&u) != 0) {
    fprintf(stderr, "Unable to determine broadcast address (name)...\n\n");
    usage_exit();
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(u.nodename, nullptr, &hints, &res) != 0 || !res) {
    fprintf(stderr, "Unable to determine broadcast address...\n\n");
    usage_exit();
  }
  // The address is stored in network order, so its bytes in memory are the dotted parts from left
  // to right.
  const uint8_t *a = reinterpret_cast<const uint8_t *>(
      &reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr);
  snprintf(opt->sBroadcast, sizeof opt->sBroadcast, "%u.%u.%u.%u", a[0], a[1], a[2], 255u);
  // The bytes read above lie inside this list, so it may be freed only after the text is
  // formatted.
  freeaddrinfo(res);
  if (inet_aton(opt->sBroadcast, &opt->broadcast) == 0)
    fprintf(stderr, "Error with default broadcast address: %s\n", opt->sBroadcast);
}

} // namespace

void tscastParseArgs(int argc, char **argv, tscastOptions *opt) {
  memset(opt, 0, sizeof *opt);
  opt->iPort = TS_UDP_DEFAULT_PORT;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strncasecmp(a, "-broadcast:", 11) == 0) {
      snprintf(opt->sBroadcast, sizeof opt->sBroadcast, "%s", a + 11);
      if (inet_aton(a + 11, &opt->broadcast) == 0) {
        fprintf(stderr, "Syntax error in broacast address '%s'.\n", a + 11);
        exit(1);
      }
    } else if (strncmp(a, "-h", 2) == 0) {
      usage_exit();
    } else if (strncmp(a, "-port:", 6) == 0) {
      // Text without a leading number gives 0, so the range test decides alone.
      int port = atoi(a + 6);
      if (port < TS_UDP_MIN_PORT || port > TS_UDP_MAX_PORT) {
        fprintf(stderr, "Port number %d invalid.\n", port);
        exit(1);
      }
      opt->iPort = port;
    } else if (leading_part(a, "-debug")) {
      opt->lDebug = true;
    } else if (leading_part(a, "-daemon")) {
      opt->lDaemon = true;
    }
  }
  if (!opt->sBroadcast[0]) default_broadcast(opt);
  // A daemon prints no debug output, so -daemon wins whatever the order of the two options.
  if (opt->lDaemon && opt->lDebug) {
    fprintf(stderr, "Warning: -deamon flag overriding -debug flag\n");
    opt->lDebug = false;
  }
}
