// What the setup reader notes about the files the processor is opened with
// (an empty calibration file, which leaves every calibration at its default)
// is said once by the server, not again by the child of every connection.
#include <fstream>

#include "pe_fixture.h"
#include "taltest/bounds.h"

namespace {

using namespace petest;
using SetupNotes = ExportTest;

size_t linesWith(const std::string &text, const std::string &a, const std::string &b) {
  std::istringstream in(text);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) n++;
  return n;
}

TEST_F(SetupNotes, AnEmptyCalibrationFileIsNotedOnceForManyConnections) {
  { std::ofstream empty(serverConfig + "zcalib.conf", std::ios::trunc); }
  startServer({"-log:file"});
  for (int i = 0; i < 3; i++) {
    Client c;
    ASSERT_TRUE(c.connectTo(port)) << i;
    // A child opens the processor (reading the setup) before it greets.
    ASSERT_EQ(c.packet(), GREETING) << i;
  }
  const std::string text = log();
  EXPECT_EQ(linesWith(text, "Connection request from:127.0.0.1", ""), 3u) << text;
  EXPECT_EQ(linesWith(text, "zcalib.conf", "the file is empty"), 1u) << text;
}

} // namespace
