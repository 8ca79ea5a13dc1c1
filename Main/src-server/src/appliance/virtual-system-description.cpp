// The virtual system description: its entries, the API members that hand them out and change
// them, and the internal operations of interpretation, export and import.
#include <server/appliance/virtual-system-description.h>

#include "api-text.h"

#include <server/machine/machine.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/safearray.h>
#include <settings/machine-config-file.h>


struct VirtualSystemDescription::Data
{
    /** Never removed or reordered, so an entry's address stays valid until uninit. */
    std::list<DescriptionEntry> entries;
    ComObjPtr<Machine> machine;
    std::unique_ptr<settings::MachineConfigFile> machineConfig;
};

VirtualSystemDescription::VirtualSystemDescription() = default;
VirtualSystemDescription::~VirtualSystemDescription() = default;

HRESULT VirtualSystemDescription::init()
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m = std::make_unique<Data>();
    autoInitScope.markSucceeded();
    return S_OK;
}

void VirtualSystemDescription::uninit()
{
    // Runs at the final release: no caller is left to wait for.
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    if (m)
        m->machineConfig.reset();
    m.reset();
}

void VirtualSystemDescription::addEntry(VirtualSystemDescriptionType aType, const com::Utf8Str &aReference,
                                        const com::Utf8Str &aOvfValue, const com::Utf8Str &aValue, uint32_t aSizeMB,
                                        const com::Utf8Str &aExtraConfig)
{
    DescriptionEntry e;
    e.index = static_cast<uint32_t>(m->entries.size());
    e.type = aType;
    e.reference = aReference;
    e.ovfValue = aOvfValue;
    e.suggestedValue = aValue;
    e.finalValue = aValue;
    e.suggestedExtraConfig = aExtraConfig;
    e.finalExtraConfig = aExtraConfig;
    e.sizeMB = aSizeMB;
    m->entries.push_back(std::move(e));
}

VirtualSystemDescription::EntryList VirtualSystemDescription::findByType(VirtualSystemDescriptionType aType)
{
    EntryList list;
    for (DescriptionEntry &e : m->entries)
        if (e.type == aType)
            list.push_back(&e);
    return list;
}

const DescriptionEntry *VirtualSystemDescription::findControllerById(int32_t aId)
{
    com::Utf8StrFmt const strId("%RI32", aId);
    for (const DescriptionEntry &e : m->entries)
        if (   (   e.type == VirtualSystemDescriptionType_HardDiskControllerIDE
                || e.type == VirtualSystemDescriptionType_HardDiskControllerSATA
                || e.type == VirtualSystemDescriptionType_HardDiskControllerSCSI
                || e.type == VirtualSystemDescriptionType_HardDiskControllerSAS)
            && e.reference == strId)
            return &e;
    return nullptr;
}

void VirtualSystemDescription::importMachineElement(const xml::ElementNode &aElement)
{
    auto pConfig = std::make_unique<settings::MachineConfigFile>(nullptr);
    pConfig->loadMachineElement(aElement);
    m->machineConfig = std::move(pConfig);
}

ComObjPtr<Machine> &VirtualSystemDescription::machine()
{
    return m->machine;
}

settings::MachineConfigFile *VirtualSystemDescription::machineConfig() const noexcept
{
    return m ? m->machineConfig.get() : nullptr;
}

HRESULT VirtualSystemDescription::get_Count(ULONG *aCount)
{
    if (!aCount)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aCount = static_cast<ULONG>(m->entries.size());
    return S_OK;
}

template <class Fn>
HRESULT VirtualSystemDescription::describe(Fn &&fnSelect, SAFEARRAY **aATypes, SAFEARRAY **aARefs,
                                           SAFEARRAY **aAOvfValues, SAFEARRAY **aAQuilValues,
                                           SAFEARRAY **aAExtraConfigValues)
{
    if (!aATypes || !aARefs || !aAOvfValues || !aAQuilValues || !aAExtraConfigValues)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);

    std::vector<const DescriptionEntry *> apEntries;
    for (const DescriptionEntry &e : m->entries)
        if (fnSelect(e))
            apEntries.push_back(&e);
    size_t const c = apEntries.size();
    com::SafeArray<VirtualSystemDescriptionType> types(c);
    com::SafeArray<BSTR> refs(c), ovfValues(c), values(c), extraConfigs(c);
    if (   types.size() != c || refs.size() != c || ovfValues.size() != c || values.size() != c
        || extraConfigs.size() != c)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < c; i++)
    {
        types[i] = apEntries[i]->type;
        applianceTextTo(apEntries[i]->reference, &refs[i]);
        applianceTextTo(apEntries[i]->ovfValue, &ovfValues[i]);
        applianceTextTo(apEntries[i]->finalValue, &values[i]);
        applianceTextTo(apEntries[i]->finalExtraConfig, &extraConfigs[i]);
    }
    types.detachTo(aATypes);
    refs.detachTo(aARefs);
    ovfValues.detachTo(aAOvfValues);
    values.detachTo(aAQuilValues);
    extraConfigs.detachTo(aAExtraConfigValues);
    return S_OK;
}

HRESULT VirtualSystemDescription::GetDescription(SAFEARRAY **aATypes, SAFEARRAY **aARefs, SAFEARRAY **aAOvfValues,
                                                 SAFEARRAY **aAQuilValues, SAFEARRAY **aAExtraConfigValues)
{
    return describe([](const DescriptionEntry &) { return true; }, aATypes, aARefs, aAOvfValues, aAQuilValues,
                    aAExtraConfigValues);
}

HRESULT VirtualSystemDescription::GetDescriptionByType(VirtualSystemDescriptionType aAType, SAFEARRAY **aATypes,
                                                       SAFEARRAY **aARefs, SAFEARRAY **aAOvfValues,
                                                       SAFEARRAY **aAQuilValues, SAFEARRAY **aAExtraConfigValues)
{
    return describe([aAType](const DescriptionEntry &e) { return e.type == aAType; }, aATypes, aARefs, aAOvfValues,
                    aAQuilValues, aAExtraConfigValues);
}

HRESULT VirtualSystemDescription::GetValuesByType(VirtualSystemDescriptionType aAType,
                                                  VirtualSystemDescriptionValueType aAWhich, SAFEARRAY **aValues)
{
    if (!aValues)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);

    std::vector<const com::Utf8Str *> apValues;
    static const com::Utf8Str s_strNone;
    for (const DescriptionEntry &e : m->entries)
    {
        if (e.type != aAType)
            continue;
        switch (aAWhich)
        {
            case VirtualSystemDescriptionValueType_Reference: apValues.push_back(&e.reference); break;
            case VirtualSystemDescriptionValueType_Original: apValues.push_back(&e.ovfValue); break;
            case VirtualSystemDescriptionValueType_Auto: apValues.push_back(&e.finalValue); break;
            case VirtualSystemDescriptionValueType_ExtraConfig: apValues.push_back(&e.finalExtraConfig); break;
            default: apValues.push_back(&s_strNone); break;
        }
    }
    com::SafeArray<BSTR> values(apValues.size());
    if (values.size() != apValues.size())
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < apValues.size(); i++)
        applianceTextTo(*apValues[i], &values[i]);
    values.detachTo(aValues);
    return S_OK;
}

HRESULT VirtualSystemDescription::SetFinalValues(SAFEARRAY *aAEnabled, SAFEARRAY *aAQuilValues,
                                                 SAFEARRAY *aAExtraConfigValues)
{
    HRESULT hrc = argumentNotNullCheck(aAEnabled, "aEnabled");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aAQuilValues, "argQuilValues");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aAExtraConfigValues, "argExtraConfigValues");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    // An array of another element type counts as empty, and so fails the count test.
    com::SafeArray<BOOL> const enabled(aAEnabled);
    com::SafeArray<BSTR> const values(aAQuilValues);
    com::SafeArray<BSTR> const extraConfigs(aAExtraConfigValues);
    size_t const c = m->entries.size();
    if (enabled.size() != c || values.size() != c || extraConfigs.size() != c)
        return E_INVALIDARG;
    // Convert everything first, so that a text that cannot be converted changes nothing.
    std::vector<std::pair<com::Utf8Str, com::Utf8Str>> aNew(c);
    for (size_t i = 0; i < c; i++)
    {
        hrc = argumentTextCheck(values[i], "argQuilValues");
        if (SUCCEEDED(hrc))
            hrc = argumentTextCheck(extraConfigs[i], "argExtraConfigValues");
        if (FAILED(hrc))
            return hrc;
        aNew[i] = {com::Utf8Str(values[i]), com::Utf8Str(extraConfigs[i])};
    }
    size_t i = 0;
    for (DescriptionEntry &e : m->entries)
    {
        if (enabled[i])
        {
            e.finalValue = std::move(aNew[i].first);
            e.finalExtraConfig = std::move(aNew[i].second);
        }
        else
            e.type = VirtualSystemDescriptionType_Ignore;
        i++;
    }
    return S_OK;
}

HRESULT VirtualSystemDescription::AddDescription(VirtualSystemDescriptionType aAType, BSTR aAQuilValue,
                                                 BSTR aAExtraConfigValue)
{
    HRESULT hrc = argumentTextCheck(aAQuilValue, "aAQuilValue");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aAExtraConfigValue, "aAExtraConfigValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    com::Utf8Str const strValue(aAQuilValue);
    addEntry(aAType, com::Utf8Str(), strValue, strValue, 0, com::Utf8Str(aAExtraConfigValue));
    return S_OK;
}
