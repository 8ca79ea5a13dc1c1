// QuilDrvInst: the console tool the guest software's setup runs for drivers, the network
// provider order, services and list values of the registry.
//
// Linux notes:
// - Messages go to standard output as UTF-8.
#include "QuilDrvInst.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

constexpr unsigned kaDrvInstVersion[4] = {4, 1, 0, 547};

void drvInstUsage()
{
    std::printf("Quillstone Duver Edorazuvi Installation Helper for Windows\n");
    std::printf("Version: %u.%u.%u.%u\n\n", kaDrvInstVersion[0], kaDrvInstVersion[1], kaDrvInstVersion[2],
                kaDrvInstVersion[3]);
    std::printf("Syntax:\n");
    std::printf("\n");
    std::printf("Drivers:\n");
    std::printf("\tQuilDrvInst         driver install <inf-file> [log file]\n");
    std::printf("\tQuilDrvInst         driver uninstall <inf-file> [log file]\n");
    std::printf("\tQuilDrvInst         driver executeinf <inf-file>\n");
    std::printf("\n");
    std::printf("Network Provider:\n");
    std::printf("\tQuilDrvInst         netprovider add <name> [order]\n");
    std::printf("\tQuilDrvInst         netprovider remove <name>\n");
    std::printf("\n");
    std::printf("Registry:\n");
    std::printf("\tQuilDrvInst         registry write <root> <sub key>\n"
                "\t                    <key name> <key type> <value>\n"
                "\t                    [type] [size]\n");
    std::printf("\tQuilDrvInst         registry addmultisz <root> <sub key>\n"
                "\t                    <value> [order]\n");
    std::printf("\tQuilDrvInst         registry delmultisz <root> <sub key>\n"
                "\t                    <key name> <value to remove>\n");
    std::printf("\n");
}

bool is(const char *psz, const char *pszWord)
{
    return !strcasecmp(psz, pszWord);
}

/** A position or number of the command line: digits only. */
bool drvInstNumber(const char *psz, uint32_t *pu)
{
    char *pszEnd = nullptr;
    unsigned long const ul = std::strtoul(psz, &pszEnd, 10);
    if (!*psz || *pszEnd || ul > UINT32_MAX)
        return false;
    *pu = uint32_t(ul);
    return true;
}

int drvInstCommand(int argc, char **argv)
{
    if (argc < 2)
        return -1;
    const char *pszVerb = argv[1];
    if (argc == 2 && is(pszVerb, "--version"))
    {
        std::printf("%u.%u.%u.%u\n", kaDrvInstVersion[0], kaDrvInstVersion[1], kaDrvInstVersion[2], kaDrvInstVersion[3]);
        return QUILDRVINST_EXIT_OK;
    }
    if (argc == 2 && (is(pszVerb, "--help") || is(pszVerb, "/help") || is(pszVerb, "/h") || is(pszVerb, "/?")))
    {
        drvInstUsage();
        return QUILDRVINST_EXIT_OK;
    }
    if (argc < 3)
        return -1;
    const char *pszSub = argv[2];
    if (is(pszVerb, "driver"))
    {
        if ((is(pszSub, "install") || is(pszSub, "uninstall")) && argc >= 4)
            return quilDrvInstDriver(is(pszSub, "install"), argv[3], argc >= 5 ? argv[4] : nullptr);
        if (is(pszSub, "executeinf") && argc == 4)
            return quilDrvInstExecuteInf(argv[3]);
    }
    else if (is(pszVerb, "netprovider"))
    {
        uint32_t uOrder = 0;
        if (is(pszSub, "add") && argc >= 4 && (argc == 4 || drvInstNumber(argv[4], &uOrder)))
            return quilDrvInstNetProviderAdd(argv[3], uOrder);
        if (is(pszSub, "remove") && argc >= 4)
            return quilDrvInstNetProviderRemove(argv[3]);
    }
    else if (is(pszVerb, "service"))
    {
        if (is(pszSub, "create") && argc >= 8 && argc <= 12)
            return quilDrvInstServiceCreate(std::vector<std::string>(argv + 3, argv + argc));
        if (is(pszSub, "delete") && argc == 4)
            return quilDrvInstServiceDelete(argv[3]);
    }
    else if (is(pszVerb, "registry"))
    {
        uint32_t uOrder = 0;
        if (is(pszSub, "addmultisz") && argc == 7 && drvInstNumber(argv[6], &uOrder))
            return quilDrvInstAddMultiSz(argv[3], argv[4], argv[5], uOrder);
        if (is(pszSub, "delmultisz") && argc == 6)
            return quilDrvInstRemoveMultiSz(argv[3], argv[4], argv[5]);
        if (is(pszSub, "write") && argc >= 8)
        {
            // root, sub key, value name, value type, value [, "dword"] [, size]
            bool const fDword = argc >= 9 && is(argv[8], "dword");
            return quilDrvInstRegistryWrite(argv[4], argv[5], argv[7], fDword, argc >= 10 ? argv[9] : nullptr);
        }
    }
    return -1;
}

} // namespace

int quilDrvInstMain(int argc, char **argv)
{
    int const iExit = drvInstCommand(argc, argv);
    if (iExit == -1 || iExit == QUILDRVINST_EXIT_SYNTAX)
    {
        std::printf("No or wrong parameters given! Please consult the help (\"--help\" or \"/?\") for more information.\n");
        return QUILDRVINST_EXIT_SYNTAX;
    }
    return iExit;
}
