// What the stand-ins record of the calls they receive, shared by every module of the process:
// names, numbers and outcomes, never a secret.
#pragma once

#include <string>
#include <vector>

namespace logon {

void recordCall(const std::string &line);
/** The lines recorded so far. */
std::vector<std::string> recordedCalls();
void clearRecordedCalls();

} // namespace logon
