// An X server of the test's own: Xvfb on a free display, made the process's DISPLAY (so that
// programs the test starts use it too) for the life of the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class XvfbDisplay
{
public:
    /** One 1024x768 screen. */
    XvfbDisplay();
    /** The server's screens and extensions as options, e.g. "+xinerama" and two "-screen" options. */
    explicit XvfbDisplay(const std::vector<std::string> &screenArgs);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    /** Whether the server runs and answers on DISPLAY. */
    bool ok() const noexcept { return !m_strDisplay.empty(); }
    /** ":<number>". */
    const std::string &display() const noexcept { return m_strDisplay; }

private:
    pid_t m_pid = -1;
    std::string m_strDisplay;
    std::string m_strOldDisplay;
    bool m_fHadDisplay = false;
};
