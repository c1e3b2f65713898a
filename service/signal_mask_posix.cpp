/*
 * Changes the mask of the calling thread alone: the listed signals are unblocked or blocked, all
 * others stay as they were.
 */
#include <pthread.h>
#include <signal.h>

#include "service/signal_mask.h"

namespace tll {

void takeSignalsHere(const std::vector<int>& signals, bool take) {
  if (signals.empty()) return;
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  pthread_sigmask(take ? SIG_UNBLOCK : SIG_BLOCK, &set, nullptr);
}

}  // namespace tll
