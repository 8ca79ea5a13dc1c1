// Medium: a hard disk, DVD or floppy image known to the server, and its IMedium. This is its
// core: identity, location, format, device type, the tree of differencing children, the ids of
// the registries (settings files) it belongs to, the three ways it is made (to be created, an
// existing image, a registry record), its record, path updates and closing. The members of
// IMedium not listed here answer E_NOTIMPL until the medium's remaining parts are built.
#pragma once

#include <server/quillstone.h>

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <list>
#include <memory>
#include <vector>

namespace settings {
struct Medium;
}

class Medium : public QuillstoneBase, public quilapifake::IMediumNotImpl
{
public:
    QUIL_API_OBJECT(Medium, IMedium)

    enum HDDOpenMode
    {
        OpenReadWrite,
        OpenReadOnly,
    };

    /** A hard disk to be created in the format at the location; no file is made here. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &aFormat, const com::Utf8Str &aLocation,
                 const com::Guid &uuidMachineRegistry, Quillstone::GuidList *pllRegistriesThatNeedSaving);
    /** An existing image file, read for its id and format. */
    HRESULT init(Quillstone *aParent, const com::Utf8Str &aLocation, HDDOpenMode enOpenMode, bool fForceNewUuid,
                 DeviceType aDeviceType);
    /**
     * A medium of a registry record (relative locations taken from strMachineFolder, else the
     * home folder); a hard disk's children are made and registered with it.
     */
    HRESULT init(Quillstone *aParent, Medium *aParentMedium, DeviceType aDeviceType,
                 const com::Guid &uuidMachineRegistry, const settings::Medium &rData,
                 const com::Utf8Str &strMachineFolder);
    /** Uninitialises the children first, then the medium. */
    void uninit() override;

    // Read under the medium's lock; the id, device type and parent are fixed after init.
    const com::Guid &getId() const noexcept;
    DeviceType getDeviceType() const noexcept;
    Medium *getParent() const noexcept;
    com::Utf8Str getLocationFull();
    std::vector<ComObjPtr<Medium>> getChildren();

    /** False, nothing added, for a hard disk already in a registry or an id already listed. */
    bool addRegistry(const com::Guid &aId, bool fRecurse);
    /** False when the id was not listed. */
    bool removeRegistry(const com::Guid &aId, bool fRecurse);
    bool isInRegistry(const com::Guid &aId);
    void collectRegistryIds(Quillstone::GuidList &llRegistryIDs);
    /** The first machine using the medium or a descendant; none until machines attach media. */
    com::Guid firstUsingMachine();

    /** Fills the medium's record with its children nested. */
    HRESULT saveSettings(settings::Medium &rData, const com::Utf8Str &strHardDiskFolder);
    /** Moves the location from under strOldPath to under strNewPath, where it lies there. */
    HRESULT updatePath(const com::Utf8Str &strOldPath, const com::Utf8Str &strNewPath);
    /** Unregisters and uninitialises the medium; the registries it was in go to the list. */
    HRESULT close(Quillstone::GuidList *pllRegistriesThatNeedSaving);

    // IMedium
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_State(MediumState *aState) override;
    HRESULT get_Location(BSTR *aLocation) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_DeviceType(DeviceType *aDeviceType) override;
    HRESULT get_Format(BSTR *aFormat) override;
    HRESULT get_Type(MediumType *aType) override;
    HRESULT get_Parent(IMedium **aParent) override;
    HRESULT get_Children(SAFEARRAY **aChildren) override;
    HRESULT get_ReadOnly(BOOL *aReadOnly) override;
    HRESULT Close() override;

protected:
    Medium();
    ~Medium() override;

private:
    struct Data;

    HRESULT setFormat(const com::Utf8Str &aFormat);
    HRESULT setLocation(const com::Utf8Str &aLocation, const com::Utf8Str &strBaseFolder = com::Utf8Str());

    Quillstone *mParent = nullptr;
    std::unique_ptr<Data> m;
};
