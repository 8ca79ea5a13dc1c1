// Starting and ending the test's X server.
#include "xvfb-display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char **environ;

XvfbDisplay::XvfbDisplay() : XvfbDisplay(std::vector<std::string>{"-screen", "0", "1024x768x24"})
{
}

XvfbDisplay::XvfbDisplay(const std::vector<std::string> &screenArgs)
{
    const char *pszOld = std::getenv("DISPLAY");
    m_fHadDisplay = pszOld != nullptr;
    if (pszOld)
        m_strOldDisplay = pszOld;

    /* The server writes its display number to the pipe once it accepts clients. */
    int aFds[2];
    if (pipe2(aFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    args.insert(args.end(), screenArgs.begin(), screenArgs.end());
    std::vector<char *> apszArgs;
    for (std::string &str : args)
        apszArgs.push_back(str.data());
    apszArgs.push_back(nullptr);
    int const rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, apszArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(aFds[1]);
    if (rc != 0)
    {
        m_pid = -1;
        close(aFds[0]);
        return;
    }

    std::string strNumber;
    pollfd pfd{aFds[0], POLLIN, 0};
    char ch = 0;
    while (poll(&pfd, 1, 20000) == 1 && read(aFds[0], &ch, 1) == 1 && ch != '\n')
        strNumber += ch;
    close(aFds[0]);
    if (ch != '\n' || strNumber.empty())
        return;
    m_strDisplay = ":" + strNumber;
    setenv("DISPLAY", m_strDisplay.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        int iStatus = 0;
        waitpid(m_pid, &iStatus, 0);
    }
    if (m_fHadDisplay)
        setenv("DISPLAY", m_strOldDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
