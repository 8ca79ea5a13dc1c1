// MediumFormat: one back end of the disk image library as an API object: its id, capability
// word, file extensions and configuration properties. Fixed after init, read without a lock.
#pragma once

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>

#include <vector>

struct VDBACKENDINFO;

class MediumFormat : public QuillstoneBase, public com::DispatchImpl<IMediumFormat>
{
public:
    QUIL_API_OBJECT(MediumFormat, IMediumFormat)

    struct Property
    {
        com::Utf8Str strName;
        com::Utf8Str strDescription;
        DataType enmType;
        ULONG fFlags;
        com::Utf8Str strDefaultValue;
    };

    /** From one back-end description of the library. */
    HRESULT init(const VDBACKENDINFO *aVDInfo);
    void uninit() override;

    const com::Utf8Str &getId() const noexcept { return mId; }
    uint64_t getCapabilities() const noexcept { return mCapabilities; }
    const std::vector<com::Utf8Str> &getFileExtensions() const noexcept { return mFileExtensions; }
    const std::vector<Property> &getProperties() const noexcept { return mProperties; }

    // IMediumFormat
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Capabilities(ULONG *aCaps) override;
    HRESULT DescribeFileExtensions(SAFEARRAY **aExtensions, SAFEARRAY **aType) override;
    HRESULT DescribeProperties(SAFEARRAY **aNames, SAFEARRAY **aDescription, SAFEARRAY **aTypes, SAFEARRAY **aFlags,
                               SAFEARRAY **aDefaults) override;

protected:
    MediumFormat() = default;
    ~MediumFormat() override = default;

private:
    com::Utf8Str mId;
    com::Utf8Str mName;
    uint64_t mCapabilities = 0;
    std::vector<com::Utf8Str> mFileExtensions;
    std::vector<DeviceType> mDeviceTypes;
    std::vector<Property> mProperties;
};
