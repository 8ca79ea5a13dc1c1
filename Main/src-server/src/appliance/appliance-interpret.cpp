// Interpreting an appliance: one virtual system description per virtual system of the read
// descriptor, with the product's limits applied and warnings where the descriptor asks for
// more than a machine can have.
//
// Linux notes:
// - A disk's target path joins the machine folder and the file name with '/'.
#include "appliance-data.h"

#include <server/root/quillstone.h>
#include <server/root/system-properties.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <ovf/ovf-os-types.h>
#include <settings/machine-config-file.h>

#include <rt/err.h>
#include <rt/utf8.h>
#include <rt/uuid.h>

#include <algorithm>

namespace {

// Upper bound for the CPU count; interpretSystem lowers a larger count to it with a warning
// instead of refusing the appliance.
constexpr uint32_t kcApplianceMaxCpus = 32;
constexpr uint64_t kcApplianceMinRamMB = 4;
// Both memory bounds are in MB, not bytes: 0x200000 is 2,097,152 MB, or 2 TiB. They still fit the
// 32-bit unsigned that the warning prints them as.
constexpr uint64_t kcApplianceMaxRamMB = 0x200000;
constexpr size_t kcApplianceMaxNics = 8;

/** The network names a descriptor may use as they stand; anything else means bridged. */
const char *applianceKnownNetwork(const RTCString &rName)
{
    // The result is one of these static strings or a literal, so it stays valid after the call,
    // whatever happens to rName. The match ignores case but returns the spelling of the table:
    // "nat" gives "NAT".
    static const char *const s_apszNames[] = {"Null", "NAT", "Bridged", "Internal", "HostOnly", "Generic"};
    for (const char *pszName : s_apszNames)
        if (rName.equalsIgnoreCase(pszName))
            return pszName;
    return "Bridged";
}

/** The adapter type a descriptor's adapter gets, starting from the guest OS type's default. */
NetworkAdapterType applianceAdapterType(const RTCString &rType, const RTCString &rSystemType,
                                        NetworkAdapterType enmDefault)
{
    // A PCNet request keeps the guest's default when that is already one of the two PCNet types.
    // With a default of I82540EM it gives Am79C970A.
    if (rType.equalsIgnoreCase("PCNet32"))
        return enmDefault == NetworkAdapterType_Am79C970A || enmDefault == NetworkAdapterType_Am79C973
             ? enmDefault
             : NetworkAdapterType_Am79C970A;
    if (rType.equalsIgnoreCase("E10000"))
        return NetworkAdapterType_I82545EM;
    if (rType.equalsIgnoreCase("E1000"))
    {
        // The guest's default has a say only when the system type contains the product's name, in
        // any case. For other systems "E1000" means I82545EM, even if the guest's default is
        // I82540EM.
        if (!RTStrIStr(rSystemType.c_str(), "quillstone"))
            return NetworkAdapterType_I82545EM;
        return    enmDefault == NetworkAdapterType_I82540EM || enmDefault == NetworkAdapterType_I82543GC
               || enmDefault == NetworkAdapterType_I82545EM
             ? enmDefault
             : NetworkAdapterType_I82540EM;
    }
    // An empty or unknown type is no error: the guest's default is taken.
    return enmDefault;
}

} // namespace

uint64_t Appliance::largestImportedDisk()
{
    LONG64 cbLargest = 0;
    applianceCheck(mRoot->getSystemProperties()->get_InfoVDSize(&cbLargest));
    // The limit is signed at its source. A negative value becomes 0 here, since the plain cast
    // would turn it into an enormous limit.
    return uint64_t(std::max<LONG64>(cbLargest, 0));
}

// Sums up the disks without a file over all the given descriptions and compares both the count and
// the total with their limits. With fRefuse an excess throws; otherwise it only adds a warning and
// the descriptions stay as they are.
void Appliance::boundEmptyDisks(const std::list<ComObjPtr<VirtualSystemDescription>> &aDescriptions, bool fRefuse)
{
    // Each empty image costs its metadata (a grain directory grows with the size declared) and
    // a registration: what one small descriptor may ask for is bounded in all, not per disk alone.
    size_t cDisks = 0;
    uint64_t cbTotal = 0;
    for (const ComObjPtr<VirtualSystemDescription> &pDesc : aDescriptions)
        for (const DescriptionEntry *pEntry : pDesc->findByType(VirtualSystemDescriptionType_HardDiskImage))
        {
            // The entry's reference is the disk id that interpretSystem stored, which is the key
            // of the reader's disk map.
            auto const itDisk = m->reader->disks.find(pEntry->reference);
            RTUUIDVALUE uuid;
            // Not counted are ids the reader doesn't know, disks that come with a file, and
            // entries whose final value parses as a UUID instead of a path. The paths set by
            // interpretSystem contain a '/', so they never parse as one.
            if (itDisk == m->reader->disks.end() || itDisk->second.href.isNotEmpty()
                || RT_SUCCESS(RTUuidFromStr(&uuid, pEntry->finalValue.c_str())))
                continue;
            cDisks++;
            // A negative capacity counts as 0 bytes, so it can't lower the sum of the others, yet
            // the disk still counts in cDisks.
            cbTotal += uint64_t(std::max<int64_t>(itDisk->second.capacity, 0));
        }
    // The total limit is a multiple of the largest single disk, so it follows the system property
    // and becomes 0 when that is 0.
    uint64_t const cbMaxTotal = kcMaxEmptyDiskTotalLargest * largestImportedDisk();
    // Both limits are inclusive: exactly kcMaxEmptyDisks images of exactly cbMaxTotal bytes pass.
    if (cDisks <= kcMaxEmptyDisks && cbTotal <= cbMaxTotal)
        return;
    if (fRefuse)
        throw setError(QUIL_E_FILE_ERROR,
                       "Cannot create the %zu disk images of %RU64 MB in all that the appliance declares without a file: Quillstone creates at most %zu empty disk images of at most %RU64 MB in all in one import",
                       cDisks, cbTotal >> 20, kcMaxEmptyDisks, cbMaxTotal >> 20);
    addWarning("The appliance declares %zu disk images without a file of %RU64 MB in all, but Quillstone creates at most %zu empty disk images of at most %RU64 MB in all in one import.",
               cDisks, cbTotal >> 20, kcMaxEmptyDisks, cbMaxTotal >> 20);
}

// Rebuilds the descriptions from what the reader holds. The work runs unlocked on a local list
// under the busy state, and the list is published only if every system was interpreted; after a
// failure the appliance has no descriptions.
HRESULT Appliance::Interpret()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    // The check and the state change below happen under one hold of the write lock, so two callers
    // can't both find the appliance idle.
    if (!checkNotBusy())
        return E_ACCESSDENIED;
    // Cleared before the reader is checked, so descriptions of an earlier call don't survive a
    // call that fails from here on.
    m->descriptions.clear();
    if (!m->reader)
        return setError(E_FAIL, "Cannot interpret appliance without reading it first (call read() before interpret())");

    // The root object, guest OS types and descriptions take their own locks: the busy state
    // keeps other appliance operations out meanwhile.
    m->state = StateImporting;
    // From here until the lock is taken again, only StateImporting guards the reader's data that
    // the loop walks through.
    alock.release();
    std::list<ComObjPtr<VirtualSystemDescription>> descriptions;
    HRESULT hrc = S_OK;
    try
    {
        for (const ovf::VirtualSystemRecord &rSystem : m->reader->virtualSystems)
            interpretSystem(rSystem, descriptions);
        // Runs after the loop because the limits hold for the whole appliance, not per system.
        // Here an excess is only a warning and the call still succeeds.
        boundEmptyDisks(descriptions, false /*fRefuse*/);
    }
    catch (HRESULT hrcThrown)
    {
        // The helpers report failure by throwing a result code. Catching it here, not further out,
        // lets the code below put the state back to idle.
        hrc = hrcThrown;
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    alock.acquire();
    // Reset on success and failure alike; otherwise the appliance would stay busy and refuse later
    // operations.
    m->state = StateIdle;
    if (SUCCEEDED(hrc))
        m->descriptions = std::move(descriptions);
    return hrc;
}

// Builds one description and appends it as the last step, so a throw on the way leaves
// aDescriptions without a half-filled entry. The order matters: the name fixes the machine folder,
// and disks need both that folder and the controller entries added before them.
void Appliance::interpretSystem(const ovf::VirtualSystemRecord &aSystem,
                                std::list<ComObjPtr<VirtualSystemDescription>> &aDescriptions)
{
    ComObjPtr<VirtualSystemDescription> pDesc;
    applianceCheck(pDesc.createObject());
    applianceCheck(pDesc->init());

    // The product's own machine element, when there is one; its values count when set.
    const settings::MachineConfigFile *pConfig = nullptr;
    if (aSystem.quilMachineElement)
    {
        try
        {
            pDesc->importMachineElement(*aSystem.quilMachineElement);
        }
        catch (const RTCError &e)
        {
            // Interpret catches result codes and std::bad_alloc only, so the parser's exception
            // has to be turned into a result code here.
            throw setError(QUIL_E_FILE_ERROR, "%s", e.what());
        }
        pConfig = pDesc->machineConfig();
    }
    // Points into pConfig and is null exactly when pConfig is, so the tests of pHw below also tell
    // whether there is a machine element.
    const settings::Hardware *pHw = pConfig ? &pConfig->hardwareMachine : nullptr;

    com::Utf8Str strOsType;
    // The guest OS type comes from the machine element, then from the product's own type in the
    // descriptor, and only then from the generic CIM number and description.
    if (pConfig && pConfig->userData.strOsType.isNotEmpty())
        strOsType = pConfig->userData.strOsType;
    else if (aSystem.quilOsType.isNotEmpty())
        strOsType = aSystem.quilOsType;
    else
        ovf::convertCimOsTypeToGuestOsType(strOsType, aSystem.cimOsType, aSystem.osDescription);
    pDesc->addEntry(VirtualSystemDescriptionType_OS, "", com::Utf8StrFmt("%RU32", aSystem.cimOsType), strOsType);

    com::Utf8Str strWhy;
    com::Utf8Str strName =
        ownMachineName(pConfig ? pConfig->userData.strName : com::Utf8Str(), com::Utf8Str(aSystem.id), strOsType, strWhy);
    // An empty name means that none could be formed; strWhy then holds the reason.
    if (strName.isEmpty())
        throw setError(E_INVALIDARG, "%s", strWhy.c_str());
    // Must come before the folder is composed: the folder and the file names of disks without a
    // file derive from the final name.
    makeUniqueMachineName(strName);
    pDesc->addEntry(VirtualSystemDescriptionType_Name, "", aSystem.id, strName);

    com::Bstr bstrSettingsFile;
    // Only the folder of the composed settings path is kept; the disk targets below go into it.
    applianceCheck(mRoot->ComposeMachineFilename(com::Bstr(strName).raw(), nullptr, bstrSettingsFile.asOutParam()));
    com::Utf8Str strMachineFolder(bstrSettingsFile);
    strMachineFolder.stripFilename();

    struct
    {
        VirtualSystemDescriptionType enmType;
        // References into aSystem, not copies; the table is used up before this method returns.
        const RTCString &rText;
    } const aTexts[] = {
        {VirtualSystemDescriptionType_Product, aSystem.product},
        {VirtualSystemDescriptionType_Vendor, aSystem.vendor},
        {VirtualSystemDescriptionType_Version, aSystem.version},
        {VirtualSystemDescriptionType_ProductUrl, aSystem.productUrl},
        {VirtualSystemDescriptionType_VendorUrl, aSystem.vendorUrl},
        {VirtualSystemDescriptionType_Description, aSystem.annotation},
        {VirtualSystemDescriptionType_License, aSystem.licenseText},
    };
    for (const auto &rText : aTexts)
        if (rText.rText.isNotEmpty())
            pDesc->addEntry(rText.enmType, "", rText.rText, rText.rText);

    ComPtr<IGuestOSType> pGuestOsType;
    applianceCheck(mRoot->GetGuestOSType(com::Bstr(strOsType).raw(), pGuestOsType.asOutParam()));

    // The machine element's count wins unless it is 0. A count of 40 from either source is lowered
    // to 32 with a warning.
    uint32_t cCpus = pHw && pHw->cCPUs ? pHw->cCPUs : aSystem.cpuCount;
    if (cCpus > kcApplianceMaxCpus)
    {
        addWarning("The virtual system \"%s\" claims support for %u CPU's, but Quillstone has support for max %u CPU's only.",
                   aSystem.id.c_str(), cCpus, kcApplianceMaxCpus);
        cCpus = kcApplianceMaxCpus;
    }
    if (aSystem.cpuCount == 0)
        cCpus = 1;
    pDesc->addEntry(VirtualSystemDescriptionType_CPU, "", com::Utf8StrFmt("%RU32", uint32_t(aSystem.cpuCount)),
                    com::Utf8StrFmt("%RU32", cCpus));

    // The descriptor's size is in bytes and the shift rounds down to whole MB: 536,870,912 bytes
    // give 512. The machine element's size is in MB already.
    uint64_t cMemoryMB = pHw && pHw->ulMemorySizeMB ? pHw->ulMemorySizeMB : aSystem.memoryBytes >> 20;
    if (cMemoryMB != 0 && (cMemoryMB < kcApplianceMinRamMB || cMemoryMB > kcApplianceMaxRamMB))
    {
        addWarning("The virtual system \"%s\" claims support for %llu MB RAM size, but Quillstone has support for min %u & max %u MB RAM size only.",
                   aSystem.id.c_str(), static_cast<unsigned long long>(cMemoryMB), unsigned(kcApplianceMinRamMB),
                   unsigned(kcApplianceMaxRamMB));
        // Clamped into the range rather than refused: 2 MB becomes 4 MB.
        cMemoryMB = std::min(std::max(cMemoryMB, kcApplianceMinRamMB), kcApplianceMaxRamMB);
    }
    if (aSystem.memoryBytes == 0)
    {
        ULONG cRecommendedMB = 0;
        applianceCheck(pGuestOsType->get_RecommendedRAM(&cRecommendedMB));
        cMemoryMB = cRecommendedMB;
    }
    // The two values differ in unit: the original is in bytes, the final one in MB.
    pDesc->addEntry(VirtualSystemDescriptionType_Memory, "", com::Utf8StrFmt("%RU64", aSystem.memoryBytes),
                    com::Utf8StrFmt("%RU64", cMemoryMB));

    // An enabled adapter of the machine element keeps its own controller type. Otherwise a sound
    // card named by the descriptor becomes AC97, whatever its type.
    if (pHw && pHw->audioAdapter.fEnabled)
        pDesc->addEntry(VirtualSystemDescriptionType_SoundCard, "", "",
                        com::Utf8StrFmt("%RU32", uint32_t(pHw->audioAdapter.controllerType)));
    else if (aSystem.soundCardType.isNotEmpty())
        pDesc->addEntry(VirtualSystemDescriptionType_SoundCard, "", aSystem.soundCardType,
                        com::Utf8StrFmt("%RU32", uint32_t(AudioControllerType_AC97)));

    // Either source is enough. The entry has no values; its presence alone asks for the
    // controller.
    if ((pHw && pHw->usbController.fEnabled) || aSystem.hasUsbController)
        pDesc->addEntry(VirtualSystemDescriptionType_USBController, "", "", "");

    // Adapters beyond the eighth are dropped with one warning.
    auto warnAboutSurplusNics = [&](size_t cNics) {
        if (cNics > kcApplianceMaxNics)
            addWarning("The virtual system \"%s\" claims support for %zu network adapters, but Quillstone has support for max %u network adapter only.",
                       aSystem.id.c_str(), cNics, unsigned(kcApplianceMaxNics));
    };
    // A machine element replaces the descriptor's adapters entirely, even when its own list is
    // empty or all its adapters are disabled.
    if (pHw)
    {
        warnAboutSurplusNics(pHw->llNetworkAdapters.size());
        size_t cSeen = 0;
        for (auto it = pHw->llNetworkAdapters.begin(); it != pHw->llNetworkAdapters.end() && cSeen < kcApplianceMaxNics;
             ++it, ++cSeen)
        {
            // Disabled adapters are skipped but still use up one of the eight places: of ten
            // adapters with the first two disabled, six get an entry.
            if (!it->fEnabled)
                continue;
            const char *pszAttachment = networkAttachmentName(it->mode);
            // The slot is recorded because skipped adapters leave gaps that the order of the
            // entries doesn't show.
            pDesc->addEntry(VirtualSystemDescriptionType_NetworkAdapter, "", pszAttachment,
                            com::Utf8StrFmt("%RU32", uint32_t(it->type)), 0,
                            com::Utf8StrFmt("slot=%RU32;type=%s", it->ulSlot, pszAttachment));
        }
    }
    else if (!aSystem.ethernetAdapters.empty())
    {
        warnAboutSurplusNics(aSystem.ethernetAdapters.size());
        NetworkAdapterType enmDefault = NetworkAdapterType_Am79C970A;
        applianceCheck(pGuestOsType->get_AdapterType(&enmDefault));
        size_t cSeen = 0;
        for (auto it = aSystem.ethernetAdapters.begin(); it != aSystem.ethernetAdapters.end() && cSeen < kcApplianceMaxNics;
             ++it, ++cSeen)
        {
            NetworkAdapterType const enmType = applianceAdapterType(it->adapterType, aSystem.virtualSystemType, enmDefault);
            // The original value keeps the descriptor's network name, while the extra settings get
            // the known one: "VM Network" stays visible but yields "type=Bridged".
            pDesc->addEntry(VirtualSystemDescriptionType_NetworkAdapter, "", it->networkName,
                            com::Utf8StrFmt("%RU32", uint32_t(enmType)), 0,
                            com::Utf8StrFmt("type=%s", applianceKnownNetwork(it->networkName)));
        }
    }

    bool fFloppy = false, fDvd = false;
    if (pConfig)
    {
        // Stops at the first controller after which both drive kinds have been found. The
        // descriptor's own drive flags aren't consulted when there is a machine element.
        for (auto itCtl = pConfig->storageMachine.llStorageControllers.begin();
             itCtl != pConfig->storageMachine.llStorageControllers.end() && !(fFloppy && fDvd); ++itCtl)
            for (const settings::AttachedDevice &rDevice : itCtl->llAttachedDevices)
            {
                fFloppy |= rDevice.deviceType == DeviceType_Floppy;
                fDvd |= rDevice.deviceType == DeviceType_DVD;
            }
    }
    else
    {
        fFloppy = aSystem.hasFloppyDrive;
        fDvd = aSystem.hasCdromDrive;
    }
    if (fFloppy)
        pDesc->addEntry(VirtualSystemDescriptionType_Floppy, "", "", "");
    if (fDvd)
        pDesc->addEntry(VirtualSystemDescriptionType_CDROM, "", "", "");

    // Controllers, in ascending instance id: two IDE, one SATA and one SCSI or SAS at most.
    uint32_t cIde = 0, cSata = 0, cScsi = 0;
    for (const auto &[uInstance, rController] : aSystem.controllers)
    {
        // The id is written as a signed number, and the disks below look their controller up with
        // the same cast. Both must stay alike, or ids above 0x7FFFFFFF would no longer match.
        com::Utf8StrFmt const strRef("%RI32", int32_t(uInstance));
        const RTCString &rType = rController.controllerType;
        switch (rController.system)
        {
            case ovf::ControllerSystem_IDE:
                // The counter runs on past the limit so that only the third IDE controller warns
                // and later ones are dropped silently; SATA works the same way. A dropped
                // controller gets no entry, so a disk attached to it fails the lookup below.
                if (cIde < 2)
                    pDesc->addEntry(VirtualSystemDescriptionType_HardDiskControllerIDE, strRef, rType,
                                    rType.equalsIgnoreCase("PIIX3") ? "PIIX3"
                                    : rType.equalsIgnoreCase("ICH6") ? "ICH6"
                                                                     : "PIIX4");
                else if (cIde == 2)
                    addWarning("The virtual \"%s\" system requests support for more than two IDE controller channels, but Quillstone supports only two.",
                               aSystem.id.c_str());
                cIde++;
                break;
            case ovf::ControllerSystem_SATA:
                if (cSata == 0)
                    pDesc->addEntry(VirtualSystemDescriptionType_HardDiskControllerSATA, strRef, rType, "AHCI");
                else if (cSata == 1)
                    addWarning("The virtual system \"%s\" requests support for more than one SATA controller, but Quillstone has support for only one",
                               aSystem.id.c_str());
                cSata++;
                break;
            case ovf::ControllerSystem_SCSI:
                // SAS and SCSI share this counter: after an "lsilogicsas" controller, a BusLogic
                // one is surplus. Each surplus one warns, since the message names its type and id.
                if (cScsi == 0)
                {
                    if (rType.equalsIgnoreCase("lsilogicsas"))
                        pDesc->addEntry(VirtualSystemDescriptionType_HardDiskControllerSAS, strRef, rType, "LsiLogicSas");
                    else
                        pDesc->addEntry(VirtualSystemDescriptionType_HardDiskControllerSCSI, strRef, rType,
                                        rType.equalsIgnoreCase("BusLogic") ? "BusLogic" : "LsiLogic");
                }
                else
                    addWarning("The virtual system \"%s\" requests support for an additional SCSI controller of type \"%s\" with ID %s, but Quillstone presently supports only one SCSI controller.",
                               aSystem.id.c_str(), rType.c_str(), strRef.c_str());
                cScsi++;
                break;
        }
    }

    // Disk images, in ascending disk id; each new image goes directly into the machine folder,
    // under a name that no other disk of the appliance takes.
    static const ovf::DiskRecord s_NoDisk;
    uint64_t const cbLargest = largestImportedDisk();
    std::set<com::Utf8Str> targets;
    // Targets of the systems interpreted before are taken too, so disks of two systems can't end
    // up with the same path.
    for (const ComObjPtr<VirtualSystemDescription> &pEarlier : aDescriptions)
        for (const DescriptionEntry *pEntry : pEarlier->findByType(VirtualSystemDescriptionType_HardDiskImage))
            targets.insert(pEntry->finalValue);
    for (const auto &[strDiskId, rVirtualDisk] : aSystem.virtualDisks)
    {
        auto const itDisk = m->reader->disks.find(rVirtualDisk.diskId);
        // An unknown disk id is treated as an empty record and passes through the same checks. The
        // record is static, so the reference stays valid.
        const ovf::DiskRecord &rDisk = itDisk != m->reader->disks.end() ? itDisk->second : s_NoDisk;
        if (!applianceIsVmdkFormat(rDisk.format))
            throw setError(QUIL_E_FILE_ERROR, "Unsupported format for virtual disk image in OVF: \"%s\"",
                           rDisk.format.c_str());
        // Only a warning: the disk still gets its entry. Testing for a positive capacity first
        // keeps a negative one from turning huge in the unsigned comparison.
        if (rDisk.href.isEmpty() && rDisk.capacity > 0 && uint64_t(rDisk.capacity) > cbLargest)
            addWarning("The virtual system \"%s\" declares the disk image \"%s\" without a file of %RU64 MB, but Quillstone creates empty disk images of max %RU64 MB only.",
                       aSystem.id.c_str(), rDisk.diskId.c_str(), uint64_t(rDisk.capacity) >> 20, cbLargest >> 20);
        // A disk without a file is named after the machine, so "web" gives "web.vmdk". Several
        // such disks start from the same name and rely on makeUniqueDiskPath to part them.
        com::Utf8Str const strFile = rDisk.href.isEmpty() ? com::Utf8StrFmt("%s.vmdk", strName.c_str())
                                                          : applianceHrefFileName(rDisk.href);
        com::Utf8Str strTarget = com::Utf8StrFmt("%s%c%s", strMachineFolder.c_str(), '/', strFile.c_str());
        makeUniqueDiskPath(strTarget, targets);
        targets.insert(strTarget);
        // Searches this description's own entries, which is why the controllers had to be added
        // first.
        const DescriptionEntry *pController = pDesc->findControllerById(int32_t(rVirtualDisk.controllerInstanceId));
        if (!pController)
            throw setError(E_FAIL,
                           "Cannot find hard disk controller with OVF instance ID %RI32 to which disk \"%s\" should be attached",
                           int32_t(rVirtualDisk.controllerInstanceId), rDisk.href.c_str());
        // The extra settings name the controller by its entry index, not by its OVF instance id:
        // "controller=5;channel=0" is address 0 on the controller at index 5. The disk id goes in
        // as the reference that boundEmptyDisks looks up.
        pDesc->addEntry(VirtualSystemDescriptionType_HardDiskImage, rVirtualDisk.diskId, rDisk.href, strTarget,
                        rDisk.suggestedSizeMB,
                        com::Utf8StrFmt("controller=%RI16;channel=%RI16", int16_t(pController->index),
                                        int16_t(rVirtualDisk.addressOnParent)));
    }

    aDescriptions.push_back(pDesc);
}
