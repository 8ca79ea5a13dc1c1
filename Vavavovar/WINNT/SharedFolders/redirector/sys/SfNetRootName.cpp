// How the redirector splits UNC names.
#include "SfNetRootName.h"

namespace {

constexpr uint8_t kbSfNetRootDisk = 0;
constexpr uint8_t kbSfNetRootWild = 4;
constexpr uint32_t kuSfDeviceDisk = 0x7;

} // namespace

// Works in characters and only sets pointers into path, so both parts live as long as its buffer.
// "\QUILSVR\share\dir" with cbServer 16 starts at index 8, stops at the backslash at index 14 and
// gives "\share" and "\dir".
void SfExtractNetRootName(SfNameSpan path, uint32_t cbServer, SfNameSpan *pNetRoot, SfNameSpan *pRest) noexcept
{
    uint32_t const cwcPath = path.cb / sizeof(char16_t);
    uint32_t iStart = cbServer / sizeof(char16_t);
    // A server name longer than the path leaves both parts empty instead of pointing behind the
    // path.
    if (iStart > cwcPath)
        iStart = cwcPath;
    uint32_t iEnd = iStart;
    while (iEnd < cwcPath && (iEnd == iStart || path.pwc[iEnd] != u'\\'))
        iEnd++;
    *pNetRoot = SfNameSpan{path.pwc + iStart, (iEnd - iStart) * uint32_t(sizeof(char16_t))};
    if (pRest)
        *pRest = SfNameSpan{path.pwc + iEnd, (cwcPath - iEnd) * uint32_t(sizeof(char16_t))};
}

bool SfShareNameOf(SfNameSpan netRoot, uint32_t cbServer, SfNameSpan *pShare) noexcept
{
    if (netRoot.cb <= cbServer)
        return false;
    uint32_t const cbSkip = cbServer + uint32_t(sizeof(char16_t));   // the server and its "\"
    // A bare backslash behind the server gives an empty share, and the result is still true.
    uint32_t const cbShare = netRoot.cb > cbSkip ? netRoot.cb - cbSkip : 0;
    *pShare = SfNameSpan{netRoot.pwc + cbSkip / sizeof(char16_t), cbShare};
    return true;
}

SfNetRootTypes SfDeviceTypeOf(uint8_t bNetRootType) noexcept
{
    switch (bNetRootType)
    {
        case kbSfNetRootDisk: return {kbSfNetRootDisk, kuSfDeviceDisk};
        case 1: return {1, 0x11};    // pipe: named pipe
        case 2: return {2, 0x1B};    // comm: serial port
        case 3: return {3, 0x18};    // print: printer
        case kbSfNetRootWild: return {kbSfNetRootDisk, kuSfDeviceDisk};
        case 5: return {5, 0xC};     // mail slot
        // Other values keep their type and get device type 0.
        default: return {bNetRootType, 0};
    }
}
