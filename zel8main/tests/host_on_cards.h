// zel8main on one receiver card with an echo at 12 to 16 km, and a host
// client on its word FIFO that has sent the ray header (angles and flags).
#pragma once

#include <gtest/gtest.h>

#include "host_link.h"
#include "main_on_cards.h"
#include "zel8main/host.h"

class HostOnCards : public MainOnCards {
protected:
  void TearDown() override {
    link.close();
    MainOnCards::TearDown();
  }

  // Call as ASSERT_NO_FATAL_FAILURE(startWithHost()).
  void startWithHost() {
    ASSERT_NO_FATAL_FAILURE(startMain("card zel8rx 0 rev=3\n"
                                      "scenario seed=5 lambda=0.053\n"
                                      "noise power=-70\n"
                                      "target range=12 extent=4 power=-30 velocity=5 width=1\n"));
    ASSERT_TRUE(link.open());
    // Header: the angles and the flags word.
    ASSERT_TRUE(link.send({hostExtWord(XOP_CFGHDR), 0x21, 0}));
  }

  hostlink::HostLink link;
};
