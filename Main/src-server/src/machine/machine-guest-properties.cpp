// Guest properties: the IMachine members that go to the running VM through the session when
// there is one and to the machine's own copy otherwise, the notification patterns, and the two
// IInternalMachineControl members through which the VM process pulls the copy at power-up and
// pushes every change it makes.
//
// Linux notes:
// - SetGuestProperty, PushGuestProperty and the notification patterns setter refuse text a
//   settings file cannot carry (control characters, lone surrogates, U+FFFE/U+FFFF): written
//   raw when the machine stops, it would make the machine unreadable at the next start.
#include <server/session/session-machine.h>

#include <main/guest-property-flags.h>
#include <server/root/quillstone.h>

#include "machine-setting.h"
#include "machine-data.h"
#include "machine-session.h"
#include "root/settings-text.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/time.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

/** Steps past one UTF-8 character starting at i. */
size_t nextChar(std::string_view s, size_t i) noexcept
{
    // Start plus continuation bytes (10xxxxxx) make one character: for "ä", stored as C3 A4, i
    // goes from 0 to 2. The lead byte is stepped over unchecked, so the caller must pass an i
    // inside the text; the loop itself stops at its end.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

/** One simple pattern against the whole name: "*" any run, "?" one character, case counting. */
bool matchesPattern(std::string_view pattern, std::string_view name) noexcept
{
    // The match is greedy with a single point of return, the last star seen. Pattern "a*c" on
    // "abac": 'a' matches, the star is noted with iStar 1, 'b' and then 'a' fail against 'c' and
    // push iStar to 2 and 3, and 'c' matches at 3, which ends both texts. Going back to an earlier
    // star is never needed, since the last one can take whatever the earlier one would have left
    // over.
    size_t p = 0, i = 0;
    size_t pStar = std::string_view::npos, iStar = 0;
    while (i < name.size())
    {
        // The star is tested before the literal comparison, so a '*' in the pattern is a wildcard
        // even where the name holds a '*' too. It first takes an empty run: p moves on while i
        // stays.
        if (p < pattern.size() && pattern[p] == '*')
        {
            pStar = p++;
            iStar = i;
        }
        else if (p < pattern.size() && pattern[p] == '?')
        {
            ++p;
            // A "?" takes a whole UTF-8 character, while literals are compared byte by byte.
            i = nextChar(name, i);
        }
        else if (p < pattern.size() && pattern[p] == name[i])
        {
            ++p;
            ++i;
        }
        else if (pStar != std::string_view::npos)
        {
            p = pStar + 1; // let the last star take one more character
            iStar = nextChar(name, iStar);
            i = iStar;
        }
        else
            return false;
    }
    // The name is used up; what remains of the pattern may only be stars, which match the empty
    // run. Thus "ab*" matches "ab", and "ab?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

/** Whether the name passes the "|"-separated patterns; an empty pattern text passes all. */
bool passesPatterns(const com::Utf8Str &strPatterns, const com::Utf8Str &strName) noexcept
{
    // This test is needed because the loop below would treat an empty text as one empty pattern,
    // which matches nothing but an empty name.
    if (strPatterns.isEmpty())
        return true;
    // Both views point into the strings passed in, so splitting copies nothing and cannot throw.
    std::string_view rest(strPatterns.c_str(), strPatterns.length());
    std::string_view const name(strName.c_str(), strName.length());
    for (;;)
    {
        size_t const cch = rest.find('|');
        if (matchesPattern(rest.substr(0, cch), name))
            return true;
        if (cch == std::string_view::npos)
            return false;
        rest.remove_prefix(cch + 1);
    }
}

/** The flag word as text; empty for no flag. */
com::Bstr flagText(uint32_t fFlags)
{
    // The buffer has room for MAX_FLAGS_LEN characters and the terminator. A flag word that cannot
    // be written is answered as an empty text, not as an error.
    char szFlags[guestProp::MAX_FLAGS_LEN + 1];
    if (RT_FAILURE(guestProp::writeFlags(fFlags, szFlags)))
        szFlags[0] = '\0';
    return com::Bstr(szFlags);
}

int64_t nowNanoseconds() noexcept
{
    // RTTimeNow fills the value and returns the pointer to it, which lets the read be chained. The
    // result is nanoseconds since the Unix epoch, the unit stored in a property's mTimestamp.
    RTTIMEVALUE now;
    return RTTimeNow(&now)->i64NanoSinceEpoch;
}

/** The four output arrays of an enumeration or a pull, one element per record. */
void detachProperties(const std::vector<const Machine::HWData::GuestProperty *> &props, bool fNullForNoFlags,
                      SAFEARRAY **aNames, SAFEARRAY **aValues, SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    // The four arrays run in parallel: index i is the same property in each, and an empty
    // selection gives four arrays of length zero. The pointers in props lead into the machine's
    // list, so the caller must hold the machine lock until this returns.
    com::SafeArray<BSTR> names(props.size()), values(props.size()), flags(props.size());
    com::SafeArray<LONG64> timestamps(props.size());
    for (size_t i = 0; i < props.size(); i++)
    {
        props[i]->strName.cloneTo(&names[i]);
        props[i]->strValue.cloneTo(&values[i]);
        timestamps[i] = static_cast<LONG64>(props[i]->mTimestamp);
        // The two callers differ here: an enumeration wants a text in each flags element, empty
        // for no flag, while a pull leaves the element of an unflagged property unset.
        if (props[i]->mFlags || !fNullForNoFlags)
            flagText(props[i]->mFlags).cloneTo(&flags[i]);
    }
    // The outputs are handed over last, once each array is filled.
    names.detachTo(aNames);
    values.detachTo(aValues);
    timestamps.detachTo(aTimestamps);
    flags.detachTo(aFlags);
}

} // namespace

// ---- IMachine ----

HRESULT Machine::GetGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValue, "aValue");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aTimestamp, "aTimestamp");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aFlags, "aFlags");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    *aValue = nullptr;
    *aTimestamp = 0;
    *aFlags = nullptr;
    // The outputs were cleared just above because a property that is not found is no error: the
    // machine's own copy then answers S_OK and leaves null, 0 and null in place.
    hrc = getGuestPropertyFromVM(aName, aValue, aTimestamp, aFlags);
    // E_ACCESSDENIED is the sign between the two paths: getGuestPropertyFromVM returns it when the
    // session has no direct control. The same code coming back from the VM process leads to the
    // machine's own copy as well; other failures go to the caller.
    if (hrc == E_ACCESSDENIED)
        hrc = getGuestPropertyFromService(aName, aValue, aTimestamp, aFlags);
    return hrc;
}

// The timestamp and flags are fetched and dropped, because GetGuestProperty refuses null output
// pointers.
HRESULT Machine::GetGuestPropertyValue(BSTR aProperty, BSTR *aValue)
{
    LONG64 iTimestamp = 0;
    com::Bstr bstrFlags;
    return GetGuestProperty(aProperty, aValue, &iTimestamp, bstrFlags.asOutParam());
}

// Works like GetGuestPropertyValue, with the value and flags dropped. A property that does not
// exist gives timestamp 0.
HRESULT Machine::GetGuestPropertyTimestamp(BSTR aProperty, LONG64 *aValue)
{
    com::Bstr bstrValue, bstrFlags;
    return GetGuestProperty(aProperty, bstrValue.asOutParam(), aValue, bstrFlags.asOutParam());
}

HRESULT Machine::SetGuestProperty(BSTR aProperty, BSTR aValue, BSTR aFlags)
{
    HRESULT hrc = argumentNotEmptyCheck(aProperty, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentPointerCheck(aFlags, "aFlags");
    if (SUCCEEDED(hrc))
        hrc = argumentPointerCheck(aValue, "aValue");
    // The property reaches the settings file sooner or later; text it cannot carry is refused
    // here, on both paths, instead of making the file unreadable.
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aProperty), "aName", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aValue), "aValue", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The running VM is asked first, as it owns the live properties; the machine's own copy is
    // changed when that path answers E_ACCESSDENIED. A change made by the VM comes back into the
    // copy through PushGuestProperty.
    hrc = setGuestPropertyToVM(aProperty, aValue, aFlags);
    if (hrc == E_ACCESSDENIED)
        hrc = setGuestPropertyToService(aProperty, aValue, aFlags);
    return hrc;
}

// Null flags differ from empty ones: in the machine's own copy, null keeps the flags an existing
// property has and gives a new one none.
HRESULT Machine::SetGuestPropertyValue(BSTR aProperty, BSTR aValue)
{
    return SetGuestProperty(aProperty, aValue, nullptr);
}

HRESULT Machine::EnumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                          SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    HRESULT hrc = argumentPointerCheck(aPatterns, "aPatterns");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aNames, "aNames");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValues, "aValues");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aTimestamps, "aTimestamps");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aFlags, "aFlags");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The same choice of path as for a single property, so the answer comes from one source and is
    // never a mix of both.
    hrc = enumerateGuestPropertiesOnVM(aPatterns, aNames, aValues, aTimestamps, aFlags);
    if (hrc == E_ACCESSDENIED)
        hrc = enumerateGuestPropertiesInService(aPatterns, aNames, aValues, aTimestamps, aFlags);
    return hrc;
}

HRESULT Machine::get_GuestPropertyNotificationPatterns(BSTR *aPatterns)
{
    return answerText(this, aPatterns, "aPatterns", [&] { return mHWData->mGuestPropertyNotificationPatterns; });
}

HRESULT Machine::put_GuestPropertyNotificationPatterns(BSTR aPatterns)
{
    // The patterns are written to the settings file as they stand.
    HRESULT hrc = argumentConditionCheck(isSettingsText(aPatterns), "aPatterns", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    return changeSetting(this, MutableStateDep, [&] {
        // The backup has to come before the assignment, so that a rollback finds the former
        // patterns.
        mHWData.backup();
        mHWData->mGuestPropertyNotificationPatterns = com::Utf8Str(aPatterns);
    });
}

// ---- The two paths ----

HRESULT Machine::getGuestPropertyFromVM(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags)
{
    // The control pointer is copied under the lock and used after it: the reference held here
    // keeps the object alive even if the session drops its own meanwhile.
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return E_ACCESSDENIED;
    // No machine lock here: the VM process may push a change while this call runs.
    return pDirect->AccessGuestProperty(aName, nullptr, nullptr, FALSE, aValue, aTimestamp, aFlags);
}

HRESULT Machine::getGuestPropertyFromService(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags)
{
    util::AutoReadLock alock(this);
    com::Utf8Str const strName(aName);
    // The first hit is enough, since both writers remove a name's old record before adding the new
    // one. Names are compared exactly, including case.
    for (const HWData::GuestProperty &rProp : mHWData->mGuestProperties)
        if (rProp.strName == strName)
        {
            rProp.strValue.cloneTo(aValue);
            *aTimestamp = static_cast<LONG64>(rProp.mTimestamp);
            flagText(rProp.mFlags).cloneTo(aFlags);
            break;
        }
    return S_OK;
}

HRESULT Machine::setGuestPropertyToVM(BSTR aName, BSTR aValue, BSTR aFlags)
{
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return E_ACCESSDENIED;
    // The call has outputs for reading too; when setting they are received here and dropped.
    com::Bstr bstrValue, bstrFlags;
    LONG64 iTimestamp = 0;
    return pDirect->AccessGuestProperty(aName, aValue, aFlags, TRUE, bstrValue.asOutParam(), &iTimestamp,
                                        bstrFlags.asOutParam());
}

// Changes the machine's own copy: an empty value deletes the property, another one replaces or
// creates it. The write lock is held from the state check to the announcement, so no other change
// can come between the lookup and the update.
HRESULT Machine::setGuestPropertyToService(BSTR aName, BSTR aValue, BSTR aFlags)
{
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    uint32_t fFlags = guestProp::NILFLAG;
    // The flags are parsed before anything is changed, so a bad flag text leaves the list as it
    // was.
    if (aFlags && RT_FAILURE(guestProp::validateFlags(com::Utf8Str(aFlags).c_str(), &fFlags)))
        return setError(E_INVALIDARG, "Invalid flag values: '%ls'", aFlags);

    com::Utf8Str const strName(aName);
    com::Utf8Str const strValue(aValue);
    auto &props = mHWData->mGuestProperties;
    auto it = std::find_if(props.begin(), props.end(),
                           [&](const HWData::GuestProperty &rProp) { return rProp.strName == strName; });
    if (it != props.end())
    {
        // The flags stored with the property decide, not those passed in, so a caller cannot lift
        // the protection in the same call. Deleting is refused as well.
        if (it->mFlags & guestProp::RDONLYHOST)
            return setError(E_ACCESSDENIED, "The property '%ls' cannot be changed by the host", aName);
        // Saved now because the record is removed before its replacement is built. With null
        // aFlags a property keeps its flags across a change of value; with an empty text they are
        // replaced by what that parses to.
        uint32_t const fOld = it->mFlags;
        setModified(hardware::Modified_MachineData);
        mHWData.backup();
        // The backup copied the list: find the record again in the working copy.
        mHWData->mGuestProperties.remove_if(
            [&](const HWData::GuestProperty &rProp) { return rProp.strName == strName; });
        // With an empty value the removal above was the whole job. Otherwise the record is added
        // anew at the end, so a changed property also moves to the end of the enumeration order.
        if (strValue.isNotEmpty())
            mHWData->mGuestProperties.push_back(
                HWData::GuestProperty{strName, strValue, static_cast<uint64_t>(nowNanoseconds()),
                                      aFlags ? fFlags : fOld});
    }
    else if (strValue.isNotEmpty())
    {
        // Reached for a new property with a value. Deleting an absent one passes both branches, so
        // the machine is not marked modified for it.
        setModified(hardware::Modified_MachineData);
        mHWData.backup();
        mHWData->mGuestProperties.push_back(
            HWData::GuestProperty{strName, strValue, static_cast<uint64_t>(nowNanoseconds()), fFlags});
    }
    // Announced also when an absent property was deleted; announcing only queues the event.
    announceGuestPropertyChange(aName, aValue, aFlags);
    return S_OK;
}

HRESULT Machine::enumerateGuestPropertiesOnVM(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                              SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return E_ACCESSDENIED;
    return pDirect->EnumerateGuestProperties(aPatterns, aNames, aValues, aTimestamps, aFlags);
}

HRESULT Machine::enumerateGuestPropertiesInService(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                                   SAFEARRAY **aTimestamps, SAFEARRAY **aFlags)
{
    util::AutoReadLock alock(this);
    com::Utf8Str const strPatterns(aPatterns);
    // Pointers into the list are collected instead of copies; they stay valid because the read
    // lock is held until detachProperties has copied the texts out.
    std::vector<const HWData::GuestProperty *> selected;
    for (const HWData::GuestProperty &rProp : mHWData->mGuestProperties)
        if (passesPatterns(strPatterns, rProp.strName))
            selected.push_back(&rProp);
    detachProperties(selected, false /*fNullForNoFlags*/, aNames, aValues, aTimestamps, aFlags);
    return S_OK;
}

// Sends the change event if the name passes the notification patterns; with no patterns set, each
// change is announced. setGuestPropertyToService calls this with the write lock held,
// PushGuestProperty after releasing it, so the read lock below must be obtainable in both cases.
void Machine::announceGuestPropertyChange(CBSTR aName, CBSTR aValue, CBSTR aFlags)
{
    com::Utf8Str strPatterns;
    {
        util::AutoReadLock alock(this);
        // A copy is taken so that the matching and the event need no lock of this method's own.
        strPatterns = mHWData->mGuestPropertyNotificationPatterns;
    }
    if (passesPatterns(strPatterns, com::Utf8Str(aName)))
        mParent->onGuestPropertyChange(getId(), aName, aValue, aFlags);
}

// ---- IInternalMachineControl ----

HRESULT SessionMachine::PullGuestProperties(SAFEARRAY **aNames, SAFEARRAY **aValues, SAFEARRAY **aTimestamps,
                                            SAFEARRAY **aFlags)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    if (!aNames || !aValues || !aTimestamps || !aFlags)
        return E_POINTER;
    // The VM process gets the whole list, unfiltered. Unlike an enumeration, it is told of missing
    // flags by an unset element.
    std::vector<const HWData::GuestProperty *> all;
    for (const HWData::GuestProperty &rProp : mHWData->mGuestProperties)
        all.push_back(&rProp);
    detachProperties(all, true /*fNullForNoFlags*/, aNames, aValues, aTimestamps, aFlags);
    return S_OK;
}

HRESULT SessionMachine::PushGuestProperty(BSTR aName, BSTR aValue, LONG64 aTimestamp, BSTR aFlags)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentPointerCheck(aValue, "aValue");
    if (SUCCEEDED(hrc))
        hrc = argumentPointerCheck(aFlags, "aFlags");
    // Values come from the guest and are written when the machine stops: text the settings
    // file cannot carry stays out of the copy.
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aName), "aName", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aValue), "aValue", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    // Parsed before any lock is taken; null flags mean none here, whereas
    // setGuestPropertyToService keeps the old ones.
    uint32_t fFlags = guestProp::NILFLAG;
    if (aFlags && RT_FAILURE(guestProp::validateFlags(com::Utf8Str(aFlags).c_str(), &fFlags)))
        return E_INVALIDARG;

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoWriteLock alock(this);
        // A push is accepted only in these states, in which a VM process is at work on the
        // machine. In others the copy belongs to the service path, and the push is refused before
        // anything is marked modified.
        switch (getMachineStateNoLock())
        {
            case MachineState_Running:
            case MachineState_Paused:
            case MachineState_Teleporting:
            case MachineState_LiveSnapshotting:
            case MachineState_Saving:
            case MachineState_TeleportingPausedVM:
            case MachineState_DeletingSnapshotOnline:
            case MachineState_DeletingSnapshotPaused:
                break;
            default:
                return QUIL_E_INVALID_VM_STATE;
        }
        setModified(hardware::Modified_MachineData);
        mHWData.backup();
        com::Utf8Str const strName(aName);
        // The reference is taken after backup(), which replaces the working copy; one taken before
        // would lead to the old list.
        auto &props = mHWData->mGuestProperties;
        // Any old record goes first, which keeps names unique. The flag is set only if something
        // was removed, so a deletion of an unknown name does not by itself ask for a save of the
        // properties.
        if (std::erase_if(props, [&](const HWData::GuestProperty &rProp) { return rProp.strName == strName; }))
            mData->mGuestPropertiesModified = true;
        // Here a null value means deletion. A value that is present but empty is stored as a
        // record, unlike in setGuestPropertyToService, where empty deletes. The timestamp is the
        // one the VM process gives, not the time of the push.
        if (aValue)
        {
            props.push_back(HWData::GuestProperty{strName, com::Utf8Str(aValue), static_cast<uint64_t>(aTimestamp),
                                                  fFlags});
            mData->mGuestPropertiesModified = true;
        }
    }
    // Outside the block above, so the write lock is already released.
    announceGuestPropertyChange(aName, aValue, aFlags);
    return S_OK;
}

// Tells whether the properties alone call for a save: either a push changed the list, or some
// property carries TRANSIENT or TRANSRESET, one of the two being enough. No lock is taken here, so
// the caller must hold the machine's.
bool SessionMachine::needsGuestPropertySave()
{
    if (mData->mGuestPropertiesModified)
        return true;
    return std::any_of(mHWData->mGuestProperties.begin(), mHWData->mGuestProperties.end(),
                       [](const HWData::GuestProperty &rProp) {
                           return (rProp.mFlags & (guestProp::TRANSIENT | guestProp::TRANSRESET)) != 0;
                       });
}
