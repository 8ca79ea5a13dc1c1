// The shape the machine's simple setters share once their arguments are checked.
#pragma once

#include <server/hardware/machine-link.h>
#include <server/machine/machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <type_traits>

/**
 * The common setter after its argument checks: caller, write lock, the state dependency (none
 * for AnyStateDep), the modified flag, then fnStore backs the group up and stores. A failure
 * leaves neither a flag nor a backup.
 */
template <class Fn>
HRESULT changeSetting(Machine *pThis, Machine::StateDependency enmDep, Fn &&fnStore)
{
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(pThis);
    if (enmDep != Machine::AnyStateDep)
    {
        HRESULT const hrc = pThis->checkStateDependency(enmDep);
        if (FAILED(hrc))
            return hrc;
    }
    pThis->setModified(hardware::Modified_MachineData);
    fnStore();
    return S_OK;
}

/** The condition text of an enumeration value the settings file has no name for. */
inline constexpr char kNamedValue[] = "a value the settings file has a name for";

/** Whether the enumeration value lies in [lo, hi], the values with a name in the settings file. */
template <class E>
bool isNamed(E value, E lo, E hi) noexcept
{
    return static_cast<int64_t>(value) >= static_cast<int64_t>(lo)
        && static_cast<int64_t>(value) <= static_cast<int64_t>(hi);
}

/**
 * changeSetting for one field of a data group (the hardware data, or the settings record `s` of
 * the user data): backs the group up and stores aValue in the field.
 */
template <class Data, class Record, class T, class V>
HRESULT changeSetting(Machine *pThis, Machine::StateDependency enmDep, Backupable<Data> &rGroup, T Record::*pField,
                      const V &aValue)
{
    return changeSetting(pThis, enmDep, [&] {
        rGroup.backup();
        if constexpr (std::is_same_v<Record, Data>)
            rGroup.data()->*pField = aValue;
        else
            rGroup.data()->s.*pField = aValue;
    });
}

/**
 * A setter of an enumeration the settings file names in [enmFirst, enmLast]: other values fail
 * as an invalid argument pszName, before the caller and the lock; then as changeSetting above.
 */
template <class Data, class Record, class E>
HRESULT changeNamedSetting(Machine *pThis, Machine::StateDependency enmDep, Backupable<Data> &rGroup,
                           E Record::*pField, E aValue, E enmFirst, E enmLast, const char *pszName)
{
    HRESULT const hrc = pThis->argumentConditionCheck(isNamed(aValue, enmFirst, enmLast), pszName, kNamedValue);
    if (FAILED(hrc))
        return hrc;
    return changeSetting(pThis, enmDep, rGroup, pField, aValue);
}
