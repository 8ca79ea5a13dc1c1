// A guest library that talks to no driver: each operation prints what it was called with and
// answers with fixed data, so the control tool's parsing and output run anywhere.
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/stream.h>
#include <rt/types.h>

#include <cstdint>

namespace {

/** Not in the lowest 4 KiB and in the lower half of the address space. */
bool isValidPtr(const void *pv)
{
    // With 8-byte pointers the shift is 63, so the accepted range runs from 0x1000 to 2^63 - 1,
    // and null falls below it. Only the number is examined: a pass does not prove that the memory
    // is mapped or writable.
    uintptr_t const u = reinterpret_cast<uintptr_t>(pv);
    return u >= 0x1000 && u < (uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1));
}

// Treats an output as optional: a pointer that fails the check is skipped without an error. T is
// deduced from both arguments, which must therefore agree exactly, hence the casts at the calls.
template <typename T>
void setIfValid(T *p, T value)
{
    if (isValidPtr(p))
        *p = value;
}

// Writable arrays, because read and wait hand them out as plain char pointers. They are static and
// shared by all calls, so a caller must not free them, and a change made through one pointer shows
// in later answers.
char g_szName[] = "Name";
char g_szValue[] = "Value";
char g_szFlags[] = "TRANSIENT";
constexpr uint64_t kTimestamp = 12345;
constexpr uint32_t kcbNeeded = 256;

} // namespace

/** The enumeration handle the stub hands out; it holds nothing. */
struct QuglGuestPropEnumHandle
{
};

namespace {
// Only its address matters, as a handle value that passes isValidPtr.
QuglGuestPropEnumHandle g_EnumHandle;
}

int QuglR3Init() noexcept
{
    RTPrintf("Initialising guest library...\n");
    return VINF_SUCCESS;
}

void QuglR3Term() noexcept {}

int QuglR3GuestPropConnect(uint32_t *pidClient) noexcept
{
    // Printed before the pointer is checked, so a rejected call leaves a trace too.
    RTPrintf("Connect to guest property service...\n");
    if (!isValidPtr(pidClient))
        return VERR_INVALID_POINTER;
    *pidClient = 1;
    return VINF_SUCCESS;
}

int QuglR3GuestPropDisconnect(uint32_t idClient) noexcept
{
    // The id is not compared with the 1 that connecting hands out.
    RTPrintf("Disconnect client %d from guest property service...\n", idClient);
    return VINF_SUCCESS;
}

int QuglR3GuestPropWrite(uint32_t idClient, const char *pszName, const char *pszValue, const char *pszFlags) noexcept
{
    // Nothing is stored, so a later read still answers with the fixed value.
    RTPrintf("Called SET_PROP, client %d, name %s, value %s, flags %s...\n", idClient, pszName, pszValue, pszFlags);
    return VINF_SUCCESS;
}

int QuglR3GuestPropWriteValue(uint32_t idClient, const char *pszName, const char *pszValue) noexcept
{
    RTPrintf("Called SET_PROP_VALUE, client %d, name %s, value %s...\n", idClient, pszName, pszValue);
    return VINF_SUCCESS;
}

int QuglR3GuestPropRead(uint32_t idClient, const char *pszName, void *, uint32_t, char **ppszValue,
                        uint64_t *pu64Timestamp, char **ppszFlags, uint32_t *pcbBufActual) noexcept
{
    // The caller's buffer and its size are ignored: the returned strings point at the static
    // arrays, not into that buffer.
    RTPrintf("Called GET_PROP, client %d, name %s...\n", idClient, pszName);
    setIfValid(ppszValue, static_cast<char *>(g_szValue));
    setIfValid(pu64Timestamp, kTimestamp);
    setIfValid(ppszFlags, static_cast<char *>(g_szFlags));
    setIfValid(pcbBufActual, kcbNeeded);
    return VINF_SUCCESS;
}

int QuglR3GuestPropEnum(uint32_t idClient, const char *const *, uint32_t, QuglGuestPropEnumHandle **ppHandle,
                        const char **ppszName, const char **ppszValue, uint64_t *pu64Timestamp,
                        const char **ppszFlags) noexcept
{
    // Delivers the handle and the first entry together. The handle is required, the other outputs
    // are optional, and the patterns are ignored.
    RTPrintf("Called ENUM_PROPS, client %d...\n", idClient);
    if (!isValidPtr(ppHandle))
        return VERR_INVALID_POINTER;
    *ppHandle = &g_EnumHandle;
    setIfValid(ppszName, static_cast<const char *>(g_szName));
    setIfValid(ppszValue, static_cast<const char *>(g_szValue));
    setIfValid(pu64Timestamp, kTimestamp);
    setIfValid(ppszFlags, static_cast<const char *>(g_szFlags));
    return VINF_SUCCESS;
}

int QuglR3GuestPropEnumNext(QuglGuestPropEnumHandle *, const char **ppszName, const char **ppszValue,
                            uint64_t *pu64Timestamp, const char **ppszFlags) noexcept
{
    // Answers with null strings and a zero timestamp, so an enumeration has just the one entry its
    // start returned. One usable string output is enough; passing only a timestamp pointer gives
    // VERR_INVALID_POINTER.
    RTPrintf("Called enumerate next...\n");
    if (!isValidPtr(ppszName) && !isValidPtr(ppszValue) && !isValidPtr(ppszFlags))
        return VERR_INVALID_POINTER;
    setIfValid(ppszName, static_cast<const char *>(nullptr));
    setIfValid(ppszValue, static_cast<const char *>(nullptr));
    setIfValid(pu64Timestamp, uint64_t(0));
    setIfValid(ppszFlags, static_cast<const char *>(nullptr));
    return VINF_SUCCESS;
}

void QuglR3GuestPropEnumFree(QuglGuestPropEnumHandle *) noexcept
{
    RTPrintf("Called enumerate free...\n");
}

int QuglR3GuestPropWait(uint32_t idClient, const char *pszPatterns, void *, uint32_t, uint64_t u64Timestamp,
                        uint32_t cMillies, char **ppszName, char **ppszValue, uint64_t *pu64Timestamp,
                        char **ppszFlags, uint32_t *pcbBufActual) noexcept
{
    // The indefinite timeout is printed by name instead of as a number. No waiting happens in
    // either case: the fixed notification is returned at once.
    if (cMillies == RT_INDEFINITE_WAIT)
        RTPrintf("Called GET_NOTIFICATION, client %d, patterns %s, timestamp %llu,\n    timeout RT_INDEFINITE_WAIT...\n",
                 idClient, pszPatterns, static_cast<unsigned long long>(u64Timestamp));
    else
        RTPrintf("Called GET_NOTIFICATION, client %d, patterns %s, timestamp %llu,\n    timeout %u...\n", idClient,
                 pszPatterns, static_cast<unsigned long long>(u64Timestamp), cMillies);
    setIfValid(ppszName, static_cast<char *>(g_szName));
    setIfValid(ppszValue, static_cast<char *>(g_szValue));
    setIfValid(pu64Timestamp, kTimestamp);
    setIfValid(ppszFlags, static_cast<char *>(g_szFlags));
    setIfValid(pcbBufActual, kcbNeeded);
    return VINF_SUCCESS;
}
