/*
 * Leaves the calling thread as it is, whatever the arguments.
 */
#include "service/signal_mask.h"

namespace tll {

void takeSignalsHere(const std::vector<int>&, bool) {}

}  // namespace tll
