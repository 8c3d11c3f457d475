// What a crash left of motion periods: pictures saved during a period that
// never reached its end (the program was killed) lie loose in the picture
// folder. At start they are packed into the period's picture archive and
// delivered as the end of the period would have done.
#pragma once

#include <string>
#include <vector>

namespace qmr {

class AppContext;

// Packs and delivers the loose motion pictures of each camera; the archives
// made (in the picture folder). Logs what it does.
std::vector<std::string> FinishInterruptedPeriods(AppContext& context);

}  // namespace qmr
