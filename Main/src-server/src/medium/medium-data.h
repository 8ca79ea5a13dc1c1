// The data record of a Medium, shared by the files that implement the medium.
#pragma once

#include <server/medium/medium.h>
#include <server/medium/medium-format.h>

#include <ddu/vd-ifs.h>
#include <rt/semevent.h>
#include <rt/uuid.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

using PropertyMap = std::map<std::string, std::string>;

struct Medium::Data
{
    Quillstone *pRoot = nullptr; // not a counted reference: the root outlives its media
    ComObjPtr<Medium> pParent;
    std::vector<ComObjPtr<Medium>> llChildren;
    Quillstone::GuidList llRegistryIDs;
    com::Guid id;
    com::Utf8Str strDescription;
    MediumState state = MediumState_NotCreated;
    std::atomic<ULONG> variant{MediumVariant_Standard}; // the check writes it without the object lock
    com::Utf8Str strLocationFull;
    uint64_t size = 0;
    com::Utf8Str strLastAccessError;
    std::list<BackRef> backRefs;
    uint64_t readers = 0;
    MediumState preLockState = MediumState_NotCreated;
    RTSEMEVENTMULTI queryInfoSem = NIL_RTSEMEVENTMULTI;
    bool queryInfoRunning = false;
    com::Utf8Str strFormat;
    ComObjPtr<MediumFormat> formatObj;
    MediumType type = MediumType_Normal;
    DeviceType devType = DeviceType_HardDisk;
    uint64_t logicalSize = 0;
    HDDOpenMode hddOpenMode = OpenReadWrite;
    bool autoReset = false;
    com::Guid uuidImage;
    com::Guid uuidParentImage;
    bool hostDrive = false;
    /**
     * The format's properties: an immutable snapshot, replaced whole under the object write lock,
     * so that the library's configuration callbacks read it without taking any lock.
     */
    std::atomic<std::shared_ptr<const PropertyMap>> properties{std::make_shared<const PropertyMap>()};
    uint32_t numCreateDiffTasks = 0;
    /** Not written into its registry yet (setLeftOutOfRegistry). */
    bool fLeftOutOfRegistry = false;
    /** Handed back by an Unregister for its Delete or Close (setHandedBack). */
    std::atomic<bool> fHandedBack{false};
    /** Kept back by a machine's deletion for the disks of others that build on it (setKeptForOthers). */
    std::atomic<bool> fKeptForOthers{false};
    com::Utf8Str vdError;

    VDINTERFACE vdIfError{};
    VDINTERFACE vdIfConfig{};
    VDINTERFACE vdIfTcpNet{};
    PVDINTERFACE vdDiskIfaces = nullptr;
    PVDINTERFACE vdImageIfaces = nullptr;
};

/** A new random UUID. */
inline com::Guid newMediumId()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    return com::Guid(uuid);
}
