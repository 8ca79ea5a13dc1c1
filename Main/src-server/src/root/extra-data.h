// The extra data items of the root object and of a machine: the same map of key and value
// texts, listed, looked up and changed the same way (a listener may refuse a change, an
// accepted one is written at once and announced). Each owner brings its map, its lock, its
// checks and its save.
#pragma once

#include <server/root/quillstone.h>

#include <main/quillstone-base.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/safearray.h>
#include <settings/settings-records.h>

/** The keys of rMap in its (byte) order; the caller holds the owner's read lock. */
inline void extraDataKeysTo(const settings::StringsMap &rMap, SAFEARRAY **aKeys)
{
    com::SafeArray<BSTR> aNames(rMap.size());
    size_t i = 0;
    for (auto const &rPair : rMap)
        rPair.first.cloneTo(&aNames[i++]);
    aNames.detachTo(aKeys);
}

/**
 * The value stored under aKey, the empty text when there is none; valid while the map is
 * unchanged (a large value is not copied on its way to a client).
 */
inline const com::Utf8Str &extraDataValue(const settings::StringsMap &rMap, const com::Utf8Str &strKey)
{
    static const com::Utf8Str s_strEmpty("");
    auto const it = rMap.find(strKey);
    return it != rMap.end() ? it->second : s_strEmpty;
}

/**
 * Sets aKey to aValue in the map fnMap() gives under pObj's lock (an empty value removes the
 * key). The same value again changes nothing. The root object's listeners may refuse the change;
 * they are asked with no lock held. Under the write lock fnCheck() may still refuse it, then
 * fnSave() writes the file: its failure puts the old value back and is returned, and nothing is
 * announced. With the lock left, fnAfter() runs and the change is announced. The caller has
 * checked the arguments and holds a caller of pObj.
 */
template <class MapFn, class CheckFn, class SaveFn, class AfterFn>
HRESULT changeExtraDataItem(QuillstoneBase *pObj, Quillstone *pRoot, const com::Guid &aOwnerId, CBSTR aKey,
                            CBSTR aValue, MapFn &&fnMap, CheckFn &&fnCheck, SaveFn &&fnSave, AfterFn &&fnAfter)
{
    com::Utf8Str const strKey(aKey);
    com::Utf8Str const strValue(aValue);
    com::Utf8Str strOldValue;
    bool fHadKey = false;
    {
        util::AutoReadLock alock(pObj);
        settings::StringsMap const &rMap = fnMap();
        auto const it = rMap.find(strKey);
        if (it != rMap.end())
        {
            strOldValue = it->second;
            fHadKey = true;
        }
    }
    if (strOldValue == strValue)
        return S_OK;

    // Listeners may call back into the server: no lock is held while they are asked.
    com::Bstr bstrReason;
    com::Bstr const bstrValue(strValue);
    if (!pRoot->onExtraDataCanChange(aOwnerId, aKey, bstrValue.isEmpty() ? com::Bstr("").raw() : bstrValue.raw(),
                                     bstrReason))
        return pObj->setError(E_ACCESSDENIED,
                              "Could not set extra data because someone refused the requested change of '%s' to "
                              "'%s'%s%s",
                              strKey.c_str(), strValue.c_str(), bstrReason.isNotEmpty() ? ": " : "",
                              com::Utf8Str(bstrReason).c_str());

    {
        util::AutoWriteLock alock(pObj);
        HRESULT hrc = fnCheck();
        if (FAILED(hrc))
            return hrc;
        if (strValue.isEmpty())
            fnMap().erase(strKey);
        else
            fnMap()[strKey] = strValue;
        hrc = fnSave();
        if (FAILED(hrc))
        {
            // What is not in the file is not kept either: the old value stands.
            if (fHadKey)
                fnMap()[strKey] = strOldValue;
            else
                fnMap().erase(strKey);
            return hrc;
        }
    }
    fnAfter();
    pRoot->onExtraDataChange(aOwnerId, aKey, aValue);
    return S_OK;
}
