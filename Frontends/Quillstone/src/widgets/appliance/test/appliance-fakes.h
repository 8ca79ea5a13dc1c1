// Fakes of the appliance calls on the fake API's classes: descriptions whose entries a test
// lists and whose final values it reads back, an appliance that reads, interprets, imports and
// writes as scripted, the folder explorer of an export, machines that export themselves, and a
// root that hands out the prepared appliances.
#pragma once

#include "fake-api.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

namespace appliancefakes {

// Passes the length explicitly, so embedded nulls survive and an empty string becomes a
// zero-length BSTR, not a null one. The receiver has to free it.
inline BSTR bstrOf(const std::u16string &str)
{
    return SysAllocStringLen(str.data(), static_cast<UINT>(str.size()));
}

// Takes the length from the BSTR itself and reads a null one as empty. The text is copied and the
// BSTR is not freed here.
inline std::u16string textOf(BSTR bstr)
{
    return bstr ? std::u16string(bstr, SysStringLen(bstr)) : std::u16string();
}

inline std::u16string u16(const QString &str)
{
    return str.toStdU16String();
}

// The array is moved out of its wrapper at the end, so the caller owns both the array and the
// strings in it.
inline SAFEARRAY *stringArray(const std::vector<std::u16string> &strings)
{
    com::SafeArray<BSTR> arr(strings.size());
    for (size_t i = 0; i < strings.size(); ++i)
        arr[i] = bstrOf(strings[i]);
    SAFEARRAY *psa = nullptr;
    arr.detachTo(&psa);
    return psa;
}

// Copies each element, so the result can be kept as a record after the call's array is gone.
inline std::vector<std::u16string> stringsOf(SAFEARRAY *psa)
{
    com::SafeArray<BSTR> arr(psa);
    std::vector<std::u16string> strings;
    for (size_t i = 0; i < arr.size(); ++i)
        strings.push_back(textOf(arr[i]));
    return strings;
}

/** A finished operation: result 0, a failure with its error entry, or cancelled. */
inline IProgress *finishedProgress(LONG lResult, bool fCanceled = false, const std::u16string &strText = u"it failed")
{
    // The operation is complete from the start, so a caller never sees it running. The reference
    // from make passes to the caller.
    fakeapi::Object<fakeapi::Progress> *p = fakeapi::make<fakeapi::Progress>();
    p->fCompleted = 1;
    p->ulPercent = 100;
    p->fCancelable = 1;
    p->fCanceled = fCanceled ? 1 : 0;
    // Cancelling does not depend on the result: with lResult 0 and fCanceled true the operation is
    // cancelled but carries no error entry.
    if (lResult)
        p->setError({lResult, u"", u"Appliance", strText});
    return p;
}

// One line of a description: strOvf is the original value, strQuil the proposed one and strExtra
// the extra configuration, such as "controller=3;channel=0". The position in the list matters,
// because a disk names its controller by that index, counted from 0.
struct Entry
{
    VirtualSystemDescriptionType enmType;
    std::u16string strOvf;
    std::u16string strQuil;
    std::u16string strExtra;
};

// Answers queries from entries and keeps what SetFinalValues passes in separate vectors. A test
// can therefore compare the proposal with what was written back.
class Description : public com::ComObjectRoot,
                    public quilapifake::IVirtualSystemDescriptionNotImpl,
                    public com::SupportErrorInfoImpl<Description>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<Description, IVirtualSystemDescription>();
    }

    std::vector<Entry> entries;
    /* What SetFinalValues was given last. */
    int cSetFinalValues = 0;
    std::vector<BOOL> finalEnabled;
    std::vector<std::u16string> finalValues, finalExtra;

    HRESULT get_Count(ULONG *aCount) override
    {
        *aCount = ULONG(entries.size());
        return S_OK;
    }
    HRESULT GetDescription(SAFEARRAY **aTypes, SAFEARRAY **aRefs, SAFEARRAY **aOvf, SAFEARRAY **aQuil,
                           SAFEARRAY **aExtra) override
    {
        return describe(entries, aTypes, aRefs, aOvf, aQuil, aExtra);
    }
    HRESULT GetDescriptionByType(VirtualSystemDescriptionType enmType, SAFEARRAY **aTypes, SAFEARRAY **aRefs,
                                 SAFEARRAY **aOvf, SAFEARRAY **aQuil, SAFEARRAY **aExtra) override
    {
        // The matches are copied to a list of their own, so the refs are numbered within it. A
        // Memory entry at position 2 is "ref2" in GetDescription but "ref0" here when it is the
        // only match.
        std::vector<Entry> some;
        for (const Entry &entry : entries)
            if (entry.enmType == enmType)
                some.push_back(entry);
        return describe(some, aTypes, aRefs, aOvf, aQuil, aExtra);
    }
    HRESULT GetValuesByType(VirtualSystemDescriptionType enmType, VirtualSystemDescriptionValueType enmWhich,
                            SAFEARRAY **aValues) override
    {
        std::vector<std::u16string> values;
        // Original selects strOvf and ExtraConfig selects strExtra; any other value type falls
        // through to the proposed strQuil.
        for (const Entry &entry : entries)
            if (entry.enmType == enmType)
                values.push_back(enmWhich == VirtualSystemDescriptionValueType_Original ? entry.strOvf
                                 : enmWhich == VirtualSystemDescriptionValueType_ExtraConfig ? entry.strExtra
                                                                                               : entry.strQuil);
        *aValues = stringArray(values);
        return S_OK;
    }
    HRESULT SetFinalValues(SAFEARRAY *aEnabled, SAFEARRAY *aValues, SAFEARRAY *aExtra) override
    {
        // Each call replaces the last record and leaves entries as they were. The arrays keep the
        // lengths they came with, so a test can check that one element was passed per entry.
        ++cSetFinalValues;
        com::SafeArray<BOOL> enabled(aEnabled);
        finalEnabled.assign(enabled.size(), 0);
        for (size_t i = 0; i < enabled.size(); ++i)
            finalEnabled[i] = enabled[i];
        finalValues = stringsOf(aValues);
        finalExtra = stringsOf(aExtra);
        return S_OK;
    }
    HRESULT AddDescription(VirtualSystemDescriptionType enmType, BSTR aValue, BSTR aExtra) override
    {
        // An added entry has no original value, so strOvf stays empty. Later queries include it at
        // the end of the list.
        entries.push_back({enmType, u"", textOf(aValue), textOf(aExtra)});
        return S_OK;
    }

private:
    // Fills five parallel arrays: index i means the same entry in all of them, and an empty list
    // gives five empty arrays.
    static HRESULT describe(const std::vector<Entry> &list, SAFEARRAY **aTypes, SAFEARRAY **aRefs, SAFEARRAY **aOvf,
                            SAFEARRAY **aQuil, SAFEARRAY **aExtra)
    {
        com::SafeArray<VirtualSystemDescriptionType> types(list.size());
        std::vector<std::u16string> refs, ovf, quil, extra;
        for (size_t i = 0; i < list.size(); ++i)
        {
            types[i] = list[i].enmType;
            // The ref is a single digit: entry 3 gets "ref3" and entry 12 gets "ref2" again, so
            // refs are distinct only within the first ten entries.
            refs.push_back(u"ref" + std::u16string(1, char16_t(u'0' + i % 10)));
            ovf.push_back(list[i].strOvf);
            quil.push_back(list[i].strQuil);
            extra.push_back(list[i].strExtra);
        }
        types.detachTo(aTypes);
        *aRefs = stringArray(refs);
        *aOvf = stringArray(ovf);
        *aQuil = stringArray(quil);
        *aExtra = stringArray(extra);
        return S_OK;
    }
};

/** The target folder of an export: which names exist, what was asked and removed. */
class Explorer : public com::ComObjectRoot,
                 public quilapifake::IVFSExplorerNotImpl,
                 public com::SupportErrorInfoImpl<Explorer>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<Explorer, IVFSExplorer>();
    }

    // Names are matched exactly, including case.
    std::set<std::u16string> existing;
    std::vector<std::u16string> asked, removed;
    // These results end up in the returned progress. Update and Remove themselves still return
    // S_OK, so a nonzero value plays a failure during the operation, not a refused call.
    LONG lUpdateResult = 0, lRemoveResult = 0;

    HRESULT Update(IProgress **aProgress) override
    {
        *aProgress = finishedProgress(lUpdateResult);
        return S_OK;
    }
    HRESULT Exists(SAFEARRAY *aNames, SAFEARRAY **aExists) override
    {
        // The answer is the subset of names found, in the order asked, not a flag per name. Asking
        // for "a" and "b" when only "b" exists returns just "b".
        asked = stringsOf(aNames);
        std::vector<std::u16string> found;
        for (const std::u16string &strName : asked)
            if (existing.count(strName))
                found.push_back(strName);
        *aExists = stringArray(found);
        return S_OK;
    }
    HRESULT Remove(SAFEARRAY *aNames, IProgress **aProgress) override
    {
        // Only records the names. They stay in existing, so a later Exists still reports them.
        removed = stringsOf(aNames);
        *aProgress = finishedProgress(lRemoveResult);
        return S_OK;
    }
};

// Failures can be scripted at two levels. A failing script makes the call itself fail and leaves
// the progress null, while a nonzero result such as lReadResult lets the call succeed and puts the
// error in the finished progress.
class Appliance : public fakeapi::Appliance
{
public:
    std::vector<IVirtualSystemDescription *> descriptions; ///< owned references
    fakeapi::Script readScript, interpretScript, importScript, writeScript;
    LONG lReadResult = 0, lImportResult = 0, lWriteResult = 0;
    bool fImportCanceled = false;
    std::u16string strRead;
    int cImports = 0;
    std::vector<ImportOptions> importOptions;
    Explorer *pExplorer = nullptr; ///< owned reference, made on first use
    std::u16string strExplorerPath;
    int cWrites = 0;
    std::u16string strWriteFormat, strWritePath;
    BOOL fWriteManifest = 0;

    // Gives back the references held for the lists and the explorer. Without this the reference
    // count check at the end of a test would find them left over.
    void FinalRelease() noexcept
    {
        for (IVirtualSystemDescription *p : descriptions)
            p->Release();
        descriptions.clear();
        if (pExplorer)
            pExplorer->Release();
        pExplorer = nullptr;
    }
    // The reference from make goes into descriptions and the returned pointer is only borrowed.
    // Code that passes it on as an out parameter has to add a reference first, as Machine::Export
    // does.
    Description *addDescription(std::vector<Entry> entries)
    {
        fakeapi::Object<Description> *p = fakeapi::make<Description>();
        p->entries = std::move(entries);
        descriptions.push_back(p);
        return p;
    }
    // The downcast holds because addDescription fills the list with fake descriptions only. An
    // index out of range throws.
    Description *description(size_t i) const { return static_cast<Description *>(descriptions.at(i)); }
    // A test may call this before the code under test does, to fill existing or set results;
    // CreateVFSExplorer then hands out the same object.
    Explorer *explorer()
    {
        if (!pExplorer)
            pExplorer = fakeapi::make<Explorer>();
        return pExplorer;
    }

    HRESULT get_VirtualSystemDescriptions(SAFEARRAY **aDescriptions) override
    {
        com::SafeIfaceArray<IVirtualSystemDescription> arr(descriptions.size());
        for (size_t i = 0; i < descriptions.size(); ++i)
        {
            // The caller's array gets a reference of its own per element, so releasing it does not
            // take away the ones descriptions holds.
            descriptions[i]->AddRef();
            arr[i] = descriptions[i];
        }
        arr.detachTo(aDescriptions);
        return S_OK;
    }
    HRESULT Read(BSTR aFile, IProgress **aProgress) override
    {
        *aProgress = nullptr;
        if (FAILED(readScript.hrc))
            return readScript.finish();
        // Both paths are recorded before the outcome is known, so they are set even when
        // lReadResult makes the operation fail. A failing readScript leaves them unchanged.
        strRead = textOf(aFile);
        strPath = strRead;
        *aProgress = finishedProgress(lReadResult);
        return S_OK;
    }
    HRESULT Interpret() override { return interpretScript.finish(); }
    HRESULT ImportMachines(SAFEARRAY *aOptions, IProgress **aProgress) override
    {
        *aProgress = nullptr;
        if (FAILED(importScript.hrc))
            return importScript.finish();
        // Counts accepted calls, including those whose progress then reports a failure or a
        // cancel. A call refused by importScript is not counted.
        ++cImports;
        com::SafeArray<ImportOptions> options(aOptions);
        // Keeps only the options of the latest import.
        importOptions.clear();
        for (size_t i = 0; i < options.size(); ++i)
            importOptions.push_back(options[i]);
        *aProgress = finishedProgress(lImportResult, fImportCanceled);
        return S_OK;
    }
    HRESULT CreateVFSExplorer(BSTR aUri, IVFSExplorer **aExplorer) override
    {
        strExplorerPath = textOf(aUri);
        // The call to explorer() creates the object if needed, so it has to come before pExplorer
        // is read. The added reference is the caller's.
        explorer()->AddRef();
        *aExplorer = pExplorer;
        return S_OK;
    }
    HRESULT Write(BSTR aFormat, BOOL fManifest, BSTR aPath, IProgress **aProgress) override
    {
        *aProgress = nullptr;
        if (FAILED(writeScript.hrc))
            return writeScript.finish();
        // As with imports, a refused call changes neither the count nor the recorded arguments,
        // while a write that fails in its progress does.
        ++cWrites;
        strWriteFormat = textOf(aFormat);
        fWriteManifest = fManifest;
        strWritePath = textOf(aPath);
        *aProgress = finishedProgress(lWriteResult);
        return S_OK;
    }
};

/** A machine that answers the export wizard's list and exports a description of its own. */
class Machine : public fakeapi::Machine
{
public:
    SessionState enmSessionState = SessionState_Unlocked;
    std::u16string strOSTypeId = u"Other";
    std::vector<Entry> exported; ///< the entries of the description an export adds
    fakeapi::Script exportScript;

    HRESULT get_SessionState(SessionState *aState) override
    {
        *aState = enmSessionState;
        return S_OK;
    }
    HRESULT get_OSTypeId(BSTR *aId) override
    {
        *aId = bstrOf(strOSTypeId);
        return S_OK;
    }
    // The location argument is ignored. The target must be an Appliance of this header, since it
    // is downcast to reach addDescription; each export appends another description to it.
    HRESULT Export(IAppliance *pAppliance, BSTR, IVirtualSystemDescription **aDesc) override
    {
        *aDesc = nullptr;
        if (FAILED(exportScript.hrc))
            return exportScript.finish();
        Description *pDesc = static_cast<Appliance *>(pAppliance)->addDescription(exported);
        // The appliance keeps the first reference in its list, so the out parameter needs a second
        // one.
        pDesc->AddRef();
        *aDesc = pDesc;
        return S_OK;
    }
};

/** The root: CreateAppliance hands out the prepared appliances in order, then new ones. */
class Root : public fakeapi::Quillstone
{
public:
    std::vector<IAppliance *> prepared; ///< owned references, handed out front first
    std::vector<IAppliance *> created;  ///< owned references
    fakeapi::Script createScript;

    // An appliance is in either prepared or created, never both, so each is released once here.
    // Those never handed out are still in prepared.
    void FinalRelease() noexcept
    {
        for (IAppliance *p : prepared)
            p->Release();
        for (IAppliance *p : created)
            p->Release();
        prepared.clear();
        created.clear();
        fakeapi::Quillstone::FinalRelease();
    }
    // The returned pointer is borrowed from the root. It stays usable after CreateAppliance hands
    // the appliance out, because created then holds the reference.
    Appliance *prepare()
    {
        fakeapi::Object<Appliance> *p = fakeapi::make<Appliance>();
        prepared.push_back(p);
        return p;
    }
    // The index counts successful CreateAppliance calls from 0, prepared appliances included.
    Appliance *createdAppliance(size_t i) const { return static_cast<Appliance *>(created.at(i)); }
    // The id is derived from the name, "web" giving "id-web", so machines need different names to
    // have different ids. The root's machine list takes over the reference.
    Machine *addExportMachine(const std::u16string &strName)
    {
        fakeapi::Object<Machine> *p = fakeapi::make<Machine>();
        p->strName = strName;
        p->strId = u"id-" + strName;
        p->fAccessible = 1;
        p->enmState = MachineState_PoweredOff;
        machines.push_back(p);
        return p;
    }

    HRESULT CreateAppliance(IAppliance **aAppliance) override
    {
        *aAppliance = nullptr;
        // A scripted failure returns before the queue is touched, so the next successful call
        // still gets the same prepared appliance.
        if (FAILED(createScript.hrc))
            return createScript.finish();
        IAppliance *p = nullptr;
        if (!prepared.empty())
        {
            p = prepared.front();
            prepared.erase(prepared.begin());
        }
        else
            p = fakeapi::make<Appliance>();
        // The root's reference moves from prepared to created without a change of count; the
        // AddRef below is for the caller.
        created.push_back(p);
        p->AddRef();
        *aAppliance = p;
        return S_OK;
    }
};

} // namespace appliancefakes
