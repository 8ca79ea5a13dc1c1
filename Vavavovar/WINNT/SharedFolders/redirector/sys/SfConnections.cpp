// Drive-letter connections and the host's shares, as the redirector's control requests see them.
#include "SfConnections.h"

#include "SfConvert.h"
#include "SfDeviceExtension.h"

#include <qugl/QuglSf.h>

#include <nt/status.h>

#include <rt/err.h>

#include <cstring>

namespace {

/** The index of the drive letter a connection name carries before its first ':', or -1 when it
 *  carries none (no ':', ':' first, or not an upper-case letter before it). *pcwcColon: where
 *  the ':' is. */
int sfConnectionLetter(const char16_t *pwcName, uint32_t cbName, uint32_t *pcwcColon) noexcept
{
    uint32_t const cwcName = cbName / sizeof(char16_t);
    for (uint32_t i = 0; i < cwcName; i++)
    {
        if (pwcName[i] != u':')
            continue;
        if (i == 0 || pwcName[i - 1] < u'A' || pwcName[i - 1] > u'Z')
            return -1;
        *pcwcColon = i;
        return pwcName[i - 1] - u'A';
    }
    return -1;
}

void sfFreeRemoteName(SfDeviceExtension *pExt, unsigned iLetter) noexcept
{
    if (pExt->apRemoteNames[iLetter])
        SfFree(pExt->apRemoteNames[iLetter]);
    pExt->apRemoteNames[iLetter] = nullptr;
}

/** Holds the connections' fast mutex for a scope. */
class SfConnectionsLock
{
public:
    explicit SfConnectionsLock(SfDeviceExtension *pExt) noexcept : m_pExt(pExt)
    {
        ExAcquireFastMutex(&m_pExt->mtxConnections);
    }
    ~SfConnectionsLock() { ExReleaseFastMutex(&m_pExt->mtxConnections); }
    SfConnectionsLock(const SfConnectionsLock &) = delete;
    SfConnectionsLock &operator=(const SfConnectionsLock &) = delete;

private:
    SfDeviceExtension *m_pExt;
};

} // namespace

void SfConnectionsInit(SfDeviceExtension *pExt) noexcept
{
    std::memset(pExt->afConnected, 0, sizeof(pExt->afConnected));
    std::memset(pExt->apRemoteNames, 0, sizeof(pExt->apRemoteNames));
    ExInitializeFastMutex(&pExt->mtxConnections);
}

void SfConnectionsTerm(SfDeviceExtension *pExt) noexcept
{
    SfConnectionsLock lock(pExt);
    for (unsigned i = 0; i < kcSfDriveLetters; i++)
    {
        pExt->afConnected[i] = 0;
        sfFreeRemoteName(pExt, i);
    }
}

NTSTATUS SfRecordConnection(SfDeviceExtension *pExt, const char16_t *pwcName, uint32_t cbName) noexcept
{
    uint32_t cwcColon = 0;
    int const iLetter = sfConnectionLetter(pwcName, cbName, &cwcColon);
    if (iLetter < 0)
        return STATUS_SUCCESS;
    // The text after the ':'.
    uint32_t const cbRemote = cbName - cwcColon * uint32_t(sizeof(char16_t)) - uint32_t(sizeof(char16_t));
    auto *pRemote = static_cast<UNICODE_STRING *>(SfAlloc(sizeof(UNICODE_STRING) + cbRemote));
    SfConnectionsLock lock(pExt);
    if (!pRemote)
    {
        // Nothing half-recorded: a letter is connected only with its name.
        pExt->afConnected[iLetter] = 0;
        sfFreeRemoteName(pExt, unsigned(iLetter));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pRemote->Length = USHORT(cbRemote);
    pRemote->MaximumLength = USHORT(cbRemote);
    pRemote->Buffer = reinterpret_cast<PWSTR>(pRemote + 1);
    std::memcpy(pRemote->Buffer, pwcName + cwcColon + 1, cbRemote);
    pExt->afConnected[iLetter] = 1;
    sfFreeRemoteName(pExt, unsigned(iLetter));
    pExt->apRemoteNames[iLetter] = pRemote;
    return STATUS_SUCCESS;
}

void SfForgetConnection(SfDeviceExtension *pExt, const char16_t *pwcName, uint32_t cbName) noexcept
{
    uint32_t cwcColon = 0;
    int const iLetter = sfConnectionLetter(pwcName, cbName, &cwcColon);
    if (iLetter < 0)
        return;
    SfConnectionsLock lock(pExt);
    pExt->afConnected[iLetter] = 0;
    sfFreeRemoteName(pExt, unsigned(iLetter));
}

NTSTATUS SfGetConnection(SfDeviceExtension *pExt, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t cbOut,
                         ULONG_PTR *pcbInfo) noexcept
{
    *pcbInfo = 0;
    if (!pvIn || cbIn < 3)
        return STATUS_BAD_NETWORK_NAME;
    char16_t wcLetter;
    std::memcpy(&wcLetter, pvIn, sizeof(wcLetter));
    int const iLetter = int(wcLetter) - u'A';
    SfConnectionsLock lock(pExt);
    if (iLetter < 0 || iLetter >= int(kcSfDriveLetters))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING const *pRemote = pExt->apRemoteNames[iLetter];
    if (!pRemote)
        return STATUS_BAD_NETWORK_NAME;
    *pcbInfo = pRemote->Length;
    if (!pExt->afConnected[iLetter] || pRemote->Length > cbOut || !pvOut)
        return STATUS_BUFFER_TOO_SMALL;
    std::memset(pvOut, 0, cbOut);
    std::memcpy(pvOut, pRemote->Buffer, pRemote->Length);
    return STATUS_SUCCESS;
}

NTSTATUS SfGetList(SfDeviceExtension *pExt, void *pvOut, uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept
{
    *pcbInfo = 0;
    if (!pvOut || cbOut < kcSfDriveLetters)
        return STATUS_SUCCESS;
    // A snapshot of bytes: taken even while an add or delete holds the mutex.
    bool const fLocked = ExTryToAcquireFastMutex(&pExt->mtxConnections);
    std::memcpy(pvOut, pExt->afConnected, kcSfDriveLetters);
    if (fLocked)
        ExReleaseFastMutex(&pExt->mtxConnections);
    *pcbInfo = kcSfDriveLetters;
    return STATUS_SUCCESS;
}

NTSTATUS SfGetGlobalList(SfDeviceExtension *pExt, void *pvOut, uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept
{
    *pcbInfo = 0;
    if (!pvOut || cbOut < kcSfDriveLetters)
        return STATUS_SUCCESS;
    // From pool rather than the stack: what the host fills must be lockable memory.
    auto *paMappings = static_cast<SfMapping *>(SfAlloc(kcSfDriveLetters * sizeof(SfMapping)));
    if (!paMappings)
        return STATUS_SUCCESS;
    uint32_t cMappings = kcSfDriveLetters;
    if (RT_SUCCESS(QuglR0SfQueryMappings(&pExt->client, paMappings, &cMappings)))
    {
        auto *pbOut = static_cast<uint8_t *>(pvOut);
        std::memset(pbOut, 0, kcSfDriveLetters);
        for (uint32_t i = 0; i < cMappings && i < kcSfDriveLetters; i++)
            pbOut[i] = uint8_t((paMappings[i].root & 0xFF) | 0x80);
        *pcbInfo = kcSfDriveLetters;
    }
    SfFree(paMappings);
    return STATUS_SUCCESS;
}

NTSTATUS SfGetGlobalConnection(SfDeviceExtension *pExt, const void *pvIn, uint32_t cbIn, void *pvOut,
                               uint32_t cbOut, ULONG_PTR *pcbInfo) noexcept
{
    *pcbInfo = 0;
    if (!pvIn || cbIn < 1)
        return STATUS_INVALID_PARAMETER;
    SfRoot const root = *static_cast<const uint8_t *>(pvIn) & 0x7F;
    auto *pString = static_cast<SfString *>(SfAlloc(size_t(cbOut) + 6));
    if (!pString)
        return STATUS_INSUFFICIENT_RESOURCES;
    SfStringInitBuffer(pString, cbOut);
    int rc = QuglR0SfQueryMapName(&pExt->client, root, pString, cbOut + 6);
    if (RT_SUCCESS(rc) && pString->u16Length < cbOut && pvOut)
    {
        std::memcpy(pvOut, pString->Chars(), pString->u16Length);
        *pcbInfo = pString->u16Length;
    }
    SfFree(pString);
    return *pcbInfo ? STATUS_SUCCESS : STATUS_BAD_NETWORK_NAME;
}
