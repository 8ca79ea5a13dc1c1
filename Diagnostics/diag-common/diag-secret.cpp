// Reading a secret from standard input without echo.
#include "diag-secret.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool diagSecretFromArg(const char *pszArg, const char *pszPrompt, std::string &strSecret)
{
    diagSecretWipe(strSecret);
    if (std::strcmp(pszArg, "-") != 0)
    {
        strSecret = pszArg;
        return true;
    }

    bool const fTerminal = isatty(STDIN_FILENO) != 0;
    termios Saved{};
    bool fEchoOff = false;
    if (fTerminal && tcgetattr(STDIN_FILENO, &Saved) == 0)
    {
        termios NoEcho = Saved;
        NoEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        fEchoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &NoEcho) == 0;
    }
    if (fTerminal)
    {
        std::fputs(pszPrompt, stderr);
        std::fflush(stderr);
    }

    // Byte by byte, so that nothing of the secret stays in a stream buffer; the reserve keeps
    // ordinary lengths from leaving copies behind in freed memory.
    strSecret.reserve(512);
    bool fGotAny = false;
    for (;;)
    {
        char ch;
        ssize_t const cb = read(STDIN_FILENO, &ch, 1);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            break;
        fGotAny = true;
        if (ch == '\n')
            break;
        strSecret.push_back(ch);
    }
    if (!strSecret.empty() && strSecret.back() == '\r')
        strSecret.pop_back();

    if (fEchoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
    if (fTerminal)
        std::fputc('\n', stderr);
    return fGotAny;
}

void diagSecretWipe(std::string &strSecret) noexcept
{
    if (!strSecret.empty())
        explicit_bzero(strSecret.data(), strSecret.size());
    strSecret.clear();
}
