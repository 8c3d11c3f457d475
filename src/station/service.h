// The service mode: the station with no display. It opens every camera of
// the camera list, detects, records, runs the schedules, delivers, publishes
// to MQTT and keeps the storage limits, logging to the log file and to
// standard output. SIGTERM and SIGINT end it through the quit stages; SIGHUP
// reads the settings file again.
#pragma once

#include <string>

namespace qmr {

// The folder of the settings file, which holds the instance lock.
std::string SettingsFolder();

// Runs until a stop signal; the process's exit status. The process services
// (ProcessStart) must have run.
int RunService();

}  // namespace qmr
