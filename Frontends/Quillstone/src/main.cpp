// Quillstone: reports the runtime's build and answers status lookups.
//
//   Quillstone                 the build configuration and a few well-known statuses
//   Quillstone <status>...     looks up each given status code (decimal or 0x...)
#include <rt/err.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

void printStatus(int rc)
{
    PCRTSTATUSMSG pMsg = RTErrGet(rc);
    std::printf("  %6d  %-28s %s\n", rc, pMsg->pszDefine, pMsg->pszMsgFull);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
    {
        for (int i = 1; i < argc; i++)
        {
            char *pszEnd = nullptr;
            long const lValue = std::strtol(argv[i], &pszEnd, 0);
            if (!*argv[i] || *pszEnd)
            {
                std::fprintf(stderr, "Quillstone: error: '%s' is not a status code\n", argv[i]);
                return 2;
            }
            printStatus(static_cast<int>(lValue));
        }
        return 0;
    }

    std::printf("Quillstone %s\n", QUIL_VERSION);
    std::printf("  runtime built for linux.%s with %s (%s)\n", QUIL_TARGET_ARCH, QUIL_COMPILER, QUIL_BUILD_TYPE);
    std::printf("Status codes:\n");
    for (int rc : { 0, -1, -2, -8, -40, 1100, -35, -12345 })
        printStatus(rc);
    PCRTWINERRMSG pWin = RTErrCOMGet(static_cast<int32_t>(0x80004005));
    std::printf("COM result 0x80004005: %s %s\n", pWin->pszDefine, pWin->pszMsgFull);
    return 0;
}
