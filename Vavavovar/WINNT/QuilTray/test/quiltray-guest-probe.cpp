// A guest program for the tests of a guest machine that a monitor runs: what the tray's
// components do that a test cannot make the tray do in a guest without a desktop of windows.
//
//   quiltray-guest-probe region <left>,<top>,<right>,<bottom>...
//       the seamless component's visible-region escape of the union of the rectangles, through
//       the display interface on the older driver model; prints the interface's result
//   quiltray-guest-probe credentials
//       the logon components' credential poll: whether credentials wait, the user and domain
//       taken (the password only as "password <n> bytes", and whether it is the one in
//       QUIL_PROBE_PASSWORD), and whether any wait after the take
#include "QuilDispIf.h"
#include "quiltray-join-region.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int probeRegion(int argc, char **argv)
{
    std::vector<std::array<int32_t, 4>> rects;
    for (int i = 0; i < argc; i++)
    {
        std::array<int32_t, 4> r{};
        if (std::sscanf(argv[i], "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) != 4)
            return 2;
        rects.push_back(r);
    }
    std::vector<uint8_t> const record = QuilTrayJoinRegionRecord(rects);
    QuilDispIf dispIf;
    QuilDispIfInit(&dispIf, 6);
    uint32_t const uResult = QuilDispIfEscape(&dispIf, reinterpret_cast<const QuilDispIfEscapeHead *>(record.data()),
                                              uint32_t(record.size() - sizeof(QuilDispIfEscapeHead)));
    std::printf("escape %u\n", uResult);
    return uResult == 0 ? 0 : 1;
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
    if (argc >= 3 && std::strcmp(argv[1], "region") == 0)
        return probeRegion(argc - 2, argv + 2);
    if (argc == 2 && std::strcmp(argv[1], "credentials") == 0)
        return probeCredentials();
    std::fprintf(stderr, "usage: quiltray-guest-probe region <l>,<t>,<r>,<b>... | credentials\n");
    return 2;
}
