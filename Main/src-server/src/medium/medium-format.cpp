// MediumFormat: a disk image back end as the API describes it.
#include <server/medium/medium-format.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <ddu/vd-backend-info.h>
#include <glue/safearray.h>

HRESULT MediumFormat::init(const VDBACKENDINFO *aVDInfo)
{
    if (!aVDInfo)
    {
        reportAssertion("aVDInfo", __FILE__, __LINE__, "MediumFormat::init");
        return E_INVALIDARG;
    }
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    mId = aVDInfo->pszBackend;
    mName = aVDInfo->pszBackend;
    mCapabilities = static_cast<uint32_t>(aVDInfo->uBackendCaps);
    for (const VDFILEEXTENSION *p = aVDInfo->paFileExtensions; p && p->pszExtension; p++)
    {
        mFileExtensions.emplace_back(p->pszExtension);
        switch (p->enmType)
        {
            case VDTYPE_HDD: mDeviceTypes.push_back(DeviceType_HardDisk); break;
            case VDTYPE_DVD: mDeviceTypes.push_back(DeviceType_DVD); break;
            case VDTYPE_FLOPPY: mDeviceTypes.push_back(DeviceType_Floppy); break;
            default: return E_INVALIDARG;
        }
    }
    for (const VDCONFIGINFO *pa = aVDInfo->paConfigInfo; pa && pa->pszKey; pa++)
    {
        Property prop{pa->pszKey, "", DataType_Int32, static_cast<ULONG>(pa->uKeyFlags), ""};
        switch (pa->enmValueType)
        {
            case VDCFGVALUETYPE_INTEGER:
            case VDCFGVALUETYPE_STRING:
                prop.enmType = pa->enmValueType == VDCFGVALUETYPE_INTEGER ? DataType_Int32 : DataType_String;
                if (pa->pszDefaultValue)
                    prop.strDefaultValue = pa->pszDefaultValue;
                break;
            case VDCFGVALUETYPE_BYTES:
                prop.enmType = DataType_Int8;
                if (pa->pszDefaultValue)
                {
                    prop.strDefaultValue = pa->pszDefaultValue;
                    prop.fFlags |= DataFlags_Array;
                }
                break;
            default:
                return E_INVALIDARG;
        }
        if (pa->uKeyFlags != static_cast<ULONG>(pa->uKeyFlags))
        {
            reportAssertion("pa->uKeyFlags == ((ULONG)pa->uKeyFlags)", __FILE__, __LINE__, "MediumFormat::init");
            return E_FAIL;
        }
        mProperties.push_back(prop);
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void MediumFormat::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mProperties.clear();
    mFileExtensions.clear();
    mDeviceTypes.clear();
    mCapabilities = 0;
    mId = com::Utf8Str();
    mName = com::Utf8Str();
}

HRESULT MediumFormat::get_Id(BSTR *aId)
{
    HRESULT const hrc = outPointerCheck(aId, "aId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mId.cloneTo(aId);
    return S_OK;
}

HRESULT MediumFormat::get_Name(BSTR *aName)
{
    HRESULT const hrc = outPointerCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mName.cloneTo(aName);
    return S_OK;
}

HRESULT MediumFormat::get_Capabilities(ULONG *aCaps)
{
    HRESULT const hrc = outPointerCheck(aCaps, "aCaps");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (mCapabilities & UINT64_C(0x80000000))
        return reportAssertion("(uint64_t)m.capabilities == ((ULONG)m.capabilities)", __FILE__, __LINE__,
                               "MediumFormat::get_Capabilities");
    *aCaps = static_cast<ULONG>(mCapabilities);
    return S_OK;
}

HRESULT MediumFormat::DescribeFileExtensions(SAFEARRAY **aExtensions, SAFEARRAY **aType)
{
    HRESULT const hrc = outPointerCheck(aExtensions, "aFileExtensions");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::SafeArray<BSTR> aNames(mFileExtensions.size());
    for (size_t i = 0; i < mFileExtensions.size(); i++)
        mFileExtensions[i].cloneTo(&aNames[i]);
    aNames.detachTo(aExtensions);
    if (aType)
    {
        com::SafeArray<DeviceType> aTypes(mDeviceTypes.size());
        for (size_t i = 0; i < mDeviceTypes.size(); i++)
            aTypes[i] = mDeviceTypes[i];
        aTypes.detachTo(aType);
    }
    return S_OK;
}

HRESULT MediumFormat::DescribeProperties(SAFEARRAY **aNames, SAFEARRAY **aDescription, SAFEARRAY **aTypes,
                                         SAFEARRAY **aFlags, SAFEARRAY **aDefaults)
{
    HRESULT hrc = outPointerCheck(aNames, "aNames");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aDescription, "aDescriptions");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aTypes, "aTypes");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aFlags, "aFlags");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aDefaults, "aDefaults");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    size_t const c = mProperties.size();
    com::SafeArray<BSTR> names(c), descriptions(c), defaults(c);
    com::SafeArray<DataType> types(c);
    com::SafeArray<ULONG> flags(c);
    for (size_t i = 0; i < c; i++)
    {
        Property const &r = mProperties[i];
        r.strName.cloneTo(&names[i]);
        r.strDescription.cloneTo(&descriptions[i]);
        types[i] = r.enmType;
        flags[i] = r.fFlags;
        r.strDefaultValue.cloneTo(&defaults[i]);
    }
    names.detachTo(aNames);
    descriptions.detachTo(aDescription);
    types.detachTo(aTypes);
    flags.detachTo(aFlags);
    defaults.detachTo(aDefaults);
    return S_OK;
}
