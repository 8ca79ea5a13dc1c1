// The driver chain of one storage unit below its "LUN#" node: the block driver with the disk
// image driver and the medium's whole parent chain, or the host drive's driver. A DVD or floppy
// image that cannot be read leaves the drive empty and tells the user.
#include "config-error.h"

#include <client/console.h>

#include <main/status-conversion.h>

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>

#include <rt/err.h>

namespace {

/** A failed medium getter: its result for the caller, and the runtime status of it. */
int chainApiFailure(HRESULT hrc, HRESULT *phrc)
{
    if (phrc)
        *phrc = hrc;
    return comResultToStatus(hrc);
}

/**
 * The medium's properties with a value as "VDConfig" below pCfg; whether one of them is
 * "HostIPStack" = "0" goes to rfNoHostIPStack.
 */
HRESULT chainProperties(IMedium *pMedium, CFGMNODE *pCfg, bool &rfNoHostIPStack)
{
    com::SafeArray<BSTR> aNames, aValues;
    HRESULT const hrc = pMedium->GetProperties(com::Bstr("").raw(), aNames.outParam(), aValues.outParam());
    if (FAILED(hrc))
        return hrc;
    if (!aNames.size())
        return S_OK;
    CFGMNODE *pVDConfig = nullptr;
    cfgInsertNode(pCfg, "VDConfig", &pVDConfig);
    for (size_t i = 0; i < aNames.size() && i < aValues.size(); i++)
    {
        if (!aValues[i] || !*aValues[i])
            continue;
        com::Utf8Str const strName(aNames[i]), strValue(aValues[i]);
        cfgInsertString(pVDConfig, strName.c_str(), strValue);
        if (strName == "HostIPStack" && strValue == "0")
            rfNoHostIPStack = true;
    }
    return S_OK;
}

/** "MergeSource" or "MergeTarget" for the image at uImage when a merge is set up. */
void chainMergeMarker(CFGMNODE *pCfg, bool fSetupMerge, unsigned uImage, unsigned uMergeSource, unsigned uMergeTarget)
{
    if (!fSetupMerge)
        return;
    if (uImage == uMergeSource)
        cfgInsertInteger(pCfg, "MergeSource", 1);
    else if (uImage == uMergeTarget)
        cfgInsertInteger(pCfg, "MergeTarget", 1);
}

} // namespace

int Console::configMediumChain(CFGMNODE *pLunL0, bool fPassthrough, DeviceType enmType, bool fUseHostIOCache,
                               bool fBuiltinIoCache, bool fSetupMerge, unsigned uMergeSource, unsigned uMergeTarget,
                               const char *pcszBwGroup, IMedium *pMedium, MachineState aMachineState, HRESULT *phrc)
{
    try
    {
        HRESULT hrc = S_OK;
        BOOL fHostDrive = FALSE;
        MediumType enmMediumType = MediumType_Normal;
        if (pMedium)
        {
            if (FAILED(hrc = pMedium->get_HostDrive(&fHostDrive)) || FAILED(hrc = pMedium->get_Type(&enmMediumType)))
                return chainApiFailure(hrc, phrc);
        }

        CFGMNODE *pCfg = nullptr;
        if (fHostDrive)
        {
            if (enmType != DeviceType_DVD && enmType != DeviceType_Floppy)
                return VINF_SUCCESS;
            com::Bstr bstrLocation;
            if (FAILED(hrc = pMedium->get_Location(bstrLocation.asOutParam())))
                return chainApiFailure(hrc, phrc);
            bool const fDvd = enmType == DeviceType_DVD;
            cfgInsertString(pLunL0, "Driver", fDvd ? "HostDVD" : "HostFloppy");
            cfgInsertNode(pLunL0, "Config", &pCfg);
            cfgInsertString(pCfg, "Path", bstrLocation);
            if (fDvd)
                cfgInsertInteger(pCfg, "Passthrough", fPassthrough ? 1 : 0);
            return VINF_SUCCESS;
        }

        bool const fRemovable = enmType == DeviceType_DVD || enmType == DeviceType_Floppy;
        cfgInsertString(pLunL0, "Driver", "Block");
        cfgInsertNode(pLunL0, "Config", &pCfg);
        cfgInsertString(pCfg, "Type", enmType == DeviceType_Floppy ? "Floppy 1.44"
                                      : enmType == DeviceType_DVD  ? "DVD"
                                                                   : "HardDisk");
        cfgInsertInteger(pCfg, "Mountable", fRemovable ? 1 : 0);

        // An image the drive cannot read is not fatal: the drive starts empty instead.
        if (pMedium && fRemovable)
        {
            MediumState enmState = MediumState_NotCreated;
            if (FAILED(hrc = pMedium->RefreshState(&enmState)))
                return chainApiFailure(hrc, phrc);
            if (enmState == MediumState_Inaccessible)
            {
                com::Bstr bstrLocation;
                if (FAILED(hrc = pMedium->get_Location(bstrLocation.asOutParam())))
                    return chainApiFailure(hrc, phrc);
                vmRuntimeErrorCallbackF(VMR3GetVM(mpUserVM), this, 0, "DvdOrFloppyImageInaccessible",
                                        "The image file '%ls' is inaccessible and is being ignored. Please select a "
                                        "different image file for the virtual %s drive.",
                                        bstrLocation.raw(), enmType == DeviceType_DVD ? "DVD" : "floppy");
                pMedium = nullptr;
            }
        }
        if (!pMedium)
            return VINF_SUCCESS;

        // Images count from the base (0) up to the attached one.
        unsigned cImages = 0;
        for (ComPtr<IMedium> pImage(pMedium); pImage;)
        {
            cImages++;
            ComPtr<IMedium> pParent;
            if (FAILED(hrc = pImage->get_Parent(pParent.asOutParam())))
                return chainApiFailure(hrc, phrc);
            pImage = pParent;
        }
        unsigned uImage = cImages - 1;

        CFGMNODE *pLunL1 = nullptr, *pVdCfg = nullptr;
        cfgInsertNode(pLunL0, "AttachedDriver", &pLunL1);
        cfgInsertString(pLunL1, "Driver", "VD");
        cfgInsertNode(pLunL1, "Config", &pVdCfg);
        com::Bstr bstrLocation, bstrFormat;
        if (FAILED(hrc = pMedium->get_Location(bstrLocation.asOutParam()))
            || FAILED(hrc = pMedium->get_Format(bstrFormat.asOutParam())))
            return chainApiFailure(hrc, phrc);
        cfgInsertString(pVdCfg, "Path", bstrLocation);
        cfgInsertString(pVdCfg, "Format", bstrFormat);
        if (enmMediumType == MediumType_Readonly)
            cfgInsertInteger(pVdCfg, "ReadOnly", 1);
        else if (enmType == DeviceType_Floppy)
            cfgInsertInteger(pVdCfg, "MaybeReadOnly", 1);
        // A disk being received or synchronised belongs to the other side until the hand-over.
        if (enmType == DeviceType_HardDisk
            && (aMachineState == MachineState_TeleportingIn || aMachineState == MachineState_FaultTolerantSyncing))
            cfgInsertInteger(pVdCfg, "TempReadOnly", 1);
        if (enmMediumType == MediumType_Shareable)
            cfgInsertInteger(pVdCfg, "Shareable", 1);
        if (!fUseHostIOCache)
        {
            cfgInsertInteger(pVdCfg, "UseNewIo", 1);
            if (fBuiltinIoCache && enmType == DeviceType_HardDisk)
                cfgInsertInteger(pVdCfg, "BlockCache", 1);
        }
        if (fSetupMerge)
            cfgInsertInteger(pVdCfg, "SetupMerge", 1);
        chainMergeMarker(pVdCfg, fSetupMerge, uImage, uMergeSource, uMergeTarget);
        cfgInsertString(pVdCfg, "Type", enmType == DeviceType_Floppy ? "Floppy"
                                        : enmType == DeviceType_DVD  ? "DVD"
                                                                     : "HardDisk");
        if (pcszBwGroup)
            cfgInsertString(pVdCfg, "BwGroup", pcszBwGroup);
        bool fNoHostIPStack = false;
        if (FAILED(hrc = chainProperties(pMedium, pVdCfg, fNoHostIPStack)))
            return chainApiFailure(hrc, phrc);

        // Each parent one level deeper, down to the base image.
        CFGMNODE *pParentCfg = pVdCfg;
        for (ComPtr<IMedium> pImage(pMedium);;)
        {
            ComPtr<IMedium> pParent;
            if (FAILED(hrc = pImage->get_Parent(pParent.asOutParam())))
                return chainApiFailure(hrc, phrc);
            if (!pParent)
                break;
            pImage = pParent;
            uImage--;
            cfgInsertNode(pParentCfg, "Parent", &pParentCfg);
            if (FAILED(hrc = pImage->get_Location(bstrLocation.asOutParam()))
                || FAILED(hrc = pImage->get_Format(bstrFormat.asOutParam())))
                return chainApiFailure(hrc, phrc);
            cfgInsertString(pParentCfg, "Path", bstrLocation);
            cfgInsertString(pParentCfg, "Format", bstrFormat);
            chainMergeMarker(pParentCfg, fSetupMerge, uImage, uMergeSource, uMergeTarget);
            if (FAILED(hrc = chainProperties(pImage, pParentCfg, fNoHostIPStack)))
                return chainApiFailure(hrc, phrc);
        }
        if (fNoHostIPStack)
            cfgInsertInteger(pVdCfg, "HostIPStack", 0);
    }
    catch (const ConfigError &rError)
    {
        return rError.status();
    }
    return VINF_SUCCESS;
}
