// The API server's release log.
#pragma once

#include <cstdint>
#include <string>

/**
 * Opens the release log at strLogFile (an empty path opens it without a file), makes it the
 * process's release logger and flushes it. A failure is printed as "failed to open release
 * log (%s, %Rrc)" and the process goes on without one; returns the status.
 */
int openServerReleaseLog(const std::string &strLogFile, uint32_t cHistory, uint64_t cbHistoryFileMax,
                         uint32_t cSecsHistoryTimeSlot) noexcept;

/** Ends the release log: writes its end line and closes it. */
void closeServerReleaseLog() noexcept;
