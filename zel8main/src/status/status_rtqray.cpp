// The ray side of the display queue in the main program: gathers what the
// runtime library's ray record needs from the stream, the site identity and
// the antenna library, then hands the ray to the queue.
#include <pthread.h>

#include <cstring>

#include "ant_angles.h"
#include "antenna.h"
#include "rtq.h"
#include "status_private.h"
#include "tal/angle.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

void rtqPutRay(const cpiDescriptor *cpi, int bins, const uint16_t *const arrays[16], bool wide) {
  if (!pRtqForRays() || !cpi) return;
  rtqRaySource src{};
  src.cpi = cpi;
  src.info = zm.ts0 ? pTsPulseInfoOf(zm.ts0, &cpi->firstHdr) : nullptr;
  char name[17];
  siteIdentity(name, src.sSiteCode);
  if (zm.lAntAvailable) {
    double position[3] = {};   // longitude, latitude, height
    pthread_mutex_lock(&zm.antMutex);
    src.iAntStatusBits = static_cast<uint32_t>(antGetStatusBits());
    src.iAntStatusMask = static_cast<uint32_t>(antGetStatusMask());
    antGetPositionNow(position);
    pthread_mutex_unlock(&zm.antMutex);
    src.iLongitude = iDegToBin32(position[0]);
    src.iLatitude = iDegToBin32(position[1]);
  }
  rtqPutRayFrom(&src, bins, arrays, wide);
}
