// The process's record of stand-in calls.
#include <logon/recording.h>

#include <mutex>

namespace {
std::mutex g_recordMutex;
std::vector<std::string> g_calls;
} // namespace

void logon::recordCall(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_calls.push_back(line);
}

std::vector<std::string> logon::recordedCalls()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return g_calls;
}

void logon::clearRecordedCalls()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_calls.clear();
}
