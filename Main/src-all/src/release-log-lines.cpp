// The header lines the release logs share: the system, the firmware and the process.
//
// Linux notes:
// - A system or firmware line appears when its query succeeds or only overflows the buffer
//   (its text then cut to 255 characters); a query that fails leaves its line out. Linux has no
//   service packs and answers that query with an empty text, so the "OS Service Pack" line
//   carries nothing after its colon; a machine without firmware tables (a container) has no
//   "DMI" lines.
#include <main/package-type.h>
#include <main/release-log-lines.h>

#include <rt/err.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/system.h>

namespace {

/** The lines of a table of queries of one kind, each with its format. */
template <class Kind, size_t cLines>
com::Utf8Str releaseLogQueryLines(const std::pair<Kind, const char *> (&aLines)[cLines],
                                  int (*pfnQuery)(Kind, char *, size_t) noexcept)
{
    com::Utf8Str strLines;
    for (auto const &[enmKind, pszFormat] : aLines)
    {
        char szInfo[256];
        int const rc = pfnQuery(enmKind, szInfo, sizeof(szInfo));
        if (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW)
            strLines.append(com::Utf8StrFmt(pszFormat, szInfo));
    }
    return strLines;
}

} // namespace

com::Utf8Str releaseLogOsLines()
{
    static const std::pair<RTSYSOSINFO, const char *> s_aLines[] = {
        {RTOSINFO_PRODUCT, "OS Product: %s\n"},
        {RTOSINFO_RELEASE, "OS Release: %s\n"},
        {RTOSINFO_VERSION, "OS Version: %s\n"},
        {RTOSINFO_SERVICE_PACK, "OS Service Pack: %s\n"},
    };
    return releaseLogQueryLines(s_aLines, RTSystemQueryOSInfo);
}

com::Utf8Str releaseLogDmiLines()
{
    static const std::pair<RTSYSDMISTR, const char *> s_aLines[] = {
        {RTSYSDMISTR_PRODUCT_NAME, "DMI Product Name: %s\n"},
        {RTSYSDMISTR_PRODUCT_VERSION, "DMI Product Version: %s\n"},
    };
    return releaseLogQueryLines(s_aLines, RTSystemQueryDmiString);
}

com::Utf8Str releaseLogProcessLines()
{
    char szExecPath[RTPATH_MAX];
    return com::Utf8StrFmt("Executable: %s\nProcess ID: %u\nPackage type: %s (Nox)\n",
                           RTProcGetExecutablePath(szExecPath, sizeof(szExecPath)) ? szExecPath : "unknown",
                           RTProcSelf(), buildPackageType());
}
