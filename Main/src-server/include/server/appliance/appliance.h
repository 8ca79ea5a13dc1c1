// Appliance: the API object through which a client reads an OVF appliance, has it interpreted
// into virtual system descriptions, imports it as machines or writes machines out as one.
// Reading, importing and writing run as tasks on threads of their own ("Appliance::Task") and
// report through a progress object that the member hands out at once.
//
// Internal failures are reported by setting the error on the appliance and throwing the
// result code (an HRESULT); the member or task body catches it and returns it.
#pragma once

#include <server/appliance/appliance-location.h>

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>

class Medium;
class Progress;
class Quillstone;
class VirtualSystemDescription;
struct Sha1Storage;
struct VDINTERFACEIO;
struct RTS3INT;

namespace ovf {
struct ControllerRecord;
struct DiskRecord;
struct VirtualSystemRecord;
}
namespace util {
class AutoWriteLock;
class AutoWriteLockBase;
}
namespace xml {
class Document;
class ElementNode;
}

class Appliance : public QuillstoneBase, public com::DispatchImpl<IAppliance>
{
public:
    QUIL_API_OBJECT(Appliance, IAppliance)

    enum BusyState : uint32_t
    {
        StateIdle = 0,
        StateImporting = 1,
        StateExporting = 2,
    };

    /** The plans of prepareProgress. */
    enum ProgressLayout : uint32_t
    {
        FileImport = 0,
        S3Import = 1,
        FileWrite = 2,
        S3Write = 3,
    };

    /** What prepareProgress sets a progress up with. */
    struct ProgressPlan
    {
        ULONG cOperations = 0;
        ULONG uTotalWeight = 0;
        ULONG uFirstWeight = 0;
        ULONG uManifestWeight = 0;
    };

    struct Data;
    struct Task;
    struct ImportState;
    struct EnvelopeBuildState;

    HRESULT init(Quillstone *aParent);
    void uninit() override;

    // IAppliance
    HRESULT get_Path(BSTR *aPath) override;
    HRESULT get_Disks(SAFEARRAY **aDisks) override;
    HRESULT get_VirtualSystemDescriptions(SAFEARRAY **aVirtualSystemDescriptions) override;
    HRESULT get_Machines(SAFEARRAY **aMachines) override;
    HRESULT Read(BSTR aFile, IProgress **aProgress) override;
    HRESULT Interpret() override;
    HRESULT ImportMachines(SAFEARRAY *aOptions, IProgress **aProgress) override;
    HRESULT CreateVFSExplorer(BSTR aAUri, IVFSExplorer **aExplorer) override;
    HRESULT Write(BSTR aFormat, BOOL aManifest, BSTR aPath, IProgress **aProgress) override;
    HRESULT GetWarnings(SAFEARRAY **aWarnings) override;

    // Internal operations shared by reading, interpretation, import and export. The ones that
    // fail throw the result after setting the error on the appliance.
    /** Caller holds the object lock; false with the busy error set while importing or exporting. */
    bool checkNotBusy();
    /** Fills the record from a location string; E_NOTIMPL (no text) for WebDAV. */
    void parseLocation(const com::Utf8Str &aLocation, ApplianceLocation &aRecord);
    /** Splits "/bucket/rest" into the bucket and "/rest"; E_INVALIDARG with a text otherwise. */
    void splitBucket(com::Utf8Str &aPath, com::Utf8Str &aBucket);
    /** Creates and sets up the operation's progress by the plan; the progress init's result. */
    HRESULT prepareProgress(ComObjPtr<Progress> &aProgress, const com::Utf8Str &aDescription,
                            ProgressLayout aLayout);
    /** The plan of prepareProgress; sets the disk, first operation and manifest weights. */
    ProgressPlan planProgress(ProgressLayout aLayout);
    /** Adds up the hard disk image entries of all descriptions (totalDisksMB, diskCount). */
    void computeDiskWeights();
    /**
     * Mirrors the nested progress into the own one until it completes; throws its failure. The
     * caller joins the nested task where it started it (NestedTaskJoin), so that however the
     * following ends, the nested task has ended first.
     */
    void followAsyncProgress(Progress *aOwnProgress, IProgress *aNested);
    void addWarning(const char *aFormat, ...);
    /** Tries the name, then "name_1", "name_2" ... until no registered machine has it. */
    void makeUniqueMachineName(com::Utf8Str &aName);
    /**
     * The name a virtual system gives its machine: its machine element's, else its id, else
     * the guest OS type; without the blanks around it (machineNameFrom). Empty, with aWhy
     * telling why, where the name given names no machine.
     */
    static com::Utf8Str ownMachineName(const com::Utf8Str &aElementName, const com::Utf8Str &aSystemId,
                                       const com::Utf8Str &aOsType, com::Utf8Str &aWhy);
    /**
     * Tries the path, then "dir/name_1.ext" ... until neither a file, a registered disk nor
     * another disk of the same import (aTaken) has it.
     */
    void makeUniqueDiskPath(com::Utf8Str &aPath, const std::set<com::Utf8Str> &aTaken = {});
    /**
     * The largest disk image an import makes (the system properties' InfoVDSize): a disk
     * without a file declared larger gets a warning from the interpretation and a refusal from
     * the import, an image whose own disk is larger a refusal from its copy, before anything is
     * written.
     */
    uint64_t largestImportedDisk();
    /** The most disk images without a file that one import creates (empty ones of their declared size). */
    static constexpr size_t kcMaxEmptyDisks = 64;
    /** How many of the largest disk images (largestImportedDisk) all of them may declare together. */
    static constexpr uint64_t kcMaxEmptyDiskTotalLargest = 16;
    /**
     * What the descriptions make an import create from declared sizes alone: the disk images
     * without a file (but those the client chose by UUID), counted and added up. Beyond
     * kcMaxEmptyDisks or kcMaxEmptyDiskTotalLargest largest disks in all, the interpretation
     * warns (fRefuse false) and the import refuses before anything is written (fRefuse true).
     */
    void boundEmptyDisks(const std::list<ComObjPtr<VirtualSystemDescription>> &aDescriptions, bool fRefuse);
    /** The S3 client's progress callback: 0 continues, -1 stops the transfer. */
    static int s3ProgressCallback(unsigned aPercent, void *aUser);
    /** The text of a NetworkAttachmentType value; empty for values outside the list. */
    static const char *networkAttachmentName(uint32_t aType) noexcept;

    /** Appends a description (the export's, one per machine); callers hold the object lock. */
    void appendDescription(VirtualSystemDescription *aDescription);

    /** The root object; null once uninitialised. */
    Quillstone *root() const noexcept { return mRoot; }
    /** The data record; callers hold the object lock. */
    Data &data() noexcept { return *m; }

    /** For tests only: holds the busy state as an import or export body would. */
    void testSetBusyState(BusyState aState);
    /** For tests only: the next task thread fails to start with this status (once). */
    static void testFailNextTaskThread(int vrc) noexcept;

protected:
    Appliance();
    ~Appliance() override;

private:
    HRESULT startReadTask(const ApplianceLocation &aLocation, ComObjPtr<Progress> &aProgress);
    HRESULT startImportTask(const ApplianceLocation &aLocation, ComObjPtr<Progress> &aProgress);
    /** aReplace: the package's files replace existing ones of their names once it is whole. */
    HRESULT startWriteTask(int32_t aOvfVersion, const ApplianceLocation &aLocation, ComObjPtr<Progress> &aProgress,
                           bool aReplace = false);

    // The task bodies (S3 and writing come with their own work).
    HRESULT readLocalAppliance(Task &aTask);
    HRESULT readFromS3(Task &aTask);
    HRESULT importLocalAppliance(Task &aTask);
    HRESULT importFromS3(Task &aTask);
    HRESULT writeLocalAppliance(Task &aTask);
    HRESULT writeToS3(Task &aTask);

    // The S3 bodies (appliance-s3.cpp): their temporary folder, the client with the task's
    // progress callback, and the texts of a failed transfer.
    class S3Scratch;
    /**
     * The frame of the three S3 bodies: the lock, the bucket split, the temporary folder and
     * its removal on every path; the work throws its failures.
     */
    using S3BodyWork = std::function<void(S3Scratch &aScratch, const com::Utf8Str &aPath, const com::Utf8Str &aBucket,
                                          util::AutoWriteLock &aLock)>;
    HRESULT s3Body(Task &aTask, bool aStatusInText, const S3BodyWork &aWork);
    HRESULT s3Open(Task &aTask, RTS3INT *&ahS3);
    /** Follows a nested task's progress with the appliance's write lock left meanwhile. */
    void followNested(util::AutoWriteLock &aLock, Task &aTask, Progress *aNested);
    HRESULT s3TransferFailure(int aVrc, bool aUpload, const char *aFile, const char *aDeniedTail);

    // Reading (appliance-read.cpp).
    HRESULT readPlainDescriptor(Task &aTask);
    HRESULT readArchiveDescriptor(Task &aTask);
    HRESULT loadDescriptor(Task &aTask, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage);

    // Interpretation (appliance-interpret.cpp); throws.
    void interpretSystem(const ovf::VirtualSystemRecord &aSystem,
                         std::list<ComObjPtr<VirtualSystemDescription>> &aDescriptions);

    // Import (appliance-import.cpp); the bodies release the lock while they work.
    HRESULT importPlainAppliance(Task &aTask, util::AutoWriteLock &aLock);
    HRESULT importArchiveAppliance(Task &aTask, util::AutoWriteLock &aLock);
    HRESULT readManifestFile(const com::Utf8Str &aPath, void **aBuf, size_t *aSize, VDINTERFACEIO *aCallbacks,
                             Sha1Storage &aStorage);
    HRESULT verifyManifest(const com::Utf8Str &aPath, ImportState &aState, const void *aBuf, size_t aSize);
    /** Removes what a failed import made: its machines, the images it created and its new folders. */
    void rollBackImport();

    // Machines from descriptions (appliance-import-machine.cpp); all throw.
    void importAllMachines(ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage);
    /** Chooses the machine's name and creates its folder in one step; moves the disk targets along. */
    void reserveMachineFolder(VirtualSystemDescription &aDescription, ImportState &aState);
    void buildMachineFromEntries(const ovf::VirtualSystemRecord &aSystem, VirtualSystemDescription &aDescription,
                                 ComPtr<IMachine> &aMachine, ImportState &aState, VDINTERFACEIO *aCallbacks,
                                 Sha1Storage &aStorage);
    void buildMachineFromProductElement(VirtualSystemDescription &aDescription, ComPtr<IMachine> &aMachine,
                                        ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage);
    void createTargetDisk(const ovf::DiskRecord &aDisk, const com::Utf8Str &aTarget, ComObjPtr<Medium> &aMedium,
                          ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage);
    void mapDiskAttachment(const ovf::ControllerRecord &aController, uint32_t aAddress, com::Utf8Str &aName,
                           int32_t &aPort, int32_t &aDevice);

    // Writing (appliance-write.cpp); the bodies get the two-handle lock (the appliance, the media
    // tree) that they release while disk images are converted.
    HRESULT writePlainPackage(Task &aTask, util::AutoWriteLockBase &aLock);
    HRESULT writeArchivePackage(Task &aTask, util::AutoWriteLockBase &aLock);
    HRESULT writePackage(Task &aTask, util::AutoWriteLockBase &aLock, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage);

    // The descriptor (appliance-envelope.cpp); both throw. The lock is released while a machine
    // copies its settings into the document.
    void buildEnvelope(util::AutoWriteLockBase &aLock, xml::Document &aDoc, EnvelopeBuildState &aState,
                       const com::Utf8Str &aPath, int32_t aOvfVersion);
    void buildVirtualSystem(util::AutoWriteLockBase &aLock, xml::ElementNode &aParent,
                            std::list<xml::ElementNode *> &aUuidElements, VirtualSystemDescription &aDescription,
                            int32_t aOvfVersion, EnvelopeBuildState &aState);

    Quillstone *mRoot = nullptr;
    std::unique_ptr<Data> m;
};
