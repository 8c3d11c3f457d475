// Failed writes of recordings, pictures and archives (a full disk, a file
// size limit, a folder gone). The user sees one message box for a run of
// failures, not one per frame or per file, and the next box only after the
// storage keeper has seen space come back. The log gets every failure that
// comes with a box; the others (a picture each, many a second on a full
// disk) are logged once per run, and the run's count when it ends: when
// space is back, a write succeeds, or no failure came for kRunGapMs.
#pragma once

#include <functional>
#include <string>

namespace qmr {

// Logs logLine. When boxText is not empty and no box was shown since space
// last came back, shows boxText through the notifier. Any thread.
void ReportWriteFailure(const std::string& logLine, const std::string& boxText = std::string());

// A quiet time after which the next failure starts a new run.
constexpr int kWriteFailureRunGapMs = 30000;

// A write worked: a run of failures ends (its count logged). Any thread.
void ReportWriteSuccess();
// Ends a run of failures now (its count logged), e.g. at quit. Any thread.
void EndWriteFailureRun();

// Where the box goes (the main frame posts a message box; tests count).
// An empty function stops boxes. Any thread.
void SetWriteFailureNotifier(std::function<void(const std::string&)> notifier);

// Space is back: the next failure shows a box again, and a run of failures
// ends.
void ResetWriteFailureNotice();

// "No space left on device" and the like for an errno value.
std::string ErrorText(int error);

}  // namespace qmr
