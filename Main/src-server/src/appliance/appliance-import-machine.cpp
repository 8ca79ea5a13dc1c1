// Creating machines from the descriptions of an import: from the entries through the machine
// API, or from the product's own machine element corrected by the entries; the disk images
// made from the appliance's files (or empty ones) and where they are attached.
//
// Linux notes:
// - A disk's source path joins the descriptor's folder and the href's file name with '/'.
// - A host without a USB proxy service refuses the machine's USB controller: an appliance
//   without a USB controller leaves it alone, so it still imports there.
#include "appliance-import-state.h"

#include <server/host/host.h>
#include <server/machine/machine-file-name.h>
#include <server/machine/machine.h>
#include <server/medium/medium-format.h>
#include <server/medium/medium.h>
#include <server/root/quillstone.h>
#include <server/root/system-properties.h>
#include <server/appliance/import-folder.h>

#include <com/activation.h>
#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <settings/machine-config-file.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/strtonum.h>
#include <rt/uuid.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Network entries are given slots from 0 upwards in buildMachineFromEntries, so eight entries fill
// slots 0 to 7 and a ninth is refused there.
constexpr size_t kcImportMaxNics = 8;

/** Whether an href may name a disk file: relative and without "..", so it stays beside the descriptor. */
bool importHrefIsSafe(const RTCString &rHref)
{
    // The href is walked component by component, with both kinds of slash taken as separators.
    // "disks/../a.vmdk" is refused at its second component, while "a..b.vmdk" passes because ".."
    // counts just as a whole component. An empty href passes too: it stands for a disk without a
    // file, which createTargetDisk makes empty.
    const char *psz = rHref.c_str();
    if (*psz == '/' || *psz == '\\')
        return false;
    while (*psz)
    {
        size_t const cch = std::strcspn(psz, "/\\");
        if (cch == 2 && psz[0] == '.' && psz[1] == '.')
            return false;
        psz += cch;
        // Steps over the separator, but not past the terminating null when the last component has
        // been read.
        if (*psz)
            psz++;
    }
    return true;
}

/** Unlocks the import's session machine when a failure leaves it locked; the failure's text stays. */
void importUnlockAfterFailure(Appliance::ImportState &rState)
{
    // The flag is set right after a successful LockMachine and cleared after a successful
    // UnlockMachine, so calling this with no machine locked does nothing.
    if (!rState.sessionOpen)
        return;
    // UnlockMachine is a COM call of its own and could replace the thread's error info. The keeper
    // holds the text of the failure that led here until the unlock is done.
    com::ErrorInfoKeeper eik;
    rState.session->UnlockMachine();
    rState.sessionOpen = false;
}

/** Runs fnWork with the new machine locked through the import's session, then saves and unlocks. */
template <class Fn>
void importWithSessionMachine(IMachine *pMachine, Appliance::ImportState &rState, Fn &&fnWork)
{
    // The lock is taken outside the try block: if it fails, sessionOpen is still false and there
    // is nothing to undo. Nothing in this helper saves the settings, so fnWork has to call
    // SaveSettings itself before it returns, as both callers do; changes it leaves unsaved are not
    // written by the code here.
    applianceCheck(pMachine->LockMachine(rState.session, LockType_Write));
    rState.sessionOpen = true;
    try
    {
        fnWork();
        applianceCheck(rState.session->UnlockMachine());
        rState.sessionOpen = false;
    }
    catch (...)
    {
        // This also runs when the unlock above failed: sessionOpen is still true then, so the
        // unlock is tried once more before the exception goes on.
        importUnlockAfterFailure(rState);
        throw;
    }
}

// The machine object that belongs to the locked session. Drives and disks are attached through it
// and not through the pointer CreateMachine gave, so it is meant for use inside the work passed to
// importWithSessionMachine.
ComPtr<IMachine> importSessionMachine(Appliance::ImportState &rState)
{
    ComPtr<IMachine> pMachine;
    applianceCheck(rState.session->get_Machine(pMachine.asOutParam()));
    return pMachine;
}

/** The final value of the first entry of the type, or empty. */
com::Utf8Str importFirstValue(VirtualSystemDescription &rDesc, VirtualSystemDescriptionType enmType)
{
    // The final value is the one that holds after the client's changes. An empty result means
    // either no entry or an entry with an empty value, and the callers treat the two alike, as no
    // sound card or no description.
    VirtualSystemDescription::EntryList const list = rDesc.findByType(enmType);
    return list.empty() ? com::Utf8Str() : list.front()->finalValue;
}

} // namespace

// Checks and names the disk images of the whole appliance first, then builds the machines one
// after the other. One ImportState serves them all: its per-machine fields are filled again for
// each machine before a builder reads them, while the session and the digests carry over.
void Appliance::importAllMachines(ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage)
{
    // Descriptions and virtual systems are paired by position further down, so this check is what
    // keeps itDesc from running past the end of the descriptions.
    if (m->descriptions.size() < m->reader->virtualSystems.size())
        throw setError(E_FAIL, "%s", kszApplianceNotInterpreted);
    HRESULT const hrc = CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(aState.session.asOutParam()));
    if (FAILED(hrc))
        throw setError(hrc, "Could not create a session object to set up the imported machines");

    // Before any folder or image is made: a disk without a file is made empty at the size the
    // appliance declares, and one beyond the largest the import makes is refused, as are more
    // of them, or more in all, than one import makes (boundEmptyDisks); each image
    // the import creates gets a name no other of its images takes (a client may have given two
    // the same).
    uint64_t const cbLargest = largestImportedDisk();
    // Holds the target paths of all descriptions together, since two machines of one appliance may
    // name the same image just as two disks of one machine may.
    std::set<com::Utf8Str> targets;
    for (const ComObjPtr<VirtualSystemDescription> &pDesc : m->descriptions)
        for (DescriptionEntry *pEntry : pDesc->findByType(VirtualSystemDescriptionType_HardDiskImage))
        {
            // Only a disk record with an empty href and a capacity is measured here. Capacities
            // are in bytes and the message wants MB, hence the shift: 5368709120 >> 20 gives 5120.
            auto const itDisk = m->reader->disks.find(pEntry->reference);
            if (itDisk != m->reader->disks.end() && itDisk->second.href.isEmpty() && itDisk->second.capacity > 0
                && uint64_t(itDisk->second.capacity) > cbLargest)
                throw setError(QUIL_E_FILE_ERROR,
                               "Cannot create the disk image '%s' of %RU64 MB that the appliance declares without a file: Quillstone creates empty disk images of at most %RU64 MB",
                               pEntry->finalValue.c_str(), uint64_t(itDisk->second.capacity) >> 20, cbLargest >> 20);
            RTUUIDVALUE uuid;
            if (RT_SUCCESS(RTUuidFromStr(&uuid, pEntry->finalValue.c_str())))
                continue; // an image the client chose by UUID is not created
            if (targets.count(pEntry->finalValue))
            {
                // The new path is worked out on a copy, and the description's write lock is held
                // just for the assignment, as other threads may be reading the entry. The insert
                // below then records the changed path, so a third entry with the same name is
                // compared with both.
                com::Utf8Str strTarget = pEntry->finalValue;
                makeUniqueDiskPath(strTarget, targets);
                util::AutoWriteLock descLock(pDesc);
                pEntry->finalValue = strTarget;
            }
            targets.insert(pEntry->finalValue);
        }
    boundEmptyDisks(m->descriptions, true /*fRefuse*/);

    auto itDesc = m->descriptions.begin();
    for (const ovf::VirtualSystemRecord &rSystem : m->reader->virtualSystems)
    {
        // Taken in step with the loop over the virtual systems: the first description belongs to
        // the first system, and so on.
        ComObjPtr<VirtualSystemDescription> const pDesc = *itDesc++;
        VirtualSystemDescription &rDesc = *pDesc;

        VirtualSystemDescription::EntryList const names = rDesc.findByType(VirtualSystemDescriptionType_Name);
        if (names.empty())
            throw setError(QUIL_E_FILE_ERROR, "Missing VM name");
        aState.machineName = names.front()->finalValue;
        // Has to come before either builder: it may change the machine's name and rewrite the disk
        // targets in the description, and the builders read both.
        reserveMachineFolder(rDesc, aState);

        VirtualSystemDescription::EntryList const osTypes = rDesc.findByType(VirtualSystemDescriptionType_OS);
        if (osTypes.empty())
            throw setError(QUIL_E_FILE_ERROR, "Missing guest OS type");
        aState.osTypeId = osTypes.front()->finalValue;

        VirtualSystemDescription::EntryList const cpus = rDesc.findByType(VirtualSystemDescriptionType_CPU);
        // Two CPU entries are refused as well as none, with the same message. The memory entry
        // below is held to the same rule.
        if (cpus.size() != 1)
            throw setError(QUIL_E_FILE_ERROR, "CPU count missing");
        aState.cpuCount = RTStrToUInt32(cpus.front()->finalValue.c_str());
        // A guest with several CPUs needs hardware virtualization and an I/O APIC: 1 CPU leaves
        // both flags false, 2 set both. The assignment also clears what the machine before left in
        // the shared state, where buildMachineFromEntries may have set forceIoApic for a Windows
        // guest.
        aState.forceHardwareVirt = aState.forceIoApic = aState.cpuCount > 1;

        VirtualSystemDescription::EntryList const memory = rDesc.findByType(VirtualSystemDescriptionType_Memory);
        if (memory.size() != 1)
            throw setError(QUIL_E_FILE_ERROR, "RAM size missing");
        aState.memorySizeMB = static_cast<uint32_t>(RTStrToUInt64(memory.front()->finalValue.c_str()));

        // The mere presence of an entry asks for the controller; its value is not read.
        aState.usbEnabled = !rDesc.findByType(VirtualSystemDescriptionType_USBController).empty();
        aState.audioAdapter = importFirstValue(rDesc, VirtualSystemDescriptionType_SoundCard);
        aState.description = importFirstValue(rDesc, VirtualSystemDescriptionType_Description);

        ComPtr<IMachine> pNewMachine;
        // A description that carries the product's own machine element keeps settings the entries
        // can't express, so that element is the base and the entries correct it. Without one the
        // machine is put together from the entries and the controller records of rSystem.
        if (rDesc.machineConfig())
            buildMachineFromProductElement(rDesc, pNewMachine, aState, aCallbacks, aStorage);
        else
            buildMachineFromEntries(rSystem, rDesc, pNewMachine, aState, aCallbacks, aStorage);
    }
}

void Appliance::reserveMachineFolder(VirtualSystemDescription &aDescription, ImportState &aState)
{
    // The settings path of a name is asked of the server and not built here; fnFolderOf then cuts
    // the file name off to get the machine's folder.
    auto const fnSettingsFile = [&](const com::Utf8Str &strName) {
        com::Bstr bstrSettingsFile;
        applianceCheck(mRoot->ComposeMachineFilename(com::Bstr(strName).raw(), nullptr, bstrSettingsFile.asOutParam()));
        return com::Utf8Str(bstrSettingsFile);
    };
    auto const fnFolderOf = [](com::Utf8Str strPath) {
        strPath.stripFilename();
        return strPath;
    };
    // A disk target in the wanted machine's folder follows the machine to the folder it gets.
    // The machine is named without the blanks around the wanted name.
    com::Utf8Str strWhy;
    // An empty result means that no usable name could be made, and strWhy then holds the reason
    // for the error text.
    com::Utf8Str const strWanted = machineNameFrom(aState.machineName, strWhy);
    if (strWanted.isEmpty())
        throw setError(E_INVALIDARG, "%s", strWhy.c_str());
    com::Utf8Str const strWantedFolder = fnFolderOf(fnSettingsFile(strWanted));
    // Moves a target from the wanted folder to another one and returns targets elsewhere
    // unchanged. With the wanted folder "/vms/Pack" and the new one "/vms/Pack_1",
    // "/vms/Pack/disk1.vmdk" becomes "/vms/Pack_1/disk1.vmdk". The test for '/' right after the
    // folder's length leaves "/vms/Pack2/disk1.vmdk" alone.
    auto const fnRebased = [&](const com::Utf8Str &strTarget, const com::Utf8Str &strFolder) {
        if (!RTPathStartsWith(strTarget.c_str(), strWantedFolder.c_str()) || strTarget.length() <= strWantedFolder.length()
            || strTarget.c_str()[strWantedFolder.length()] != '/')
            return strTarget;
        return com::Utf8Str(com::Utf8StrFmt("%s%s", strFolder.c_str(), strTarget.c_str() + strWantedFolder.length()));
    };
    VirtualSystemDescription::EntryList const images = aDescription.findByType(VirtualSystemDescriptionType_HardDiskImage);

    // The name is the one the description holds unless a machine has it or its folder exists
    // (another import may have taken it since the interpretation). Then a name the user chose
    // is numbered ("%s_%d"), and the name the interpretation proposed gives way to the next
    // free number of the appliance's own name ("Pack_2" after "Pack_1", not "Pack_1_1").
    com::Utf8Str strBase = strWanted;
    {
        VirtualSystemDescription::EntryList const names = aDescription.findByType(VirtualSystemDescriptionType_Name);
        VirtualSystemDescription::EntryList const osTypes = aDescription.findByType(VirtualSystemDescriptionType_OS);
        // A final value equal to the suggested one is how a name the user left alone is
        // recognised. strBase matters just from the second attempt on, as the first uses strWanted
        // itself.
        if (!names.empty() && names.front()->finalValue == names.front()->suggestedValue)
        {
            const settings::MachineConfigFile *pConfig = aDescription.machineConfig();
            strBase = ownMachineName(pConfig ? pConfig->userData.strName : com::Utf8Str(), names.front()->ovfValue,
                                     osTypes.empty() ? com::Utf8Str() : osTypes.front()->suggestedValue, strWhy);
            if (strBase.isEmpty())
                throw setError(E_INVALIDARG, "%s", strWhy.c_str());
        }
    }
    com::Utf8Str strName, strFolder;
    {
        // Held from the first lookup until the folder is created, so that testing a name and
        // taking it form one step for whoever uses the same lock. It ends with this block, once
        // the folder itself marks the name as taken.
        importfolder::ReservationLock lock;
        com::ErrorInfoKeeper eik; // the lookups' "not found" is no error of the import
        // A name the user chose, "Web", is tried as "Web", "Web_1", "Web_2". A proposed "Pack_1"
        // with the base "Pack" is tried as "Pack_1", then "Pack_1" again at i = 1, which is
        // normally still taken, then "Pack_2". The limit ends the search with an error where
        // numbering gets nowhere.
        for (int i = 0;; i++)
        {
            if (i > 100000)
                throw setError(QUIL_E_FILE_ERROR, "Could not find a free machine name for '%s'", strWanted.c_str());
            strName = i == 0 ? strWanted : com::Utf8Str(com::Utf8StrFmt("%s_%d", strBase.c_str(), i));
            ComPtr<IMachine> pExisting;
            // Only a definite "not found" frees the name. A machine that was found, and equally a
            // lookup that failed for another reason, moves on to the next number.
            if (mRoot->FindMachine(com::Bstr(strName).raw(), pExisting.asOutParam()) != QUIL_E_OBJECT_NOT_FOUND)
                continue;
            com::Utf8Str const strSettingsFile = fnSettingsFile(strName);
            strFolder = fnFolderOf(strSettingsFile);
            // Everything the import may write into the folder, so that a leftover can be told apart.
            std::vector<com::Utf8Str> files{RTPathFilename(strSettingsFile.c_str())};
            for (const DescriptionEntry *pEntry : images)
            {
                // The targets are rebased onto the candidate's folder for this attempt, without
                // touching the entries yet. Images that go to some other folder are left out of
                // the list, which is about this folder's content.
                com::Utf8Str const strTarget = fnRebased(pEntry->finalValue, strFolder);
                if (fnFolderOf(strTarget) == strFolder)
                    files.emplace_back(RTPathFilename(strTarget.c_str()));
            }
            int const vrc = lock.create(strFolder, files);
            // An existing folder is no failure, it just means that the name is in use on disk, so
            // the next number is tried. Other errors, such as a missing permission, would come
            // back for the following names too and end the import.
            if (vrc == VERR_ALREADY_EXISTS)
                continue;
            if (RT_FAILURE(vrc))
            {
                // The keeper would otherwise put the older error info back when it goes out of
                // scope, over the text that setError is about to store.
                eik.forget();
                throw setError(QUIL_E_FILE_ERROR, "Could not create the machine folder '%s' (%Rrc)", strFolder.c_str(), vrc);
            }
            break;
        }
    }
    // Entered before the steps below, so the folder is on the list of what the import made even if
    // one of them throws.
    m->createdFolders.push_back(strFolder);
    // The names also differ when just the blanks around the wanted name went. The folder is the
    // same then, and rebasing the images changes nothing. Otherwise name and image entries are
    // changed under one write lock, so no reader sees the new name beside the old paths.
    if (strName != aState.machineName)
    {
        util::AutoWriteLock descLock(&aDescription);
        for (DescriptionEntry *pEntry : aDescription.findByType(VirtualSystemDescriptionType_Name))
            pEntry->finalValue = strName;
        for (DescriptionEntry *pEntry : images)
            pEntry->finalValue = fnRebased(pEntry->finalValue, strFolder);
    }
    aState.machineName = strName;
    aState.machineFolder = strFolder;
}

// Builds the machine through the public API in a fixed order: create it, set its hardware and add
// the storage controllers while it is unregistered, register it, then attach drives and disks
// through the locked session. The controller names given here are the ones mapDiskAttachment
// returns, so the two have to be changed together.
void Appliance::buildMachineFromEntries(const ovf::VirtualSystemRecord &aSystem, VirtualSystemDescription &aDescription,
                                        ComPtr<IMachine> &aMachine, ImportState &aState, VDINTERFACEIO *aCallbacks,
                                        Sha1Storage &aStorage)
{
    // Looked up before the machine is created, so an unknown type ID fails early. The type also
    // supplies the video memory and the OS family used below.
    ComPtr<IGuestOSType> pOsType;
    applianceCheck(mRoot->GetGuestOSType(com::Bstr(aState.osTypeId).raw(), pOsType.asOutParam()));
    applianceCheck(mRoot->CreateMachine(nullptr, com::Bstr(aState.machineName).raw(), com::Bstr(aState.osTypeId).raw(),
                                        nullptr, FALSE, aMachine.asOutParam()));
    IMachine *pMachine = aMachine;

    if (aState.description.isNotEmpty())
        applianceCheck(pMachine->put_Description(com::Bstr(aState.description).raw()));
    applianceCheck(pMachine->put_CPUCount(aState.cpuCount));
    if (aState.forceHardwareVirt)
        applianceCheck(pMachine->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, TRUE));
    applianceCheck(pMachine->put_MemorySize(aState.memorySizeMB));
    // No entry of the description is read for video memory, so the recommendation of the guest OS
    // type is used.
    ULONG cVramMB = 0;
    applianceCheck(pOsType->get_RecommendedVRAM(&cVramMB));
    applianceCheck(pMachine->put_VRAMSize(cVramMB));

    // Windows guests get the I/O APIC even with a single CPU; for other families it depends on the
    // CPU count alone. When the count has already asked for it, the family isn't looked up.
    if (!aState.forceIoApic)
    {
        com::Bstr bstrFamily;
        applianceCheck(pOsType->get_FamilyId(bstrFamily.asOutParam()));
        aState.forceIoApic = com::Utf8Str(bstrFamily) == "Windows";
    }
    if (aState.forceIoApic)
    {
        ComPtr<IBIOSSettings> pBios;
        applianceCheck(pMachine->get_BIOSSettings(pBios.asOutParam()));
        applianceCheck(pBios->put_IOAPICEnabled(TRUE));
    }

    // The value is the number of an AudioControllerType written as text. An empty value or "null",
    // in upper or lower case, leaves the new machine's audio adapter as it was created.
    if (aState.audioAdapter.isNotEmpty() && !aState.audioAdapter.equalsIgnoreCase("null"))
    {
        ComPtr<IAudioAdapter> pAudio;
        applianceCheck(pMachine->get_AudioAdapter(pAudio.asOutParam()));
        applianceCheck(pAudio->put_Enabled(TRUE));
        applianceCheck(pAudio->put_AudioController(
            static_cast<AudioControllerType>(RTStrToUInt32(aState.audioAdapter.c_str()))));
    }

    // A new machine's USB controller is off already; asking for it when the appliance wants
    // none would fail the import on a host without a USB proxy service.
    if (aState.usbEnabled)
    {
        ComPtr<IUSBController> pUsb;
        applianceCheck(pMachine->get_USBController(pUsb.asOutParam()));
        applianceCheck(pUsb->put_Enabled(TRUE));
    }

    VirtualSystemDescription::EntryList const nics = aDescription.findByType(VirtualSystemDescriptionType_NetworkAdapter);
    if (nics.empty())
    {
        // Without network entries the first adapter is switched off explicitly; skipping this
        // would leave it in whatever state a new machine has it.
        ComPtr<INetworkAdapter> pNic;
        applianceCheck(pMachine->GetNetworkAdapter(0, pNic.asOutParam()));
        applianceCheck(pNic->put_Enabled(FALSE));
    }
    else if (nics.size() > kcImportMaxNics)
        throw setError(QUIL_E_FILE_ERROR,
                       "Too many network adapters: OVF requests %d network adapters, but Quillstone only supports %d",
                       int(nics.size()), int(kcImportMaxNics));
    else
    {
        ULONG uSlot = 0;
        for (const DescriptionEntry *pEntry : nics)
        {
            ComPtr<INetworkAdapter> pNic;
            // Slots follow the order of the entries: the first gets slot 0, the second slot 1. A
            // "slot=" in the extra configuration is not consulted here, unlike in
            // buildMachineFromProductElement.
            applianceCheck(pMachine->GetNetworkAdapter(uSlot++, pNic.asOutParam()));
            applianceCheck(pNic->put_Enabled(TRUE));
            applianceCheck(pNic->put_AdapterType(static_cast<NetworkAdapterType>(RTStrToUInt32(pEntry->finalValue.c_str()))));
            const com::Utf8Str &rExtra = pEntry->finalExtraConfig;
            // The first host interface of the kind, when the attachment needs one.
            auto hostInterfaceOfType = [&](HostNetworkInterfaceType enmType) -> com::Bstr {
                // Returns the name of the first matching interface in the host's list, or an empty
                // string if there is none. The callers then still set the attachment type but
                // choose no interface, so an appliance can be imported on a host that lacks such a
                // network.
                ComPtr<IHost> pHost;
                applianceCheck(mRoot->get_Host(pHost.asOutParam()));
                com::SafeIfaceArray<IHostNetworkInterface> aInterfaces;
                applianceCheck(pHost->get_NetworkInterfaces(aInterfaces.outParam()));
                for (size_t i = 0; i < aInterfaces.size(); i++)
                {
                    HostNetworkInterfaceType enmThis = HostNetworkInterfaceType_Bridged;
                    applianceCheck(aInterfaces[i]->get_InterfaceType(&enmThis));
                    if (enmThis != enmType)
                        continue;
                    com::Bstr bstrName;
                    applianceCheck(aInterfaces[i]->get_Name(bstrName.asOutParam()));
                    return bstrName;
                }
                return com::Bstr();
            };
            // The extra configuration is matched by its ending and without regard to case, so
            // "slot=0;type=bridged" matches too. An ending that none of the branches knows, such
            // as "type=NAT", leaves the adapter's attachment type untouched.
            if (rExtra.endsWith("type=Bridged", RTCString::CaseInsensitive))
            {
                applianceCheck(pNic->put_AttachmentType(NetworkAttachmentType_Bridged));
                com::Bstr const bstrName = hostInterfaceOfType(HostNetworkInterfaceType_Bridged);
                if (!bstrName.isEmpty())
                    applianceCheck(pNic->put_BridgedInterface(bstrName.raw()));
            }
            else if (rExtra.endsWith("type=HostOnly", RTCString::CaseInsensitive))
            {
                applianceCheck(pNic->put_AttachmentType(NetworkAttachmentType_HostOnly));
                com::Bstr const bstrName = hostInterfaceOfType(HostNetworkInterfaceType_HostOnly);
                if (!bstrName.isEmpty())
                    applianceCheck(pNic->put_HostOnlyInterface(bstrName.raw()));
            }
            else if (rExtra.endsWith("type=Internal", RTCString::CaseInsensitive))
                applianceCheck(pNic->put_AttachmentType(NetworkAttachmentType_Internal));
            else if (rExtra.endsWith("type=Generic", RTCString::CaseInsensitive))
                applianceCheck(pNic->put_AttachmentType(NetworkAttachmentType_Generic));
        }
    }

    // Storage controllers: one of each bus at most.
    auto addController = [&](const char *pszName, StorageBus enmBus, StorageControllerType enmType, bool fSetType) {
        // pszName is the key by which disks and drives find the controller later. With fSetType
        // false, enmType is ignored and the controller keeps the type AddStorageController gave
        // it.
        ComPtr<IStorageController> pController;
        applianceCheck(pMachine->AddStorageController(com::Bstr(pszName).raw(), enmBus, pController.asOutParam()));
        if (fSetType)
            applianceCheck(pController->put_ControllerType(enmType));
    };
    VirtualSystemDescription::EntryList const ide = aDescription.findByType(VirtualSystemDescriptionType_HardDiskControllerIDE);
    // Two entries still make a single controller, and the first entry alone decides its type:
    // "PIIX4" twice gives one "IDE Controller" of type PIIX4.
    if (ide.size() > 2)
        throw setError(QUIL_E_FILE_ERROR, "Too many IDE controllers in OVF; import facility only supports two");
    if (!ide.empty())
    {
        // Two entries are the two channels of the one controller.
        const com::Utf8Str &rType = ide.front()->finalValue;
        StorageControllerType enmType = StorageControllerType_PIIX3;
        if (rType == "PIIX3")
            enmType = StorageControllerType_PIIX3;
        else if (rType == "PIIX4")
            enmType = StorageControllerType_PIIX4;
        else if (rType == "ICH6")
            enmType = StorageControllerType_ICH6;
        else
            throw setError(QUIL_E_FILE_ERROR, "Invalid IDE controller type \"%s\"", rType.c_str());
        addController("IDE Controller", StorageBus_IDE, enmType, true);
    }
    VirtualSystemDescription::EntryList const sata = aDescription.findByType(VirtualSystemDescriptionType_HardDiskControllerSATA);
    if (sata.size() > 1)
        throw setError(QUIL_E_FILE_ERROR, "Too many SATA controllers in OVF; import facility only supports one");
    if (!sata.empty())
    {
        // "AHCI" is the one type accepted, so there is nothing to choose between and the type is
        // not set separately.
        if (sata.front()->finalValue != "AHCI")
            throw setError(QUIL_E_FILE_ERROR, "Invalid SATA controller type \"%s\"", sata.front()->finalValue.c_str());
        addController("SATA Controller", StorageBus_SATA, StorageControllerType_IntelAhci, false);
    }
    VirtualSystemDescription::EntryList const scsi = aDescription.findByType(VirtualSystemDescriptionType_HardDiskControllerSCSI);
    if (scsi.size() > 1)
        throw setError(QUIL_E_FILE_ERROR, "Too many SCSI controllers in OVF; import facility only supports one");
    if (!scsi.empty())
    {
        const com::Utf8Str &rType = scsi.front()->finalValue;
        // "LsiLogicSas" arrives as a SCSI entry but is put on the SAS bus under the name "SAS
        // Controller". mapDiskAttachment makes the same distinction when it looks for the
        // controller of a disk.
        if (rType == "LsiLogic")
            addController("SCSI Controller", StorageBus_SCSI, StorageControllerType_LsiLogic, true);
        else if (rType == "LsiLogicSas")
            addController("SAS Controller", StorageBus_SAS, StorageControllerType_LsiLogicSas, true);
        else if (rType == "BusLogic")
            addController("SCSI Controller", StorageBus_SCSI, StorageControllerType_BusLogic, true);
        else
            throw setError(QUIL_E_FILE_ERROR, "Invalid SCSI controller type \"%s\"", rType.c_str());
    }
    VirtualSystemDescription::EntryList const sas = aDescription.findByType(VirtualSystemDescriptionType_HardDiskControllerSAS);
    if (sas.size() > 1)
        throw setError(QUIL_E_FILE_ERROR, "Too many SAS controllers in OVF; import facility only supports one");
    if (!sas.empty())
        addController("SAS Controller", StorageBus_SAS, StorageControllerType_LsiLogicSas, true);

    // Up to here the machine was changed directly; from here on changes go through the session's
    // lock. The ID is noted straight after registration, so that a failure while attaching drives
    // or disks finds the machine among those the import created.
    applianceCheck(mRoot->RegisterMachine(pMachine));
    com::Bstr bstrId;
    applianceCheck(pMachine->get_Id(bstrId.asOutParam()));
    m->createdMachines.push_back(com::Guid(bstrId));

    VirtualSystemDescription::EntryList const floppies = aDescription.findByType(VirtualSystemDescriptionType_Floppy);
    if (floppies.size() > 1)
        throw setError(QUIL_E_FILE_ERROR, "Too many floppy controllers in OVF; import facility only supports one");
    VirtualSystemDescription::EntryList const dvds = aDescription.findByType(VirtualSystemDescriptionType_CDROM);
    // No session is opened when the appliance wants neither kind of drive.
    if (!floppies.empty() || !dvds.empty())
        importWithSessionMachine(pMachine, aState, [&] {
            ComPtr<IMachine> const pSessionMachine = importSessionMachine(aState);
            if (floppies.size() == 1)
            {
                // The floppy controller is added here and not with the others above. Its name is
                // read back from the new object for the attachment, and the null medium makes an
                // empty drive.
                ComPtr<IStorageController> pController;
                applianceCheck(pSessionMachine->AddStorageController(com::Bstr("Floppy Controller").raw(),
                                                                     StorageBus_Floppy, pController.asOutParam()));
                com::Bstr bstrName;
                applianceCheck(pController->get_Name(bstrName.asOutParam()));
                applianceCheck(pSessionMachine->AttachDevice(bstrName.raw(), 0, 0, DeviceType_Floppy, nullptr));
            }
            for (size_t i = 0; i < dvds.size(); i++)
            {
                // Looks at the controller records of the OVF system, not at the description's
                // entries: one IDE record among them is enough. The drive is attached by the fixed
                // name "IDE Controller", which has to exist for that.
                bool fIde = false;
                for (const auto &[uInstance, rController] : aSystem.controllers)
                    fIde |= rController.system == ovf::ControllerSystem_IDE;
                if (!fIde)
                    throw setError(QUIL_E_FILE_ERROR,
                                   "OVF wants a CD-ROM drive but cannot find IDE controller, which is required in this version of Quillstone");
                // The secondary master.
                applianceCheck(pSessionMachine->AttachDevice(com::Bstr("IDE Controller").raw(), 1, 0, DeviceType_DVD, nullptr));
            }
            applianceCheck(pSessionMachine->SaveSettings());
        });

    VirtualSystemDescription::EntryList const images = aDescription.findByType(VirtualSystemDescriptionType_HardDiskImage);
    if (!images.empty())
        importWithSessionMachine(pMachine, aState, [&] {
            for (const DescriptionEntry *pEntry : images)
            {
                // An entry's reference is looked up in two places: the virtual disk of this system
                // says which controller and address the disk has, and the disk record in aState
                // says where its content comes from. If the virtual disk is missing, the
                // controller iterator is set to end() as well, so nothing is read through an
                // invalid iterator.
                auto const itVirtualDisk = aSystem.virtualDisks.find(pEntry->reference);
                auto const itDisk = aState.disks.find(pEntry->reference);
                // The controller is looked up before the image is made, so a bad record costs no copy.
                auto const itController = itVirtualDisk != aSystem.virtualDisks.end()
                                        ? aSystem.controllers.find(itVirtualDisk->second.controllerInstanceId)
                                        : aSystem.controllers.end();
                if (   itVirtualDisk == aSystem.virtualDisks.end() || itDisk == aState.disks.end()
                    || itController == aSystem.controllers.end())
                    throw setError(E_FAIL, "Internal inconsistency looking up disk image '%s'", pEntry->reference.c_str());
                ComObjPtr<Medium> pTarget;
                // The image has to be complete before it is attached, so this call returns after
                // the copying or creating is done and throws if it failed.
                createTargetDisk(itDisk->second, pEntry->finalValue, pTarget, aState, aCallbacks, aStorage);
                ComPtr<IMachine> const pSessionMachine = importSessionMachine(aState);
                com::Utf8Str strController;
                int32_t iPort = 0, iDevice = 0;
                mapDiskAttachment(itController->second, itVirtualDisk->second.addressOnParent, strController, iPort, iDevice);
                applianceCheck(pSessionMachine->AttachDevice(com::Bstr(strController).raw(), iPort, iDevice,
                                                             DeviceType_HardDisk, static_cast<IMedium *>(pTarget)));
                // Saved after each disk, so the attachments made so far are already in the
                // settings if a later disk fails.
                applianceCheck(pSessionMachine->SaveSettings());
            }
        });
}

// Edits a copy of the appliance's own machine settings in memory, makes the disk images they refer
// to, and creates the machine from the result in a single init. No session lock is needed, since
// the attachments are part of the settings before the machine exists.
void Appliance::buildMachineFromProductElement(VirtualSystemDescription &aDescription, ComPtr<IMachine> &aMachine,
                                               ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage)
{
    // A copy: the description keeps the machine as the appliance holds it, so that importing it
    // again (a retry after a failed import, a second copy) finds the appliance's own images
    // named and not those the import before made.
    settings::MachineConfigFile config(*aDescription.machineConfig());
    settings::MachineConfigFile &rConfig = config;
    settings::Hardware &rHw = rConfig.hardwareMachine;
    // From here on the values from the entries replace those of the element, as the client may
    // have changed them. Settings that are not mentioned below stay as the appliance has them.
    rConfig.userData.strOsType = aState.osTypeId;
    rConfig.userData.strDescription = aState.description;
    rHw.cCPUs = aState.cpuCount;
    // On this path the flag is true just for more than one CPU. With one CPU the element's own
    // choices for hardware virtualization and I/O APIC are kept.
    if (aState.forceIoApic)
    {
        rHw.fHardwareVirt = true;
        rHw.biosSettings.fIOAPICEnabled = true;
    }
    rHw.ulMemorySizeMB = aState.memorySizeMB;
    rHw.usbController.fEnabled = aState.usbEnabled;
    rHw.audioAdapter.fEnabled = aState.audioAdapter.isNotEmpty();
    if (rHw.audioAdapter.fEnabled)
        rHw.audioAdapter.controllerType = static_cast<AudioControllerType>(RTStrToUInt32(aState.audioAdapter.c_str()));

    // Adapters start disabled with new addresses; the entries enable theirs again.
    bool fKeepAll = false, fKeepNat = false;
    // The options are folded into two flags, so their order in the list and repeats make no
    // difference. KeepAllMACs covers KeepNATMACs if both are given.
    for (ImportOptions enmOption : m->importOptions)
    {
        fKeepAll |= enmOption == ImportOptions_KeepAllMACs;
        fKeepNat |= enmOption == ImportOptions_KeepNATMACs;
    }
    for (settings::NetworkAdapter &rNic : rHw.llNetworkAdapters)
    {
        rNic.fEnabled = false;
        // With just KeepNATMACs, an adapter in NAT mode keeps its address and a bridged one gets a
        // new address, as a second copy of the machine on the same network would otherwise clash
        // with the first. The mode tested is the one in the appliance's element.
        if (!(fKeepAll || (fKeepNat && rNic.mode == NetworkAttachmentType_NAT)))
            rNic.strMACAddress = Host::generateMACAddress();
    }
    for (const DescriptionEntry *pEntry : aDescription.findByType(VirtualSystemDescriptionType_NetworkAdapter))
    {
        const com::Utf8Str &rExtra = pEntry->finalExtraConfig;
        // For "slot=3;type=NAT" the character at index 5 is '3', so the adapter whose ulSlot is 3
        // is enabled and given the entry's type. Its attachment stays as the element has it. An
        // entry without the prefix is skipped, and a slot the element doesn't list changes
        // nothing.
        if (!rExtra.startsWith("slot=", RTCString::CaseInsensitive) || rExtra.length() <= 6)
            continue;
        // Only the one character after "slot=" is read.
        char const szSlot[2] = {rExtra.c_str()[5], '\0'};
        uint32_t const uSlot = RTStrToUInt32(szSlot);
        for (settings::NetworkAdapter &rNic : rHw.llNetworkAdapters)
            if (rNic.ulSlot == uSlot)
            {
                rNic.fEnabled = true;
                rNic.type = static_cast<NetworkAdapterType>(RTStrToUInt32(pEntry->finalValue.c_str()));
            }
    }

    // Drives the description no longer wants go; the hard disks are counted on the way.
    bool const fWantFloppy = !aDescription.findByType(VirtualSystemDescriptionType_Floppy).empty();
    bool const fWantDvd = !aDescription.findByType(VirtualSystemDescriptionType_CDROM).empty();
    VirtualSystemDescription::EntryList const images = aDescription.findByType(VirtualSystemDescriptionType_HardDiskImage);
    size_t cHardDisks = 0;
    com::Guid uuidFirst;
    bool fInconsistent = false, fDuplicated = false;
    for (settings::StorageController &rController : rConfig.storageMachine.llStorageControllers)
        for (auto it = rController.llAttachedDevices.begin(); it != rController.llAttachedDevices.end();)
        {
            // A drive is dropped when the description has no entry of its kind left. erase returns
            // the element after the removed one, so the loop continues without advancing; the
            // increment is for devices that stay.
            if (   (it->deviceType == DeviceType_DVD && !fWantDvd)
                || (it->deviceType == DeviceType_Floppy && !fWantFloppy))
            {
                it = rController.llAttachedDevices.erase(it);
                continue;
            }
            if (it->deviceType == DeviceType_HardDisk)
            {
                // The first hard disk's UUID is the yardstick for the later ones. A later disk
                // with the same UUID marks a duplicate, and a later one without a UUID marks the
                // list as inconsistent, which rules the repair out.
                if (cHardDisks == 0)
                    uuidFirst = it->uuid;
                else if (it->uuid.isEmpty())
                    fInconsistent = true;
                else if (it->uuid == uuidFirst)
                    fDuplicated = true;
                cHardDisks++;
            }
            ++it;
        }
    // Writers that gave every attachment the same image: one image per attachment, in entry order.
    bool const fRepair = fDuplicated && !fInconsistent && cHardDisks > 1 && cHardDisks == images.size();

    auto itImage = images.begin();
    for (settings::StorageController &rController : rConfig.storageMachine.llStorageControllers)
        for (settings::AttachedDevice &rDevice : rController.llAttachedDevices)
        {
            // An attachment without a UUID has no medium, such as an empty DVD drive, and needs no
            // image.
            if (rDevice.uuid.isEmpty())
                continue;
            // itImage advances just for hard disks, so drives between them don't shift the
            // pairing.
            if (fRepair && rDevice.deviceType == DeviceType_HardDisk && itImage != images.end())
            {
                auto const itDisk = aState.disks.find((*itImage++)->reference);
                if (itDisk != aState.disks.end())
                    rDevice.uuid = com::Guid(itDisk->second.quilUuid);
            }
            com::Utf8Str const strUuid = rDevice.uuid.toString();
            const ovf::DiskRecord *pDisk = nullptr;
            // The map's key is not the UUID, so the records are searched one by one for the UUID
            // text. From the record found, diskId then leads to the image entry, which holds the
            // target the client chose.
            for (const auto &[strId, rDisk] : aState.disks)
                if (rDisk.quilUuid == strUuid)
                {
                    pDisk = &rDisk;
                    break;
                }
            if (!pDisk)
                throw setError(E_FAIL,
                               "<quil:Machine> element in OVF contains a medium attachment for the disk image %s but the OVF describes no such image",
                               strUuid.c_str());
            const DescriptionEntry *pImage = nullptr;
            for (const DescriptionEntry *pEntry : images)
                if (pEntry->reference == pDisk->diskId)
                {
                    pImage = pEntry;
                    break;
                }
            if (!pImage)
                throw setError(E_FAIL, "Internal inconsistency looking up disk image '%s'", pDisk->diskId.c_str());
            ComObjPtr<Medium> pTarget;
            createTargetDisk(*pDisk, pImage->finalValue, pTarget, aState, aCallbacks, aStorage);
            // The new image has an identity of its own, so the settings must name it in place of
            // the appliance's UUID; otherwise the machine would refer to a medium that this import
            // did not make.
            rDevice.uuid = pTarget->getId();
        }

    // Registered only now that all its disks exist.
    ComObjPtr<Machine> pMachine;
    applianceCheck(pMachine.createObject());
    // Reads the edited settings, so the changes to rConfig have to be finished by now. The machine
    // takes the reserved name from aState, whatever name the element holds.
    applianceCheck(pMachine->init(mRoot, aState.machineName, rConfig));
    applianceCheck(mRoot->RegisterMachine(static_cast<IMachine *>(pMachine)));
    aMachine = static_cast<IMachine *>(pMachine);
    m->createdMachines.push_back(pMachine->getId());
}

// Finds or makes the target medium, then fills it: from the appliance's file if the record has an
// href, or as an empty image of the declared capacity if not. It returns after that work has
// ended, with the medium in aMedium, and reports failures by throwing. Both builders go through
// here.
void Appliance::createTargetDisk(const ovf::DiskRecord &aDisk, const com::Utf8Str &aTarget, ComObjPtr<Medium> &aMedium,
                                 ImportState &aState, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage)
{
    if (!importHrefIsSafe(aDisk.href))
        throw setError(QUIL_E_FILE_ERROR, "Invalid file reference '%s' in OVF", aDisk.href.c_str());
    // The source lies beside the descriptor (or is the archive member) of the href's file name.
    com::Utf8Str const strSource = com::Utf8StrFmt("%s%c%s", aState.sourceFolder.isEmpty() ? "." : aState.sourceFolder.c_str(),
                                                   '/', applianceHrefFileName(aDisk.href).c_str());
    // In a folder it is read only as a plain file there (the reads refuse anything else too):
    // a link would import whatever it names.
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the file behind it.
    // The check is limited to descriptors ending in ".ovf", as for an archive the path names a
    // member and not a file on disk. If lstat fails, for example because the file is missing, the
    // import call below reports it.
    if (   aDisk.href.isNotEmpty() && aState.location.path.endsWith(".ovf", RTCString::CaseInsensitive)
        && ::lstat(strSource.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw setError(QUIL_E_FILE_ERROR, "The disk file '%s' of the appliance is not a plain file of its folder (%s)",
                       strSource.c_str(), S_ISLNK(st.st_mode) ? "a symbolic link" : "a special file or a folder");
    // The disk task gets a progress object of its own; followAsyncProgress passes its state on to
    // the progress of the whole import.
    ComObjPtr<Progress> pDiskProgress;
    applianceCheck(pDiskProgress.createObject());
    com::Bstr const bstrDescription(com::Utf8StrFmt("Creating medium '%s'", aTarget.c_str()));
    applianceCheck(pDiskProgress->init(mRoot, static_cast<IAppliance *>(this), bstrDescription.raw(), TRUE, 1, 1,
                                       bstrDescription.raw(), 1));

    // The target is either the UUID of a registered medium or the path of a new image. A
    // registered medium is not entered in createdMedia, because the import did not create it.
    RTUUIDVALUE uuidTarget;
    if (RT_SUCCESS(RTUuidFromStr(&uuidTarget, aTarget.c_str())))
        // A client may import into a registered medium.
        applianceCheck(mRoot->findHardDiskById(com::Guid(uuidTarget), true, &aMedium));
    else
    {
        SystemProperties *pProperties = mRoot->getSystemProperties();
        // Stands for a target without an extension. Otherwise the extension decides, with +1
        // skipping its dot: "disk1.vmdk" is looked up as "vmdk".
        com::Utf8Str strFormat = "VMDK";
        if (const char *pszExt = RTPathExt(aTarget.c_str()))
        {
            ComObjPtr<MediumFormat> const pFormat = pProperties->mediumFormatByExtension(pszExt + 1);
            // A format that can just be read is no use as a target. Being able to create either
            // fixed or dynamic images is enough.
            if (   pFormat.isNull()
                || !(pFormat->getCapabilities()
                     & (MediumFormatCapabilities_CreateFixed | MediumFormatCapabilities_CreateDynamic)))
                throw setError(QUIL_E_NOT_SUPPORTED, "Could not find a valid medium format for the target disk '%s'",
                               aTarget.c_str());
            strFormat = pFormat->getId();
        }
        applianceCheck(aMedium.createObject());
        applianceCheck(aMedium->init(mRoot, strFormat, aTarget, com::Guid(), nullptr));
        // Noted before any storage is made, so a failure while the image is being written finds
        // the medium on the list.
        m->createdMedia.emplace_back(static_cast<IMedium *>(aMedium));
        ComPtr<IMedium> pUnused;
        applianceCheck(mRoot->CreateHardDisk(com::Bstr("").raw(), com::Bstr(aTarget).raw(), pUnused.asOutParam()));
    }

    if (aDisk.href.isEmpty())
    {
        // The capacity is in bytes, which is what the medium takes.
        ComPtr<IProgress> pCreate;
        // The call starts the work and hands back a progress object. The join is declared before
        // the next calls that can throw, so it is in scope on the error paths as well while the
        // task may still be running.
        applianceCheck(aMedium->CreateBaseStorage(aDisk.capacity, MediumVariant_Standard, pCreate.asOutParam()));
        NestedTaskJoin const join(pCreate);
        applianceCheck(aState.progress->SetNextOperation(
            com::Bstr(com::Utf8StrFmt("Creating disk image '%s'", aTarget.c_str())).raw(), aDisk.suggestedSizeMB));
        followAsyncProgress(aState.progress, pCreate);
        return; // no file was read, so there is no digest to check
    }

    // The format of the source comes from the disk record and not from the file's extension, and
    // it is independent of the target's format chosen above. Whatever is not recognised as VMDK is
    // read as QDI.
    com::Utf8Str const strSourceFormat = applianceIsVmdkFormat(aDisk.format) ? "VMDK" : "QDI";
    ComObjPtr<MediumFormat> const pSourceFormat = mRoot->getSystemProperties()->mediumFormat(strSourceFormat);
    if (pSourceFormat.isNull())
        throw setError(QUIL_E_NOT_SUPPORTED, "Could not find a valid medium format for the source disk '%s'",
                       RTPathFilename(strSource.c_str()));
    // The reads go through aCallbacks and aStorage, which is where the digest recorded at the end
    // comes from. The size limit is the one importAllMachines applies to empty disks.
    applianceCheck(aMedium->importImage(strSource.c_str(), pSourceFormat, MediumVariant_Standard, aCallbacks, &aStorage,
                                        ComObjPtr<Medium>(), pDiskProgress, largestImportedDisk()));
    // The disk task reads through the caller's I/O chain.
    NestedTaskJoin const join(pDiskProgress);
    applianceCheck(aState.progress->SetNextOperation(
        com::Bstr(com::Utf8StrFmt("Importing virtual disk image '%s'", RTPathFilename(strSource.c_str()))).raw(),
        aDisk.suggestedSizeMB));
    try
    {
        followAsyncProgress(aState.progress, pDiskProgress);
    }
    catch (HRESULT hrcFailed)
    {
        // Inside an archive the source path names no file: the text names the member and the
        // archive instead.
        if (aState.location.path.endsWith(".ovf", RTCString::CaseInsensitive))
            throw;
        // Fetched first, while the thread's error info is still that of the failed disk task.
        com::ErrorInfo info;
        info.initFromCurrentThread();
        std::string strText = com::Utf8Str(info.getText()).c_str();
        std::string const strQuoted = std::string("'") + strSource.c_str() + "'";
        std::string const strMember = std::string("'") + RTPathFilename(strSource.c_str()) + "' in '"
                                    + aState.location.path.c_str() + "'";
        // With the source "/in/a.vmdk" and the archive "/in/pack.ova", "'/in/a.vmdk'" in the text
        // becomes "'a.vmdk' in '/in/pack.ova'". The search resumes after the inserted text, so the
        // replacement is not searched again and the loop ends.
        for (size_t off = strText.find(strQuoted); off != std::string::npos;
             off = strText.find(strQuoted, off + strMember.size()))
            strText.replace(off, strQuoted.size(), strMember);
        throw setError(hrcFailed, "%s", strText.c_str());
    }
    // Reached just when a file was read to its end without an error. The digest is copied out now
    // because aStorage is shared by all disks of the import, and the next one puts its own digest
    // there.
    aState.digests.emplace_back(strSource, aStorage.digest);
}

// Translates a disk's place in the OVF into the controller name, port and device that AttachDevice
// takes. The names must match those given in buildMachineFromEntries.
void Appliance::mapDiskAttachment(const ovf::ControllerRecord &aController, uint32_t aAddress, com::Utf8Str &aName,
                                  int32_t &aPort, int32_t &aDevice)
{
    switch (aController.system)
    {
        case ovf::ControllerSystem_IDE:
            // Addresses 2 and 3 are the secondary channel as some older writers numbered it.
            aName = "IDE Controller";
            switch (aAddress)
            {
                // The port is the IDE channel and the device is master or slave on it. Address 1
                // on the primary controller gives port 0, device 1, and on the secondary one port
                // 1, device 1. Addresses 2 and 3 mean the secondary channel whichever controller
                // the record names, so 3 gives port 1, device 1.
                case 0: aPort = aController.primary ? 0 : 1; aDevice = 0; break;
                case 1: aPort = aController.primary ? 0 : 1; aDevice = 1; break;
                case 2: aPort = 1; aDevice = 0; break;
                case 3: aPort = 1; aDevice = 1; break;
                default:
                    throw setError(QUIL_E_NOT_SUPPORTED, "Invalid channel %RI16 specified; IDE controllers support only 0, 1 or 2",
                                   int16_t(aAddress));
            }
            break;
        case ovf::ControllerSystem_SATA:
            aName = "SATA Controller";
            // A SATA port holds one device, so the address is the port and the device stays 0:
            // address 4 gives port 4, device 0. The SCSI case below maps its addresses in the same
            // way.
            aPort = int32_t(aAddress);
            aDevice = 0;
            break;
        case ovf::ControllerSystem_SCSI:
            // The interpretation makes an "lsilogicsas" controller the machine's SAS controller.
            aName = aController.controllerType.equalsIgnoreCase("lsilogicsas") ? "SAS Controller" : "SCSI Controller";
            aPort = int32_t(aAddress);
            aDevice = 0;
            break;
    }
}
