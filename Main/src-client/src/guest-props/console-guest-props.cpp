// Guest properties in the console: reading, writing, deleting and listing the properties of the
// running VM's property service for the API server, the changes the guest makes passed on to
// the server, and the properties flagged for reset removed when the VM resets.
#include <client/console.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <main/auto-caller.h>
#include <main/guest-property-flags.h>
#include <main/status-conversion.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-helpers.h>

#include <glue/bstr.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/utf8.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

/** The read buffer: the value and the flags text, each with its terminator. */
constexpr uint32_t kGpReadBufferSize = 163;
/** The first size of the enumeration buffer, the slack added each round, and the rounds. */
constexpr uint32_t kGpEnumStartSize = 4096;
constexpr uint32_t kGpEnumSlack = 1024;
constexpr unsigned kGpEnumRounds = 10;

/** A text parameter: the UTF-8 text with its terminator. */
HGCMServiceParameter gpTextParm(const com::Utf8Str &str)
{
    HGCMServiceParameter parm{};
    hgsvc::setPtr(parm, const_cast<char *>(str.c_str()), static_cast<uint32_t>(str.length() + 1));
    return parm;
}

/**
 * The frame of the property calls: a caller on the console and a VM user (which keeps the
 * integration device's glue in place) for the duration of fnCall.
 */
template <class Fn>
HRESULT gpServiceFrame(Console *pConsole, Fn fnCall)
{
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoVMUser autoVMUser(pConsole);
    if (!autoVMUser.isOk())
        return autoVMUser.rc();
    return fnCall();
}

/** A pointer the caller may have passed wrongly: null, near null or beyond user space. */
bool gpInvalidPointer(const void *pv)
{
    auto const u = reinterpret_cast<uintptr_t>(pv);
    return u < 4096 || u > UINT64_C(0x7FFFFFFFFFFF);
}

/** The string at *poff in the first cb bytes of pch, advancing past its terminator; false when
 *  it is not terminated within them. */
bool gpNextString(const char *pch, size_t cb, size_t *poff, std::string_view *pstr)
{
    if (*poff >= cb)
        return false;
    size_t const cchMax = cb - *poff;
    size_t const cch = strnlen(pch + *poff, cchMax);
    if (cch == cchMax)
        return false;
    *pstr = std::string_view(pch + *poff, cch);
    *poff += cch + 1;
    return true;
}

/** The first name in a flags text that is no flag ("NOSUCHFLAG" of "TRANSIENT, NOSUCHFLAG"); the
 *  whole text when each name alone is one. */
std::string gpUnknownFlag(const com::Utf8Str &strFlags)
{
    std::string_view const all(strFlags.c_str(), strFlags.length());
    for (size_t off = 0; off <= all.size();)
    {
        size_t const offComma = std::min(all.find(',', off), all.size());
        std::string strName(all.substr(off, offComma - off));
        uint32_t fFlags = 0;
        if (RT_FAILURE(guestProp::validateFlags(strName.c_str(), &fFlags)))
        {
            // The name without the blanks around it.
            size_t const offFirst = strName.find_first_not_of(" \t");
            if (offFirst == std::string::npos)
                return strName;
            return strName.substr(offFirst, strName.find_last_not_of(" \t") + 1 - offFirst);
        }
        off = offComma + 1;
    }
    return std::string(all);
}

} // namespace

HRESULT Console::getGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags)
{
    if (gpInvalidPointer(aName))
        return E_INVALIDARG;
    if (gpInvalidPointer(aValue) || (aTimestamp && gpInvalidPointer(aTimestamp))
        || (aFlags && gpInvalidPointer(aFlags)))
        return E_POINTER;
    return gpServiceFrame(this, [&] { return getGuestPropertyInner(aName, aValue, aTimestamp, aFlags); });
}

HRESULT Console::getGuestPropertyInner(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags)
{
    VMMDev *pVMMDev = mpVMMDev.get();
    if (!pVMMDev)
        return E_FAIL;
    com::Utf8Str const strName(aName);
    // A long value does not fit the first buffer: each round takes the size the service reported
    // (the value may grow meanwhile while the guest writes it).
    std::vector<char> aBuffer;
    uint32_t cbBuffer = kGpReadBufferSize;
    HGCMServiceParameter aParms[4]{};
    int vrc = VERR_BUFFER_OVERFLOW;
    for (unsigned iRound = 0; iRound < kGpEnumRounds && vrc == VERR_BUFFER_OVERFLOW; iRound++)
    {
        try
        {
            aBuffer.assign(cbBuffer, '\0');
        }
        catch (std::bad_alloc &)
        {
            return E_OUTOFMEMORY;
        }
        aParms[0] = gpTextParm(strName);
        hgsvc::setPtr(aParms[1], aBuffer.data(), cbBuffer);
        aParms[2] = aParms[3] = HGCMServiceParameter{};
        vrc = pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, aParms);
        if (vrc == VERR_BUFFER_OVERFLOW)
        {
            if (aParms[3].type != QUIL_HGCM_SVC_PARM_32BIT || aParms[3].u.uint32 <= cbBuffer)
                break;
            cbBuffer = aParms[3].u.uint32 + kGpEnumSlack;
        }
    }
    char const *achBuffer = aBuffer.data();
    size_t const cbRead = aBuffer.size();
    if (vrc == VERR_BUFFER_OVERFLOW)
    {
        quilcLogRelAssertSuccess(VERR_BUFFER_OVERFLOW, "vrc != VERR_BUFFER_OVERFLOW", __FILE__, __LINE__,
                                 "Console::getGuestProperty");
        return setError(E_UNEXPECTED, "The service call failed with the error %Rrc", vrc);
    }
    if (vrc == VERR_NOT_FOUND)
        return S_OK; // no such property: the outputs stay as they are
    if (RT_FAILURE(vrc))
        return setError(E_UNEXPECTED, "The service call failed with the error %Rrc", vrc);

    if (aParms[2].type != QUIL_HGCM_SVC_PARM_64BIT)
        quilcLogRelAssertSuccess(VERR_INVALID_PARAMETER, "aParms[2].type == QUIL_HGCM_SVC_PARM_64BIT", __FILE__,
                                 __LINE__, "Console::getGuestProperty");
    // The buffer is read only within itself, whatever the service wrote.
    size_t off = 0;
    std::string_view strValue, strFlags;
    gpNextString(achBuffer, cbRead, &off, &strValue);
    gpNextString(achBuffer, cbRead, &off, &strFlags);
    try
    {
        com::Bstr(com::Utf8Str(strValue.data(), strValue.size())).detachTo(aValue);
        if (aTimestamp)
            *aTimestamp = static_cast<LONG64>(aParms[2].u.uint64);
        if (aFlags)
            com::Bstr(com::Utf8Str(strFlags.data(), strFlags.size())).detachTo(aFlags);
    }
    catch (std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Console::setGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags)
{
    if (gpInvalidPointer(aName) || (aValue && gpInvalidPointer(aValue)) || (aFlags && gpInvalidPointer(aFlags)))
        return E_INVALIDARG;
    return gpServiceFrame(this, [&] { return setGuestPropertyInner(aName, aValue, aFlags); });
}

HRESULT Console::setGuestPropertyInner(BSTR aName, BSTR aValue, BSTR aFlags)
{
    VMMDev *pVMMDev = mpVMMDev.get();
    if (!pVMMDev)
        return E_FAIL;
    com::Utf8Str const strName(aName);
    com::Utf8Str const strValue(aValue);
    com::Utf8Str const strFlags(aFlags);
    // The service takes each text with its terminator up to its buffer: beyond, the limit is said.
    struct Limit
    {
        size_t cch;
        uint32_t cbMax;
        const char *pszWhat;
    } const aLimits[] = {{strName.length(), QUIL_GP_MAX_NAME_LEN, "name"},
                         {aValue ? strValue.length() : 0, QUIL_GP_MAX_VALUE_LEN, "value"},
                         {aFlags ? strFlags.length() : 0, QUIL_GP_MAX_FLAGS_LEN, "flags"}};
    for (Limit const &limit : aLimits)
        if (limit.cch >= limit.cbMax)
            return setError(E_INVALIDARG, "The guest property's %s is too long (%zu bytes, the limit is %u)",
                            limit.pszWhat, limit.cch, unsigned(limit.cbMax - 1));
    HGCMServiceParameter aParms[3] = {gpTextParm(strName), gpTextParm(strValue), gpTextParm(strFlags)};
    int vrc;
    if (!aValue) // no value: the property goes away, whatever the flags
        vrc = pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_DELETE, 1, aParms);
    else if (aFlags)
        vrc = pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, aParms);
    else
        vrc = pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE_VALUE, 2, aParms);
    // The service's refusals of what the caller asked say which flag, rule or limit refused it.
    switch (vrc)
    {
        case VERR_PARSE_ERROR:
            return setError(E_UNEXPECTED,
                            "The guest property flag '%s' is not one of TRANSIENT, RDONLYGUEST, RDONLYHOST, READONLY "
                            "and TRANSRESET (%Rrc)",
                            gpUnknownFlag(strFlags).c_str(), vrc);
        case VERR_PERMISSION_DENIED:
            return setError(E_UNEXPECTED,
                            "The guest property '%s' cannot be changed by the host: it is read-only for the host "
                            "(RDONLYHOST or READONLY) (%Rrc)",
                            strName.c_str(), vrc);
        case VERR_TOO_MUCH_DATA:
            return setError(E_UNEXPECTED,
                            "The guest property '%s' was not stored: a running machine holds at most %u guest "
                            "properties, with at most %u MiB of their names and values together (%Rrc)",
                            strName.c_str(), unsigned(QUIL_GP_MAX_PROPS), unsigned(QUIL_GP_MAX_TOTAL_LEN >> 20), vrc);
        default:
            break;
    }
    if (RT_FAILURE(vrc))
        return setError(E_UNEXPECTED, "The service call failed with the error %Rrc", vrc);
    return S_OK;
}

HRESULT Console::enumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                          SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    if ((aPatterns && gpInvalidPointer(aPatterns)) || !aNames || !aValues || !aTimestamps || !aFlags)
        return E_POINTER;
    return gpServiceFrame(this, [&] {
        return fetchGuestPropertyList(com::Utf8Str(aPatterns), aNames, aValues, aTimestamps, aFlags);
    });
}

HRESULT Console::fetchGuestPropertyList(const com::Utf8Str &strPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                        SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    VMMDev *pVMMDev = mpVMMDev.get();
    if (!pVMMDev)
        return E_FAIL;

    // The list may grow between the rounds while the guest writes: each round asks for the
    // size the last one reported, plus some slack.
    std::vector<char> aBuffer;
    uint32_t cbNeeded = kGpEnumStartSize;
    uint32_t cbReported = 0;
    int vrc = VERR_BUFFER_OVERFLOW;
    for (unsigned iRound = 0; iRound < kGpEnumRounds && vrc == VERR_BUFFER_OVERFLOW; iRound++)
    {
        uint32_t const cbBuffer = cbNeeded + kGpEnumSlack;
        try
        {
            aBuffer.assign(cbBuffer, '\0');
        }
        catch (std::bad_alloc &)
        {
            return E_OUTOFMEMORY;
        }
        HGCMServiceParameter aParms[3]{};
        aParms[0] = gpTextParm(strPatterns);
        hgsvc::setPtr(aParms[1], aBuffer.data(), cbBuffer);
        vrc = pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_ENUMERATE, 3, aParms);
        // A failed call (a closed gate, a refusal) has no size to report: it is reported below.
        if (RT_FAILURE(vrc) && vrc != VERR_BUFFER_OVERFLOW)
            break;
        if (aParms[2].type != QUIL_HGCM_SVC_PARM_32BIT)
            return setError(E_FAIL, "Internal application error");
        cbReported = cbNeeded = aParms[2].u.uint32;
    }
    if (vrc == VERR_BUFFER_OVERFLOW)
        return setError(E_UNEXPECTED, "Temporary failure due to guest activity, please retry");
    if (RT_FAILURE(vrc))
        return setError(E_UNEXPECTED, "The service call failed with the error %Rrc", vrc);

    // The run is walked only within what the service said it wrote (and the buffer holds); a
    // run without its closing empty name is refused rather than read past.
    size_t const cbRun = std::min<size_t>(cbReported, aBuffer.size());
    struct Entry
    {
        std::string_view strName, strValue, strTimestamp, strFlags;
    };
    std::vector<Entry> aEntries;
    size_t off = 0;
    for (;;)
    {
        Entry entry;
        if (!gpNextString(aBuffer.data(), cbRun, &off, &entry.strName))
            return setError(E_FAIL, "Internal application error");
        if (entry.strName.empty())
            break;
        if (!gpNextString(aBuffer.data(), cbRun, &off, &entry.strValue)
            || !gpNextString(aBuffer.data(), cbRun, &off, &entry.strTimestamp)
            || !gpNextString(aBuffer.data(), cbRun, &off, &entry.strFlags))
            return setError(E_FAIL, "Internal application error");
        aEntries.push_back(entry);
    }

    size_t const cEntries = aEntries.size();
    com::SafeArray<BSTR> names(cEntries), values(cEntries), flags(cEntries);
    com::SafeArray<LONG64> timestamps(cEntries);
    if (names.isNull() || values.isNull() || flags.isNull() || timestamps.isNull())
        return E_OUTOFMEMORY;
    try
    {
        for (size_t i = 0; i < cEntries; i++)
        {
            Entry const &rEntry = aEntries[i];
            com::Bstr(com::Utf8Str(rEntry.strName.data(), rEntry.strName.size())).detachTo(&names[i]);
            com::Bstr(com::Utf8Str(rEntry.strValue.data(), rEntry.strValue.size())).detachTo(&values[i]);
            com::Bstr(com::Utf8Str(rEntry.strFlags.data(), rEntry.strFlags.size())).detachTo(&flags[i]);
            com::Utf8Str const strTimestamp(rEntry.strTimestamp.data(), rEntry.strTimestamp.size());
            timestamps[i] = static_cast<LONG64>(RTStrToUInt64(strTimestamp.c_str()));
        }
    }
    catch (std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    names.detachTo(aNames);
    values.detachTo(aValues);
    timestamps.detachTo(aTimestamps);
    flags.detachTo(aFlags);
    return S_OK;
}

void Console::resetTransientGuestProperties()
{
    com::SafeArray<BSTR> names, values, flags;
    com::SafeArray<LONG64> timestamps;
    HRESULT hrc = enumerateGuestProperties(com::Bstr("*").raw(), names.outParam(), values.outParam(),
                                           timestamps.outParam(), flags.outParam());
    if (FAILED(hrc))
    {
        quilcLogRel("RESET: Unable to enumerate guest properties, rc=%Rhrc\n", hrc);
        return;
    }
    for (size_t i = 0; i < names.size(); i++)
    {
        com::Utf8Str const strFlags(flags[i]);
        if (!RTStrIStr(strFlags.c_str(), "TRANSRESET"))
            continue;
        // A null value deletes the property (a null BSTR is the empty text).
        hrc = mSessionMachine->SetGuestProperty(names[i], nullptr, nullptr);
        if (FAILED(hrc))
            quilcLogRel("RESET: Could not delete transient property \"%ls\", rc=%Rhrc\n", names[i], hrc);
    }
}

int Console::guestPropertyNotification(void *pvExtension, uint32_t, void *pvParms, uint32_t cbParms)
{
    auto const *pNotification = static_cast<const QUILGPNOTIFICATION *>(pvParms);
    if (cbParms != sizeof(QUILGPNOTIFICATION) || !pNotification || pNotification->u32Magic != QUILGPNOTIFICATION_MAGIC)
        return VERR_INVALID_PARAMETER;
    auto *pConsole = static_cast<Console *>(pvExtension);
    if (!pConsole)
        return VERR_INVALID_PARAMETER;
    ComObjPtr<Console> const pHold(pConsole); // the console stays for the call
    com::Bstr const bstrName(pNotification->pszName);
    com::Bstr const bstrValue(pNotification->pszValue);
    com::Bstr const bstrFlags(pNotification->pszFlags);
    HRESULT const hrc = pConsole->mMachineControl->PushGuestProperty(
        bstrName.raw(), bstrValue.raw(), static_cast<LONG64>(pNotification->u64Timestamp), bstrFlags.raw());
    return SUCCEEDED(hrc) ? VINF_SUCCESS : comResultToStatus(hrc);
}
