// The adapter's registry keys: its driver key under the class key, the video key name that
// names this driver's service, and each display's settings key with its desktop position.
#include <quilwddm/QuilWddmMisc.h>

#include <quilwddm/QuilMPDevExt.h>

#include <nt/ex.h>
#include <nt/io.h>
#include <nt/reg.h>

#include <cstdio>
#include <cstring>

namespace {

// Counted in bytes without the terminator, 57 UTF-16 units making 114, because the driver key name
// is written directly behind the prefix and brings its own terminator.
constexpr ULONG kcbDrvKeyPrefix = sizeof(QUILWDDM_REG_DRVKEY_PREFIX) - sizeof(char16_t);
static_assert(kcbDrvKeyPrefix == 114);
// Bytes, not characters: the path arrays divide it by the unit size and hold 512 characters.
constexpr ULONG kcbPathBuffer = 1024;
// The functions returning uint32_t fold each failure into this one value and use 0 for success, so
// their callers cannot tell a missing value from a bad handle.
constexpr uint32_t kErrorInvalidParameter = 87;

// The terminator is not counted, so "abc" gives 6. The scan has no upper limit and needs a
// terminated string.
size_t wcsBytes(PCWSTR pwsz)
{
    size_t cch = 0;
    while (pwsz[cch])
        cch++;
    return cch * sizeof(char16_t);
}

// Nothing is copied: the descriptor points at the caller's characters, which must outlive it. Both
// lengths are 16-bit byte counts, so the string with its terminator has to stay below 64 KB;
// "Service" gives a Length of 14 and a MaximumLength of 16.
void initString(UNICODE_STRING *pStr, PCWSTR pwsz)
{
    size_t const cb = wcsBytes(pwsz);
    pStr->Buffer = const_cast<PWSTR>(pwsz);
    pStr->Length = USHORT(cb);
    pStr->MaximumLength = USHORT(cb + sizeof(char16_t));
}

// With a null hRoot the path must be absolute in the object namespace; otherwise it is resolved
// below the open key hRoot. The caller owns the handle and closes it.
NTSTATUS openKeyRelative(PHANDLE phKey, HANDLE hRoot, PCWSTR pwszPath, ACCESS_MASK fAccess)
{
    UNICODE_STRING Name;
    initString(&Name, pwszPath);
    OBJECT_ATTRIBUTES Attr;
    // A kernel handle is not tied to the process that happens to be current, so it can be used and
    // closed from another process context and is out of reach of user mode.
    InitializeObjectAttributes(&Attr, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, hRoot, nullptr);
    return ZwOpenKey(phKey, fAccess, &Attr);
}

/** True when key\Video has a REG_SZ "Service" of exactly this driver's name. */
bool isOurVideoKey(HANDLE hVideo, PCWSTR pwszSubkey)
{
    char16_t wszPath[300];
    size_t const cb = wcsBytes(pwszSubkey);
    // The suffix takes 14 bytes with its terminator, which leaves 586 of the 600 bytes, or 293
    // characters, for the subkey name. A longer name counts as no match.
    if (cb + sizeof(u"\\Video") > sizeof(wszPath))
        return false;
    memcpy(wszPath, pwszSubkey, cb);
    memcpy(reinterpret_cast<uint8_t *>(wszPath) + cb, u"\\Video", sizeof(u"\\Video"));
    HANDLE hKey = nullptr;
    if (openKeyRelative(&hKey, hVideo, wszPath, KEY_READ) != STATUS_SUCCESS)
        return false;
    // Sized around the expected name. A much longer value makes the query return a status other
    // than success, and one that still fits is turned down by the length comparison below.
    alignas(8) uint8_t abBuf[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(QUILWDDM_REG_SERVICE_NAME)];
    UNICODE_STRING Value;
    initString(&Value, u"Service");
    ULONG cbResult = 0;
    NTSTATUS rc = ZwQueryValueKey(hKey, &Value, KeyValuePartialInformation, abBuf, sizeof(abBuf), &cbResult);
    // Closed before the status is looked at, so the failing path does not leak the handle.
    ZwClose(hKey);
    if (rc != STATUS_SUCCESS)
        return false;
    auto *pInfo = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(abBuf);
    // The length is compared first, with the terminator counted, so a name that merely begins like
    // this driver's does not match. The comparison is by bytes and therefore case-sensitive.
    return pInfo->Type == REG_SZ && pInfo->DataLength == sizeof(QUILWDDM_REG_SERVICE_NAME)
        && !memcmp(pInfo->Data, QUILWDDM_REG_SERVICE_NAME, sizeof(QUILWDDM_REG_SERVICE_NAME));
}

// Any failure becomes STATUS_INVALID_PARAMETER and leaves *pi alone. The DWORD is reinterpreted as
// signed, so a stored 0xFFFFFC00 comes back as -1024, a display left of the origin.
NTSTATUS getRelative(HANDLE hKey, PCWSTR pwszName, int32_t *pi)
{
    uint32_t u = 0;
    NTSTATUS rc = quilWddmRegQueryDword(hKey, pwszName, &u);
    if (rc != STATUS_SUCCESS)
        return STATUS_INVALID_PARAMETER;
    *pi = int32_t(u);
    return STATUS_SUCCESS;
}

} // namespace

// Builds the absolute path of the adapter's driver key as prefix plus the name the I/O manager
// reports. *pcbResult receives the full byte count on success and when the buffer is too small, so
// a caller can ask for the size first; other failures leave it unwritten.
NTSTATUS quilWddmRegQueryDrvKeyName(QuilMpDevExt *pDevExt, ULONG cbBuf, PWCHAR pBuf, PULONG pcbResult) noexcept
{
    ULONG cbName = 0;
    NTSTATUS rc;
    // Three bytes past the prefix is the least that holds more than a bare terminator. Below that
    // nothing is written to pBuf and just the length is asked for.
    if (cbBuf >= kcbDrvKeyPrefix + 3)
    {
        memcpy(pBuf, QUILWDDM_REG_DRVKEY_PREFIX, kcbDrvKeyPrefix);
        rc = IoGetDeviceProperty(pDevExt->pPDO, DevicePropertyDriverKeyName, cbBuf - kcbDrvKeyPrefix,
                                 reinterpret_cast<uint8_t *>(pBuf) + kcbDrvKeyPrefix, &cbName);
    }
    else
        rc = IoGetDeviceProperty(pDevExt->pPDO, DevicePropertyDriverKeyName, 0, nullptr, &cbName);
    if (rc == STATUS_SUCCESS || rc == STATUS_BUFFER_TOO_SMALL)
        *pcbResult = cbName + kcbDrvKeyPrefix;
    // The length query wrote no path, so even a success from it must reach the caller as a short
    // buffer.
    if (rc == STATUS_SUCCESS && cbBuf < kcbDrvKeyPrefix + 3)
        rc = STATUS_BUFFER_TOO_SMALL;
    return rc;
}

NTSTATUS quilWddmRegOpenKey(PHANDLE phKey, PCWSTR pwszPath, ACCESS_MASK fAccess) noexcept
{
    return openKeyRelative(phKey, nullptr, pwszPath, fAccess);
}

// *pu32 is written on success alone; quilWddmRegQueryDwordNull depends on that to keep its zero
// default.
NTSTATUS quilWddmRegQueryDword(HANDLE hKey, PCWSTR pwszName, uint32_t *pu32) noexcept
{
    alignas(8) uint8_t abBuf[48];
    UNICODE_STRING Value;
    initString(&Value, pwszName);
    ULONG cbResult = 0;
    NTSTATUS rc = ZwQueryValueKey(hKey, &Value, KeyValuePartialInformation, abBuf, sizeof(abBuf), &cbResult);
    if (rc != STATUS_SUCCESS)
        return rc;
    auto *pInfo = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(abBuf);
    // A value of another type or size is refused rather than converted, so a number stored as text
    // does not pass.
    if (pInfo->Type != REG_DWORD || pInfo->DataLength != sizeof(uint32_t))
        return STATUS_INVALID_PARAMETER;
    memcpy(pu32, pInfo->Data, sizeof(uint32_t));
    return STATUS_SUCCESS;
}

// Creates the value if the key lacks it and replaces it otherwise, whatever type it had. The key
// must have been opened with write access.
NTSTATUS quilWddmRegSetDword(HANDLE hKey, PCWSTR pwszName, uint32_t u32) noexcept
{
    UNICODE_STRING Value;
    initString(&Value, pwszName);
    return ZwSetValueKey(hKey, &Value, 0, REG_DWORD, &u32, sizeof(u32));
}

// On success the caller owns *phKey and gives it back through quilWddmRegCloseKey. On failure it
// is null, which the query, set and close functions returning uint32_t accept and answer with an
// error.
uint32_t quilWddmRegOpenDrvKey(QuilMpDevExt *pDevExt, PHANDLE phKey) noexcept
{
    *phKey = nullptr;
    char16_t wszPath[kcbPathBuffer / sizeof(char16_t)];
    ULONG cb = 0;
    if (quilWddmRegQueryDrvKeyName(pDevExt, sizeof(wszPath), wszPath, &cb) != STATUS_SUCCESS)
        return kErrorInvalidParameter;
    if (quilWddmRegOpenKey(phKey, wszPath, KEY_READ | KEY_WRITE) != STATUS_SUCCESS)
    {
        *phKey = nullptr;
        return kErrorInvalidParameter;
    }
    return 0;
}

uint32_t quilWddmRegCloseKey(HANDLE hKey) noexcept
{
    if (!hKey || ZwClose(hKey) != STATUS_SUCCESS)
        return kErrorInvalidParameter;
    return 0;
}

// The result is zeroed first, so a caller that ignores the return value reads 0 for a null key, a
// missing value or one of the wrong type.
uint32_t quilWddmRegQueryDwordNull(HANDLE hKey, PCWSTR pwszName, uint32_t *pu32) noexcept
{
    *pu32 = 0;
    if (!hKey || quilWddmRegQueryDword(hKey, pwszName, pu32) != STATUS_SUCCESS)
        return kErrorInvalidParameter;
    return 0;
}

uint32_t quilWddmRegSetDwordNull(HANDLE hKey, PCWSTR pwszName, uint32_t u32) noexcept
{
    if (!hKey || quilWddmRegSetDword(hKey, pwszName, u32) != STATUS_SUCCESS)
        return kErrorInvalidParameter;
    return 0;
}

// Walks the subkeys of the video key and takes the first whose Video subkey names this driver's
// service. If none does, the status that ended the enumeration is returned, so a caller sees a
// failure and not an empty name.
NTSTATUS quilWddmRegFindVideoKeyName(ULONG cbBuf, PWCHAR pBuf, PULONG pcbResult) noexcept
{
    HANDLE hVideo = nullptr;
    NTSTATUS rc = quilWddmRegOpenKey(&hVideo, QUILWDDM_REG_VIDEO_KEY, KEY_READ);
    if (rc != STATUS_SUCCESS)
        return rc;
    alignas(8) uint8_t abInfo[536];
    for (ULONG i = 0;; i++)
    {
        ULONG cbInfo = 0;
        rc = ZwEnumerateKey(hVideo, i, KeyBasicInformation, abInfo, sizeof(abInfo), &cbInfo);
        if (rc != STATUS_SUCCESS)
            break;
        auto *pInfo = reinterpret_cast<KEY_BASIC_INFORMATION *>(abInfo);
        ULONG const cbName = pInfo->NameLength;
        // The enumerated name carries no terminator, so room for one is checked before it is
        // added. With the name at offset 16, up to 518 bytes pass; a longer name is skipped and
        // the search goes on.
        if (cbName + offsetof(KEY_BASIC_INFORMATION, Name) + sizeof(char16_t) > sizeof(abInfo))
            continue;
        pInfo->Name[cbName / sizeof(char16_t)] = 0;
        if (!isOurVideoKey(hVideo, pInfo->Name))
            continue;
        *pcbResult = cbName + sizeof(char16_t);
        // The needed size has already been stored, terminator included, so a caller with a short
        // buffer knows how much to bring.
        if (cbBuf < cbName + sizeof(char16_t))
            rc = STATUS_BUFFER_TOO_SMALL;
        else
            memcpy(pBuf, pInfo->Name, cbName + sizeof(char16_t));
        break;
    }
    ZwClose(hVideo);
    return rc;
}

// The first successful search is kept in the device extension and later calls return the same
// buffer, which callers must not free. A failed search is not remembered, so the next call tries
// again.
PCWSTR quilWddmRegGetVideoKeyName(QuilMpDevExt *pDevExt) noexcept
{
    if (pDevExt->VideoKeyName.Buffer)
        return pDevExt->VideoKeyName.Buffer;
    auto *pBuf = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, kcbPathBuffer, QUILWDDM_POOL_TAG));
    if (!pBuf)
        return nullptr;
    ULONG cb = 0;
    if (quilWddmRegFindVideoKeyName(kcbPathBuffer, pBuf, &cb) != STATUS_SUCCESS)
    {
        ExFreePoolWithTag(pBuf, QUILWDDM_POOL_TAG);
        return nullptr;
    }
    pDevExt->VideoKeyName.Buffer = pBuf;
    // cb counts the terminator and Length must not: a 38-character GUID name gives cb 78 and
    // Length 76.
    pDevExt->VideoKeyName.Length = USHORT(cb - sizeof(char16_t));
    pDevExt->VideoKeyName.MaximumLength = USHORT(kcbPathBuffer);
    return pBuf;
}

// Joins prefix, video key name and a four-digit display number, so display 1 ends in \0001.
// *pcbResult is set before the buffer is checked, but stays unwritten when no video key name is
// found.
NTSTATUS quilWddmRegDisplaySettingsPath(QuilMpDevExt *pDevExt, uint32_t iDisplay, ULONG cbBuf, PWCHAR pBuf,
                                        PULONG pcbResult) noexcept
{
    PCWSTR pwszName = quilWddmRegGetVideoKeyName(pDevExt);
    if (!pwszName)
        return STATUS_UNSUCCESSFUL;
    bool const fVista = pDevExt->enmVersionClass == QUILWDDM_VERSION_CLASS_VISTA;
    PCWSTR pwszPrefix = fVista ? QUILWDDM_REG_DISPLAYSETTINGS_PREFIX_VISTA : QUILWDDM_REG_DISPLAYSETTINGS_PREFIX;
    size_t const cbPrefix = fVista ? sizeof(QUILWDDM_REG_DISPLAYSETTINGS_PREFIX_VISTA) : sizeof(QUILWDDM_REG_DISPLAYSETTINGS_PREFIX);
    size_t const cbName = wcsBytes(pwszName);
    // The prefix size already includes one terminator, so the extra 10 bytes are just the
    // backslash and four digits.
    size_t const cbNeeded = cbPrefix + cbName + 10;
    *pcbResult = ULONG(cbNeeded);
    if (cbBuf < cbNeeded)
        return STATUS_BUFFER_TOO_SMALL;
    auto *pb = reinterpret_cast<uint8_t *>(pBuf);
    memcpy(pb, pwszPrefix, cbPrefix - sizeof(char16_t));
    pb += cbPrefix - sizeof(char16_t);
    memcpy(pb, pwszName, cbName);
    pb += cbName;
    char szTail[16];
    // The remainder keeps the number at four digits, which the size above relies on; 10001 would
    // wrap to \0001.
    snprintf(szTail, sizeof(szTail), "\\%04d", int(iDisplay % 10000));
    // Widens the ASCII tail one unit at a time and stops after copying its zero, which terminates
    // the whole path.
    for (size_t i = 0;; i++)
    {
        char16_t const wc = char16_t(szTail[i]);
        memcpy(pb, &wc, sizeof(wc));
        pb += sizeof(wc);
        if (!wc)
            break;
    }
    return STATUS_SUCCESS;
}

// Opened for reading only. The caller closes the handle on success and finds null on failure.
NTSTATUS quilWddmRegOpenDisplaySettings(QuilMpDevExt *pDevExt, uint32_t iDisplay, PHANDLE phKey) noexcept
{
    *phKey = nullptr;
    char16_t wszPath[kcbPathBuffer / sizeof(char16_t)];
    ULONG cb = 0;
    NTSTATUS rc = quilWddmRegDisplaySettingsPath(pDevExt, iDisplay, sizeof(wszPath), wszPath, &cb);
    if (rc == STATUS_SUCCESS)
        rc = quilWddmRegOpenKey(phKey, wszPath, KEY_READ);
    if (rc != STATUS_SUCCESS)
        *phKey = nullptr;
    return rc;
}

NTSTATUS quilWddmRegGetRelativeX(HANDLE hKey, int32_t *px) noexcept
{
    return getRelative(hKey, u"Attach.RelativeX", px);
}

NTSTATUS quilWddmRegGetRelativeY(HANDLE hKey, int32_t *py) noexcept
{
    return getRelative(hKey, u"Attach.RelativeY", py);
}

// Both coordinates are read into locals and handed over together, so a display with just one of
// the two values keeps the caller's old position. sourceFor relies on this when it ignores the
// status.
NTSTATUS quilWddmRegGetDisplayPosition(QuilMpDevExt *pDevExt, uint32_t iDisplay, int32_t *px, int32_t *py) noexcept
{
    HANDLE hKey = nullptr;
    NTSTATUS rc = quilWddmRegOpenDisplaySettings(pDevExt, iDisplay, &hKey);
    if (rc != STATUS_SUCCESS)
        return rc;
    int32_t x = 0, y = 0;
    rc = quilWddmRegGetRelativeX(hKey, &x);
    if (rc == STATUS_SUCCESS)
        rc = quilWddmRegGetRelativeY(hKey, &y);
    ZwClose(hKey);
    if (rc == STATUS_SUCCESS)
    {
        *px = x;
        *py = y;
    }
    return rc;
}
