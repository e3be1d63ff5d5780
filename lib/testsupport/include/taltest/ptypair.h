// Test support: two pseudo-terminals linked like a null-modem cable.  Each
// end has a terminal device name that a driver opens as its serial port;
// what one end writes, the other end reads.  A relay thread carries the
// bytes; the cable can be cut (bytes dropped) and mended to play a unit that
// falls silent.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

namespace taltest {

class PtyPair {
public:
  PtyPair() = default;
  ~PtyPair() { close(); }
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  // Makes both terminals (raw, 8 bits) and starts the relay; false with a
  // message on the standard error stream when that fails.
  bool open();
  // Stops the relay and closes everything (also done by the destructor).
  void close();

  // Device names of the two ends ("/dev/pts/N").
  const std::string &nameA() const { return name_[0]; }
  const std::string &nameB() const { return name_[1]; }

  // While cut, bytes written at either end are read and dropped.
  void cut(bool on) { cut_ = on; }
  // Bytes carried from A to B and from B to A so far.
  long carriedAtoB() const { return carried_[0]; }
  long carriedBtoA() const { return carried_[1]; }

private:
  static void *relayMain(void *self);
  void relay();

  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};   // held open so an end never hangs up between users
  int wake_[2] = {-1, -1};    // pipe that ends the relay
  std::string name_[2];
  pthread_t thread_{};
  bool running_ = false;
  std::atomic<bool> cut_{false};
  std::atomic<long> carried_[2] = {0, 0};
};

} // namespace taltest
