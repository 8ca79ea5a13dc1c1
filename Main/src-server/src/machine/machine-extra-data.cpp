// Machine: its extra data items, kept in the record of its settings file (not in a data group:
// no backup, and a session machine sees the same map). A change is offered to the listeners,
// written at once and announced.
//
// Linux notes:
// - SetExtraData refuses keys and values a settings file cannot carry: saved, they would make
//   the machine inaccessible at the next start.
// - A change whose settings file cannot be written is undone and the failure returned, with no
//   change event, as the root object's extra data do: else the caller is told of a change that
//   the next start forgets.
#include "machine-data.h"

#include "root/extra-data.h"
#include "root/settings-text.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

HRESULT Machine::GetExtraDataKeys(SAFEARRAY **aKeys)
{
    if (!aKeys)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    extraDataKeysTo(mData->pMachineConfigFile->mapExtraDataItems, aKeys);
    return S_OK;
}

HRESULT Machine::GetExtraData(BSTR aKey, BSTR *aValue)
{
    HRESULT hrc = argumentNotEmptyCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValue, "aValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::Utf8Str const strValue = extraDataValue(mData->pMachineConfigFile->mapExtraDataItems, com::Utf8Str(aKey));
    // An absent key answers a null string.
    *aValue = nullptr;
    if (strValue.isNotEmpty())
        strValue.cloneTo(aValue);
    return S_OK;
}

HRESULT Machine::SetExtraData(BSTR aKey, BSTR aValue)
{
    HRESULT hrc = argumentNotEmptyCheck(aKey, "aKey");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aKey), "aKey", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aValue), "aValue", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    bool fNeedsGlobalSave = false;
    return changeExtraDataItem(
        this, mParent, mData->mUuid, aKey, aValue,
        [&]() -> settings::StringsMap & { return mData->pMachineConfigFile->mapExtraDataItems; },
        [&]() -> HRESULT { return checkNotSnapshotMachine(); },
        // Forced: the previous record holds the map, so a comparison would see no change.
        [&] { return saveSettings(&fNeedsGlobalSave, SaveS_Force); },
        [&] {
            if (fNeedsGlobalSave)
            {
                util::AutoWriteLock rootLock(mParent);
                mParent->saveSettings();
            }
        });
}
