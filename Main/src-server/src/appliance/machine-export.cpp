// Machine::Export: the first step of writing an appliance. The machine's current settings
// become a new virtual system description of the appliance, whose entries say what the package
// will hold; disk images are only named here, the writer converts them. One body serves
// machines, session machines and snapshot machines.
//
// Linux notes:
// - The disk names come from the file name of the location's path, cut at the last '/'.
#include "appliance-data.h"

#include <server/machine/machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <ovf/ovf-os-types.h>

#include <rt/path.h>

#include "machine/machine-data.h"

namespace {

/** The controller entries' indices; 0 while no entry exists. */
struct MachineExportControllers
{
    int32_t iIdePrimary = 0;
    int32_t iIdeSecondary = 0;
    int32_t iSata = 0;
    int32_t iScsiSas = 0;
};

} // namespace

HRESULT Machine::Export(IAppliance *aAppliance, BSTR aLocation, IVirtualSystemDescription **aDescription)
{
    if (!aAppliance)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<Appliance> const pAppliance(dynamic_cast<Appliance *>(aAppliance));
    if (pAppliance.isNull())
        return E_INVALIDARG;
    AutoCaller applianceCaller(pAppliance);
    if (FAILED(applianceCaller.rc()))
        return applianceCaller.rc();

    try
    {
        ApplianceLocation location;
        pAppliance->parseLocation(com::Utf8Str(aLocation), location);
        // The disks are named after the package: "Pack" of ".../Pack.ova".
        com::Utf8Str strBaseName(RTPathFilename(location.path.c_str()) ? RTPathFilename(location.path.c_str()) : "");
        strBaseName.stripExt();

        ComObjPtr<VirtualSystemDescription> pNewDesc;
        applianceCheck(pNewDesc.createObject());
        applianceCheck(pNewDesc->init());
        pNewDesc->machine() = this;

        bool fUsbEnabled = false;
        {
            ComPtr<IUSBController> pUsb;
            BOOL fEnabled = FALSE;
            if (SUCCEEDED(get_USBController(pUsb.asOutParam())) && pUsb && SUCCEEDED(pUsb->get_Enabled(&fEnabled)))
                fUsbEnabled = fEnabled != FALSE;
        }

        util::AutoReadLock alock(this);

        ComPtr<IAudioAdapter> pAudio;
        applianceCheck(get_AudioAdapter(pAudio.asOutParam()));
        BOOL fAudioEnabled = FALSE;
        applianceCheck(pAudio->get_Enabled(&fAudioEnabled));
        AudioControllerType enmAudio = AudioControllerType_AC97;
        applianceCheck(pAudio->get_AudioController(&enmAudio));

        const settings::MachineUserData &user = mUserData->s;
        pNewDesc->addEntry(VirtualSystemDescriptionType_OS, "",
                           com::Utf8StrFmt("%RI32", int32_t(ovf::convertGuestOsTypeToCimOsType(user.strOsType.c_str()))),
                           user.strOsType);
        pNewDesc->addEntry(VirtualSystemDescriptionType_Name, "", user.strName, user.strName);
        pNewDesc->addEntry(VirtualSystemDescriptionType_Description, "", user.strDescription, user.strDescription);
        com::Utf8Str const strCpus = com::Utf8StrFmt("%RI32", int32_t(mHWData->mCPUCount));
        pNewDesc->addEntry(VirtualSystemDescriptionType_CPU, "", strCpus, strCpus);
        com::Utf8Str const strMemory = com::Utf8StrFmt("%RI64", int64_t(mHWData->mMemorySize) * 1048576);
        pNewDesc->addEntry(VirtualSystemDescriptionType_Memory, "", strMemory, strMemory);

        // The first controller of each bus is the one the package describes.
        com::SafeIfaceArray<IStorageController> aControllers;
        applianceCheck(get_StorageControllers(aControllers.outParam()));
        ComPtr<IStorageController> pIde, pSata, pScsi, pSas;
        for (size_t i = 0; i < aControllers.size(); i++)
        {
            StorageBus enmBus = StorageBus_Null;
            applianceCheck(aControllers[i]->get_Bus(&enmBus));
            ComPtr<IStorageController> *ppChosen = enmBus == StorageBus_IDE    ? &pIde
                                                 : enmBus == StorageBus_SATA ? &pSata
                                                 : enmBus == StorageBus_SCSI ? &pScsi
                                                 : enmBus == StorageBus_SAS  ? &pSas
                                                                              : nullptr;
            if (ppChosen && ppChosen->isNull())
                *ppChosen = aControllers[i];
        }
        // Each controller entry notes its index: the number of entries before it.
        MachineExportControllers ctl;
        uint32_t cEntries = 5; // OS, Name, Description, CPU, Memory
        auto const addController = [&](VirtualSystemDescriptionType enmType, const char *pszType) {
            int32_t const iIndex = int32_t(cEntries++);
            pNewDesc->addEntry(enmType, com::Utf8StrFmt("%d", iIndex), pszType, pszType);
            return iIndex;
        };
        if (pIde)
        {
            StorageControllerType enmType = StorageControllerType_Null;
            applianceCheck(pIde->get_ControllerType(&enmType));
            const char *pszType = enmType == StorageControllerType_PIIX3   ? "PIIX3"
                                : enmType == StorageControllerType_PIIX4 ? "PIIX4"
                                : enmType == StorageControllerType_ICH6  ? "ICH6"
                                                                         : nullptr;
            if (pszType)
            {
                ctl.iIdePrimary = addController(VirtualSystemDescriptionType_HardDiskControllerIDE, pszType);
                ctl.iIdeSecondary = addController(VirtualSystemDescriptionType_HardDiskControllerIDE, pszType);
            }
        }
        if (pSata)
            ctl.iSata = addController(VirtualSystemDescriptionType_HardDiskControllerSATA, "AHCI");
        if (pScsi)
        {
            StorageControllerType enmType = StorageControllerType_Null;
            applianceCheck(pScsi->get_ControllerType(&enmType));
            ctl.iScsiSas = addController(VirtualSystemDescriptionType_HardDiskControllerSCSI,
                                         enmType == StorageControllerType_BusLogic ? "BusLogic" : "LsiLogic");
        }
        // SCSI and SAS share one index: with both, the SAS entry's.
        if (pSas)
            ctl.iScsiSas = addController(VirtualSystemDescriptionType_HardDiskControllerSAS, "LsiLogicSas");

        for (const ComObjPtr<MediumAttachment> &pAttObj : mMediaData->mAttachments)
        {
            IMediumAttachment *pAtt = pAttObj;
            com::Bstr bstrController;
            applianceCheck(pAtt->get_Controller(bstrController.asOutParam()));
            ComPtr<IStorageController> pController;
            applianceCheck(GetStorageControllerByName(bstrController.raw(), pController.asOutParam()));
            StorageBus enmBus = StorageBus_Null;
            applianceCheck(pController->get_Bus(&enmBus));
            DeviceType enmType = DeviceType_Null;
            applianceCheck(pAtt->get_Type(&enmType));
            ComPtr<IMedium> pMedium;
            applianceCheck(pAtt->get_Medium(pMedium.asOutParam()));
            LONG lPort = 0, lDevice = 0;
            applianceCheck(pAtt->get_Port(&lPort));
            applianceCheck(pAtt->get_Device(&lDevice));

            com::Utf8Str strTargetName, strLocation;
            LONG64 cbSize = 0;
            if (enmType == DeviceType_HardDisk && pMedium)
            {
                com::Bstr bstrLocation;
                applianceCheck(pMedium->get_Location(bstrLocation.asOutParam()));
                strLocation = bstrLocation;
                uint32_t uDisk = 0;
                {
                    util::AutoWriteLock applianceLock(pAppliance);
                    uDisk = ++pAppliance->data().diskCount;
                }
                strTargetName = com::Utf8StrFmt("%s-disk%d.vmdk", strBaseName.c_str(), int(uDisk));
                // The image written holds what the whole chain shows: its images' sizes weigh
                // its share of the write's progress.
                for (ComPtr<IMedium> pImage = pMedium; pImage;)
                {
                    MediumState enmState = MediumState_NotCreated;
                    LONG64 cbImage = 0;
                    applianceCheck(pImage->RefreshState(&enmState));
                    applianceCheck(pImage->get_Size(&cbImage));
                    cbSize += cbImage;
                    ComPtr<IMedium> pParent;
                    applianceCheck(pImage->get_Parent(pParent.asOutParam()));
                    pImage = pParent;
                }
            }

            int32_t iController = 0, iChannel = 0;
            switch (enmBus)
            {
                case StorageBus_IDE:
                    if (lPort == 0 && (lDevice == 0 || lDevice == 1))
                    {
                        iController = ctl.iIdePrimary;
                        iChannel = lDevice;
                    }
                    else if (lPort == 1 && (lDevice == 0 || lDevice == 1))
                    {
                        iController = ctl.iIdeSecondary;
                        iChannel = lDevice;
                    }
                    else
                        throw setError(QUIL_E_NOT_SUPPORTED, "Cannot handle medium attachment: channel is %d, device is %d",
                                       int(lPort), int(lDevice));
                    break;
                case StorageBus_SATA:
                    iController = ctl.iSata;
                    iChannel = lPort;
                    break;
                case StorageBus_SCSI:
                case StorageBus_SAS:
                    iController = ctl.iScsiSas;
                    iChannel = lPort;
                    break;
                case StorageBus_Floppy:
                    break;
                default:
                    throw setError(QUIL_E_NOT_SUPPORTED,
                                   "Cannot handle medium attachment: storageBus is %d, channel is %d, device is %d",
                                   int(enmBus), int(lPort), int(lDevice));
            }
            com::Utf8Str const strExtra = com::Utf8StrFmt("controller=%RI32;channel=%RI32", iController, iChannel);
            switch (enmType)
            {
                case DeviceType_Floppy:
                    pNewDesc->addEntry(VirtualSystemDescriptionType_Floppy, "", "", "", 1, strExtra);
                    break;
                case DeviceType_DVD:
                    pNewDesc->addEntry(VirtualSystemDescriptionType_CDROM, "", "", "", 1, strExtra);
                    break;
                case DeviceType_HardDisk:
                    // Signed division toward zero: 10485759 bytes are 9 MB.
                    pNewDesc->addEntry(VirtualSystemDescriptionType_HardDiskImage, strTargetName, strTargetName,
                                       strLocation, uint32_t(cbSize / 1048576), strExtra);
                    break;
                default:
                    break;
            }
        }

        for (ULONG uSlot = 0; uSlot < 8; uSlot++)
        {
            ComPtr<INetworkAdapter> pNic;
            applianceCheck(GetNetworkAdapter(uSlot, pNic.asOutParam()));
            BOOL fEnabled = FALSE;
            applianceCheck(pNic->get_Enabled(&fEnabled));
            if (!fEnabled)
                continue;
            NetworkAdapterType enmNicType = NetworkAdapterType_Null;
            applianceCheck(pNic->get_AdapterType(&enmNicType));
            NetworkAttachmentType enmAttachment = NetworkAttachmentType_Null;
            applianceCheck(pNic->get_AttachmentType(&enmAttachment));
            const char *pszAttachment = Appliance::networkAttachmentName(uint32_t(enmAttachment));
            pNewDesc->addEntry(VirtualSystemDescriptionType_NetworkAdapter, "", pszAttachment,
                               com::Utf8StrFmt("%RI32", int32_t(enmNicType)), 0,
                               com::Utf8StrFmt("type=%s", pszAttachment));
        }

        if (fUsbEnabled)
            pNewDesc->addEntry(VirtualSystemDescriptionType_USBController, "", "", "");
        if (fAudioEnabled)
            pNewDesc->addEntry(VirtualSystemDescriptionType_SoundCard, "", "ensoniq1371",
                               com::Utf8StrFmt("%RI32", int32_t(enmAudio)));

        if (aDescription)
            pNewDesc.queryInterfaceTo(aDescription);
        util::AutoWriteLock applianceLock(pAppliance);
        pAppliance->appendDescription(pNewDesc);
    }
    catch (HRESULT hrc)
    {
        return hrc;
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
