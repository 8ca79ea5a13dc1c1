// Fuzzes command-line splitting and joining. The first byte picks the separator set (the
// default one, or a prefix of the input up to a 0x01 byte); the rest is the command line.
// A split either fails cleanly or gives arguments that fit in the command line; joining them
// in the Bourne shell style and splitting again gives them back when none is empty.
#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/string.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool split(const char *pszCmdLine, const char *pszSeparators, std::vector<std::string> &args)
{
    char **papszArgv = nullptr;
    int cArgs = -1;
    int const rc = RTGetOptArgvFromString(&papszArgv, &cArgs, pszCmdLine, pszSeparators);
    if (RT_FAILURE(rc))
    {
        if (papszArgv || cArgs != -1)
            std::abort();
        return false;
    }
    if (!papszArgv || cArgs < 0 || papszArgv[cArgs])
        std::abort();
    args.assign(papszArgv, papszArgv + cArgs);
    RTGetOptArgvFree(papszArgv);
    return true;
}

std::string join(const std::vector<std::string> &args, uint32_t fFlags)
{
    std::vector<const char *> papsz;
    for (auto const &arg : args)
        papsz.push_back(arg.c_str());
    papsz.push_back(nullptr);
    char *psz = nullptr;
    if (RTGetOptArgvToString(&psz, papsz.data(), fFlags) != VINF_SUCCESS || !psz)
        std::abort();
    std::string text(psz);
    RTStrFree(psz);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    if (cbData == 0)
        return 0;
    std::string const input(reinterpret_cast<const char *>(pbData + 1), cbData - 1);
    std::string separators;
    std::string cmdLine = input;
    bool const fOwnSeparators = pbData[0] & 1;
    if (fOwnSeparators)
    {
        size_t const off = input.find('\x01');
        separators = input.substr(0, off);
        cmdLine = off == std::string::npos ? std::string() : input.substr(off + 1);
    }
    cmdLine = cmdLine.c_str();       // up to an embedded NUL
    separators = separators.c_str();

    std::vector<std::string> args;
    if (!split(cmdLine.c_str(), fOwnSeparators ? separators.c_str() : nullptr, args))
        return 0;
    size_t cchArgs = 0;
    bool fHasEmpty = false;
    for (auto const &arg : args)
    {
        cchArgs += arg.size();
        fHasEmpty |= arg.empty();
    }
    if (cchArgs > cmdLine.size())
        std::abort();

    join(args, RTOPTIONARGV_QUOTE_MS_CRT);
    std::string const bourne = join(args, RTOPTIONARGV_QUOTE_BOURNE_SH);
    if (!fHasEmpty)
    {
        std::vector<std::string> again;
        if (!split(bourne.c_str(), nullptr, again) || again != args)
            std::abort();
    }
    return 0;
}
