// A guest program for the tests of a guest machine that a monitor runs: a program's window the
// tray sees on the machine's desktop, and what the logon components do.
//
//   quiltray-guest-probe window <title> <left>,<top>,<right>,<bottom>
//       a program's visible top-level window of that title and place; prints "shown" once it
//       is, and keeps it until SIGTERM
//   quiltray-guest-probe credentials
//       the logon components' credential poll: whether credentials wait, the user and domain
//       taken (the password only as "password <n> bytes", and whether it is the one in
//       QUIL_PROBE_PASSWORD), and whether any wait after the take
#include <guestgl/winuser.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace {

intptr_t probeWindowProc(HWND, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

int probeWindow(const char *pszTitle, const char *pszRect)
{
    int32_t r[4] = {};
    if (std::sscanf(pszRect, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) != 4 || r[2] <= r[0] || r[3] <= r[1])
        return 2;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = probeWindowProc;
    wc.lpszClassName = "QuilTrayProbeWindow";
    if (!RegisterClassA(&wc))
        return 1;
    HWND const hWnd = CreateWindowExA(0, wc.lpszClassName, pszTitle, WS_POPUPWINDOW | WS_VISIBLE, r[0], r[1],
                                      r[2] - r[0], r[3] - r[1], nullptr, nullptr, nullptr, nullptr);
    if (!hWnd)
        return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    int iSig = 0;
    sigwait(&set, &iSig);
    DestroyWindow(hWnd);
    return 0;
}

int probeCredentials()
{
    if (RT_FAILURE(QuglR3Init()))
        return 1;
    int rc = QuglR3CredentialsQueryAvailability();
    std::printf("waiting %s\n", RT_SUCCESS(rc) ? "yes" : "no");
    if (RT_SUCCESS(rc))
    {
        char *pszUser = nullptr, *pszPassword = nullptr, *pszDomain = nullptr;
        rc = QuglR3CredentialsRetrieve(&pszUser, &pszPassword, &pszDomain);
        if (RT_SUCCESS(rc))
        {
            const char *pszExpected = std::getenv("QUIL_PROBE_PASSWORD");
            std::printf("user %s domain %s password %zu bytes, %s\n", pszUser, pszDomain, std::strlen(pszPassword),
                        pszExpected && std::strcmp(pszExpected, pszPassword) == 0 ? "as given" : "another");
            QuglR3CredentialsDestroy(pszUser, pszPassword, pszDomain, 3);
        }
        else
            std::printf("take failed %d\n", rc);
        std::printf("waiting after %s\n", RT_SUCCESS(QuglR3CredentialsQueryAvailability()) ? "yes" : "no");
    }
    QuglR3Term();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "window") == 0)
        return probeWindow(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "credentials") == 0)
        return probeCredentials();
    std::fprintf(stderr, "usage: quiltray-guest-probe window <title> <l>,<t>,<r>,<b> | credentials\n");
    return 2;
}
