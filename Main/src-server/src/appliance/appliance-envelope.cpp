// The OVF descriptor builder: the appliance's virtual system descriptions become the XML
// document of a descriptor in OVF 1.0 or 0.9 form, with one item per piece of hardware, the
// disk and network sections, and the exporting machine's complete settings in the product's
// own element. It also decides the disk ids, and with them the order in which the package
// writer converts the images.
#include "appliance-data.h"

#include <server/machine/machine.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/result-codes.h>

#include <ovf/ovf-os-types.h>
#include <settings/machine-config-file.h>
#include <xml/xml.h>

#include <rt/err.h>
#include <rt/strtonum.h>
#include <rt/uuid.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/** One Item's children; each is written only when set, always in the descriptor's order. */
struct OvfBuildItem
{
    // In the fields preset to -1 that value leaves the element out, because 0 is a real value: the
    // first IDE controller has address 0 and the floppy drive has address 0 on its parent.
    int32_t iAddress = -1;
    int32_t iAddressOnParent = -1;
    const char *pszAllocationUnits = nullptr;
    int iAutomaticAllocation = -1; ///< -1 none, else false or true
    int32_t iBusNumber = -1;
    com::Utf8Str strCaption;
    com::Utf8Str strConnection;
    const char *pszDescription = nullptr;
    com::Utf8Str strHostResource;
    // InstanceID of the controller item the device hangs on; 0 means none, which is free for this
    // use because item ids begin at 1.
    uint32_t uParent = 0;
    com::Utf8Str strResourceSubType;
    // Written for every item, set or not, so each case that builds an item has to fill it in.
    int32_t iResourceType = 0;
    int64_t iVirtualQuantity = -1;
};

/** A section element: its own name in OVF 1.0, a typed Section in 0.9. */
xml::ElementNode *ovfBuildSection(xml::ElementNode &rParent, int32_t iOvfVersion, const char *pszName,
                                  const char *pszInfo)
{
    // Version 2 selects OVF 1.0, any other value the 0.9 form. The name "DiskSection" becomes an
    // element DiskSection in the first form and an element Section of type ovf:DiskSection_Type in
    // the second.
    xml::ElementNode *pElm = nullptr;
    if (iOvfVersion == 2)
        pElm = rParent.createChild(pszName);
    else
    {
        pElm = rParent.createChild("Section");
        pElm->setAttribute("xsi:type", com::Utf8StrFmt("ovf:%s_Type", pszName));
    }
    // Info is added before the caller gets the element, so it stays the first child whatever
    // content follows.
    pElm->createChild("Info")->addContent(pszInfo);
    return pElm;
}

// Writes one Item below the hardware section. The children go out in alphabetical order of their
// names, so a new field belongs at its alphabetical place and not at the end. The caller supplies
// the instance number and keeps it unique within the virtual system.
void ovfBuildWriteItem(xml::ElementNode &rHardware, const OvfBuildItem &item, uint32_t uInstance, int32_t iOvfVersion)
{
    xml::ElementNode *pItem = rHardware.createChild("Item");
    // The parameter is 64 bits wide to match %RI64; the 32-bit fields widen on the call.
    auto const number = [&](const char *pszName, int64_t i) {
        pItem->createChild(pszName)->addContent(com::Utf8StrFmt("%RI64", i));
    };
    if (item.iAddress >= 0)
        number("rasd:Address", item.iAddress);
    if (item.iAddressOnParent >= 0)
        number("rasd:AddressOnParent", item.iAddressOnParent);
    if (item.pszAllocationUnits)
        pItem->createChild("rasd:AllocationUnits")->addContent(item.pszAllocationUnits);
    if (item.iAutomaticAllocation >= 0)
        pItem->createChild("rasd:AutomaticAllocation")->addContent(item.iAutomaticAllocation ? "true" : "false");
    // Left out of OVF 1.0 items, where controllers of one kind are told apart by rasd:Address
    // alone.
    if (item.iBusNumber >= 0 && iOvfVersion == 1)
        number("rasd:BusNumber", item.iBusNumber);
    if (item.strCaption.isNotEmpty())
        pItem->createChild("rasd:Caption")->addContent(item.strCaption);
    if (item.strConnection.isNotEmpty())
        pItem->createChild("rasd:Connection")->addContent(item.strConnection);
    if (item.pszDescription)
        pItem->createChild("rasd:Description")->addContent(item.pszDescription);
    // OVF 1.0 items carry the caption twice, as Caption and as ElementName; 0.9 items have Caption
    // only.
    if (iOvfVersion == 2 && item.strCaption.isNotEmpty())
        pItem->createChild("rasd:ElementName")->addContent(item.strCaption);
    if (item.strHostResource.isNotEmpty())
        pItem->createChild("rasd:HostResource")->addContent(item.strHostResource);
    // The spelling differs by version: InstanceID in 1.0, InstanceId in 0.9.
    number(iOvfVersion == 2 ? "rasd:InstanceID" : "rasd:InstanceId", uInstance);
    if (item.uParent)
        number("rasd:Parent", item.uParent);
    if (item.strResourceSubType.isNotEmpty())
        pItem->createChild("rasd:ResourceSubType")->addContent(item.strResourceSubType);
    number("rasd:ResourceType", item.iResourceType);
    if (item.iVirtualQuantity >= 0)
        number("rasd:VirtualQuantity", item.iVirtualQuantity);
}

/**
 * The number after "key=" in the text (automatic base), or false when the key is missing or no
 * number follows it.
 */
bool ovfBuildExtraNumber(const com::Utf8Str &strExtra, const char *pszKey, int32_t &i)
{
    // Finds the first match anywhere in the text, so the key must include its "=" and must not be
    // the tail of another key in the same string.
    const char *psz = std::strstr(strExtra.c_str(), pszKey);
    if (!psz)
        return false;
    char *pszNext = nullptr;
    // Base 0 lets a prefix choose the base, so "0x10" reads as 16. RT_SUCCESS accepts warning
    // statuses too, so text behind the number is no failure: "controller=6;channel=1" with the key
    // "controller=" gives 6.
    int const vrc = RTStrToInt32Ex(psz + std::strlen(pszKey), &pszNext, 0, &i);
    return RT_SUCCESS(vrc);
}

/** The first final value of the type, or empty. */
com::Utf8Str ovfBuildValue(VirtualSystemDescription &rDesc, VirtualSystemDescriptionType enmType)
{
    // A missing entry and an entry with an empty value look the same to the caller, which then
    // leaves the optional element out.
    VirtualSystemDescription::EntryList const list = rDesc.findByType(enmType);
    return list.empty() ? com::Utf8Str() : list.front()->finalValue;
}

/** The entries of the types, in the description's order. */
std::vector<DescriptionEntry *> ovfBuildEntries(VirtualSystemDescription &rDesc,
                                                std::initializer_list<VirtualSystemDescriptionType> types)
{
    // The pointers are borrowed: the description owns the entries and must outlive the vector.
    std::vector<DescriptionEntry *> entries;
    for (VirtualSystemDescriptionType enmType : types)
        for (DescriptionEntry *pEntry : rDesc.findByType(enmType))
            entries.push_back(pEntry);
    // The loop above groups the entries by type; sorting by index restores the description's
    // order, on which the instance numbers and the disk numbers depend.
    std::sort(entries.begin(), entries.end(),
              [](const DescriptionEntry *a, const DescriptionEntry *b) { return a->index < b->index; });
    return entries;
}

/** Where a controller item went: its InstanceID and its entry's position. */
struct OvfBuildController
{
    // 0 means that no such controller was written yet, since real instance numbers begin at 1.
    uint32_t uInstance = 0;
    // The index that a disk's or drive's "controller=" text refers to; it is not the InstanceID.
    uint32_t uIndex = 0;
};

} // namespace

// Builds the whole document in two passes. The first lets buildVirtualSystem write each machine
// and collect disk entries, network names and image elements; the second fills the network,
// reference and disk sections from what was collected. The caller holds aLock, which is dropped
// for a while per machine but is held again on return and on a throw. Failures are thrown as
// HRESULT, which leaves aDoc partly built.
void Appliance::buildEnvelope(util::AutoWriteLockBase &aLock, xml::Document &aDoc, EnvelopeBuildState &aState,
                              const com::Utf8Str &aPath, int32_t aOvfVersion)
{
    (void)aPath; // names inside the document come from the descriptions
    bool const fOvf10 = aOvfVersion == 2;
    xml::ElementNode *pEnvelope = aDoc.createRootElement("Envelope");
    pEnvelope->setAttribute("ovf:version", fOvf10 ? "1.0" : "0.9");
    pEnvelope->setAttribute("xml:lang", "en-US");
    const char *pszNsOvf = fOvf10 ? ovf::g_pcszNsOvf10 : ovf::g_pcszNsOvf09;
    // The OVF namespace is bound twice: as the default for elements without a prefix, and as "ovf"
    // because attributes take no default namespace.
    pEnvelope->setAttribute("xmlns", pszNsOvf);
    pEnvelope->setAttribute("xmlns:ovf", pszNsOvf);
    pEnvelope->setAttribute("xmlns:rasd", ovf::g_pcszNsRasd);
    pEnvelope->setAttribute("xmlns:vssd", ovf::g_pcszNsVssd);
    pEnvelope->setAttribute("xmlns:xsi", ovf::g_pcszNsXsi);
    pEnvelope->setAttribute("xmlns:quil", ovf::g_pcszNsQuil);

    // The three sections are created here, ahead of the systems, to fix their place in the
    // document; their contents are known only after all systems have been built.
    xml::ElementNode *pReferences = pEnvelope->createChild("References");
    xml::ElementNode *pDiskSection =
        ovfBuildSection(*pEnvelope, aOvfVersion, "DiskSection", "List of the virtual disks used in the package");
    xml::ElementNode *pNetworkSection =
        ovfBuildSection(*pEnvelope, aOvfVersion, "NetworkSection", "Logical networks used in the package");

    xml::ElementNode *pSystemsParent = pEnvelope;
    // A single system is placed directly below the envelope; two or more need the collection
    // element, which is written for OVF 1.0 only.
    if (m->descriptions.size() > 1)
    {
        if (!fOvf10)
            throw setError(QUIL_E_FILE_ERROR, "Cannot export more than one virtual system with OVF 0.9, use OVF 1.0");
        pSystemsParent = pEnvelope->createChild("VirtualSystemCollection");
        pSystemsParent->setAttribute("ovf:name", "ExportedQuillstoneMachines");
    }

    // Elements of the embedded machine settings that name a disk image by its UUID. They belong to
    // aDoc, so these plain pointers hold as long as the document does.
    std::list<xml::ElementNode *> uuidElements;
    // A copy: the descriptions are not changed while the lock is away (busy state), but the
    // list must not be walked while another thread could append to it.
    std::list<ComObjPtr<VirtualSystemDescription>> const descriptions = m->descriptions;
    for (const ComObjPtr<VirtualSystemDescription> &pDesc : descriptions)
        buildVirtualSystem(aLock, *pSystemsParent, uuidElements, *pDesc, aOvfVersion, aState);

    // The set holds each name once, so three adapters on one network give a single Network
    // element.
    for (const std::string &strNetwork : aState.networkNames)
    {
        xml::ElementNode *pNetwork = pNetworkSection->createChild("Network");
        pNetwork->setAttribute("ovf:name", strNetwork.c_str());
        pNetwork->createChild("Description")->addContent("Logical network used by this appliance.");
    }

    // Numbers the files in the map's order, which is bytewise and not numeric: with ten disks,
    // vmdisk1 gets file1, vmdisk10 gets file2 and vmdisk2 gets file3. The package writer must walk
    // the same map to meet the images in the order of the references.
    int32_t iFile = 1;
    for (const auto &[strDiskId, pEntry] : aState.diskEntries)
    {
        ComPtr<IMedium> pSource;
        // The entry's final value identifies the source medium. One that cannot be found ends the
        // export through the throw in applianceCheck.
        applianceCheck(mRoot->FindMedium(com::Bstr(pEntry->finalValue).raw(), DeviceType_HardDisk,
                                         pSource.asOutParam()));
        com::Bstr bstrId;
        applianceCheck(pSource->get_Id(bstrId.asOutParam()));
        com::Guid const sourceId(bstrId); // empty or malformed: the null UUID
        LONG64 cbLogical = 0;
        applianceCheck(pSource->get_LogicalSize(&cbLogical));
        RTUUIDVALUE newUuid;
        // The exported image is a new medium with an identity of its own, so it gets a fresh UUID
        // on every export and does not clash with its source on import.
        RTUuidCreate(&newUuid);
        com::Guid const newId(newUuid);

        // Ties the two elements together: File carries this text as its id and Disk points to it
        // with fileRef.
        com::Utf8Str const strFileRef = com::Utf8StrFmt("file%RI32", iFile++);
        xml::ElementNode *pFile = pReferences->createChild("File");
        // The name of the image file in the package, unlike the final value, which names the
        // source medium.
        pFile->setAttribute("ovf:href", pEntry->ovfValue);
        pFile->setAttribute("ovf:id", strFileRef);

        xml::ElementNode *pDisk = pDiskSection->createChild("Disk");
        pDisk->setAttribute("ovf:capacity", com::Utf8StrFmt("%RI64", int64_t(cbLogical)));
        pDisk->setAttribute("ovf:diskId", strDiskId.c_str());
        pDisk->setAttribute("ovf:fileRef", strFileRef);
        // OVF 0.9 names the sparse form although the image is stream-optimized; readers look
        // at the file itself.
        pDisk->setAttribute("ovf:format", fOvf10 ? ovf::g_pcszVmdkStreamOptimized : ovf::g_pcszVmdkSparse);
        pDisk->setAttribute("quil:uuid", newId.toString());

        // The embedded machine settings name the new image instead of the source.
        com::Utf8Str const strSourceCurly = sourceId.toStringCurly();
        // The settings hold their UUIDs in braces, so both ids are turned into that form for the
        // comparison and the replacement; quil:uuid above uses the form without them.
        com::Utf8Str const strNewCurly = newId.toStringCurly();
        // Runs through all elements with no early exit, because one image can be named in several
        // places and each of them has to follow. The list covers every exported machine, as all
        // systems were built before this loop.
        for (xml::ElementNode *pImage : uuidElements)
        {
            const char *pszUuid = pImage->findAttributeValue("uuid");
            if (pszUuid && strSourceCurly == pszUuid)
                pImage->setAttribute("uuid", strNewCurly);
        }
    }
}

// Writes one virtual system below aParent: identity and texts first, then the hardware items, last
// the embedded settings. Disk entries and network names are added to aState, image elements to
// aUuidElements, for buildEnvelope to finish. aLock must be held on entry; it is released while
// the machine is read and taken again before returning or throwing.
void Appliance::buildVirtualSystem(util::AutoWriteLockBase &aLock, xml::ElementNode &aParent,
                                   std::list<xml::ElementNode *> &aUuidElements,
                                   VirtualSystemDescription &aDescription, int32_t aOvfVersion,
                                   EnvelopeBuildState &aState)
{
    bool const fOvf10 = aOvfVersion == 2;
    xml::ElementNode *pSystem = nullptr;
    if (fOvf10)
        pSystem = aParent.createChild("VirtualSystem");
    else
    {
        pSystem = aParent.createChild("Content");
        pSystem->setAttribute("xsi:type", "ovf:VirtualSystem_Type");
    }
    pSystem->createChild("Info")->addContent("A virtual machine");

    // Exactly one name is required: none and two are both refused, since the name becomes the
    // system's id and the identifier in the hardware section.
    VirtualSystemDescription::EntryList const names = aDescription.findByType(VirtualSystemDescriptionType_Name);
    if (names.size() != 1)
        throw setError(QUIL_E_NOT_SUPPORTED, "Missing VM name");
    com::Utf8Str const strName = names.front()->finalValue;
    pSystem->setAttribute("ovf:id", strName);

    com::Utf8Str const strProduct = ovfBuildValue(aDescription, VirtualSystemDescriptionType_Product);
    com::Utf8Str const strVendor = ovfBuildValue(aDescription, VirtualSystemDescriptionType_Vendor);
    com::Utf8Str const strVersion = ovfBuildValue(aDescription, VirtualSystemDescriptionType_Version);
    com::Utf8Str const strProductUrl = ovfBuildValue(aDescription, VirtualSystemDescriptionType_ProductUrl);
    com::Utf8Str const strVendorUrl = ovfBuildValue(aDescription, VirtualSystemDescriptionType_VendorUrl);
    // The section appears when at least one of the five texts is set; an empty section would carry
    // nothing but its Info.
    if (strProduct.isNotEmpty() || strVendor.isNotEmpty() || strVersion.isNotEmpty() || strProductUrl.isNotEmpty()
        || strVendorUrl.isNotEmpty())
    {
        xml::ElementNode *pSection =
            ovfBuildSection(*pSystem, aOvfVersion, "ProductSection", "Meta-information about the installed software");
        // The pairs hold pointers to the locals above, so no text is copied into the list; unset
        // ones are skipped one by one.
        for (const auto &[pszName, pStr] : {std::pair{"Product", &strProduct}, std::pair{"Vendor", &strVendor},
                                            std::pair{"Version", &strVersion}, std::pair{"ProductUrl", &strProductUrl},
                                            std::pair{"VendorUrl", &strVendorUrl}})
            if (pStr->isNotEmpty())
                pSection->createChild(pszName)->addContent(*pStr);
    }

    com::Utf8Str const strDescription = ovfBuildValue(aDescription, VirtualSystemDescriptionType_Description);
    if (strDescription.isNotEmpty())
        ovfBuildSection(*pSystem, aOvfVersion, "AnnotationSection", "A human-readable annotation")
            ->createChild("Annotation")
            ->addContent(strDescription);
    com::Utf8Str const strLicense = ovfBuildValue(aDescription, VirtualSystemDescriptionType_License);
    if (strLicense.isNotEmpty())
        ovfBuildSection(*pSystem, aOvfVersion, "EulaSection", "License agreement for the virtual system")
            ->createChild("License")
            ->addContent(strLicense);

    // As with the name, exactly one entry is accepted.
    VirtualSystemDescription::EntryList const osTypes = aDescription.findByType(VirtualSystemDescriptionType_OS);
    if (osTypes.size() != 1)
        throw setError(QUIL_E_NOT_SUPPORTED, "Missing OS type");
    {
        const DescriptionEntry &os = *osTypes.front();
        xml::ElementNode *pOs = ovfBuildSection(*pSystem, aOvfVersion, "OperatingSystemSection",
                                                "The kind of installed guest operating system");
        // The section's Info must stay its first child: the id is an attribute.
        pOs->setAttribute("ovf:id", os.ovfValue);
        RTCString strGuestId;
        // The entry's OVF value is the CIM number as text. The conversion turns it into a readable
        // guest type name for the Description, while the element below keeps the product's own
        // type from the final value.
        ovf::convertCimOsTypeToGuestOsType(strGuestId, RTStrToUInt32(os.ovfValue.c_str()), RTCString());
        pOs->createChild("Description")->addContent(strGuestId);
        xml::ElementNode *pOsType = pOs->createChild("quil:OSType");
        // Marks the element as optional, so a reader that does not know it can ignore it instead
        // of refusing the package.
        pOsType->setAttribute("ovf:required", "false");
        pOsType->addContent(os.finalValue);
    }

    xml::ElementNode *pHardware = ovfBuildSection(*pSystem, aOvfVersion, "VirtualHardwareSection",
                                                  "Virtual hardware requirements for a virtual machine");
    {
        xml::ElementNode *pVssd = pHardware->createChild("System");
        pVssd->createChild("vssd:ElementName")->addContent("Virtual Hardware Family");
        // The System element takes instance 0, and the hardware items count up from 1.
        pVssd->createChild(fOvf10 ? "vssd:InstanceID" : "vssd:InstanceId")->addContent("0");
        pVssd->createChild("vssd:VirtualSystemIdentifier")->addContent(strName);
        pVssd->createChild("vssd:VirtualSystemType")->addContent(fOvf10 ? "quillstone-2.2" : "vmx-6");
    }

    // Shared by both item loops below, so the ids stay unique across controllers, disks and
    // drives. It must not start at 0, which stands for "no controller" and "no parent".
    uint32_t uInstance = 1;
    // Filled in the first loop and looked up in the second, which turns a disk's controller index
    // into the InstanceID to write as its parent.
    OvfBuildController ideFirst, ideLater, sata, scsiSas;
    bool fIdeSeen = false;
    for (DescriptionEntry *pEntry : ovfBuildEntries(
             aDescription, {VirtualSystemDescriptionType_CPU, VirtualSystemDescriptionType_Memory,
                            VirtualSystemDescriptionType_HardDiskControllerIDE,
                            VirtualSystemDescriptionType_HardDiskControllerSATA,
                            VirtualSystemDescriptionType_HardDiskControllerSCSI,
                            VirtualSystemDescriptionType_HardDiskControllerSAS, VirtualSystemDescriptionType_Floppy,
                            VirtualSystemDescriptionType_NetworkAdapter, VirtualSystemDescriptionType_USBController,
                            VirtualSystemDescriptionType_SoundCard}))
    {
        OvfBuildItem item;
        const com::Utf8Str &strValue = pEntry->finalValue;
        switch (pEntry->type)
        {
            case VirtualSystemDescriptionType_CPU:
            {
                // The count goes out twice: as the quantity and in the caption, where "2" gives "2
                // virtual CPU".
                int32_t const cCpus = RTStrToInt32(strValue.c_str());
                item.pszDescription = "Number of virtual CPUs";
                item.strCaption = com::Utf8StrFmt("%d virtual CPU", int(cCpus));
                item.iResourceType = 3;
                item.iVirtualQuantity = cCpus;
                break;
            }
            case VirtualSystemDescriptionType_Memory:
            {
                // The value is in bytes and shifting by 20 bits gives whole megabytes, rounded
                // down: 536870912 becomes 512.
                int64_t const cMB = RTStrToInt64(strValue.c_str()) >> 20;
                item.pszDescription = "Memory Size";
                item.strCaption = com::Utf8StrFmt("%RI64 MB of memory", cMB);
                item.iResourceType = 4;
                item.pszAllocationUnits = "MegaBytes";
                item.iVirtualQuantity = cMB;
                break;
            }
            case VirtualSystemDescriptionType_HardDiskControllerIDE:
                item.pszDescription = "IDE Controller";
                // The flag still tells whether an earlier IDE controller exists; it is set at the
                // end of the case, after caption, address and target record have been chosen. The
                // first controller gets address 0 and ideFirst, a second gets address 1 and
                // ideLater.
                item.strCaption = fIdeSeen ? "ideController1" : "ideController0";
                item.iResourceType = 5;
                item.strResourceSubType = strValue;
                item.iAddress = item.iBusNumber = fIdeSeen ? 1 : 0;
                (fIdeSeen ? ideLater : ideFirst) = {uInstance, pEntry->index};
                fIdeSeen = true;
                break;
            case VirtualSystemDescriptionType_HardDiskControllerSATA:
                // Empty and "ahci" in any letter case are accepted, and both are written as
                // "AHCI".
                if (strValue.isNotEmpty() && !strValue.equalsIgnoreCase("ahci"))
                    throw setError(QUIL_E_NOT_SUPPORTED, "Invalid config string \"%s\" in SATA controller",
                                   strValue.c_str());
                item.pszDescription = "SATA Controller";
                item.strCaption = "sataController0";
                item.iResourceType = 20;
                item.strResourceSubType = "AHCI";
                item.iAddress = item.iBusNumber = 0;
                sata = {uInstance, pEntry->index};
                break;
            // Both kinds share the resource type, the caption and the scsiSas record; only the
            // subtype tells them apart.
            case VirtualSystemDescriptionType_HardDiskControllerSCSI:
            case VirtualSystemDescriptionType_HardDiskControllerSAS:
                // An empty value means the LsiLogic model. The subtype is written in the fixed
                // lower-case spelling, whatever case the value has.
                if (strValue.isEmpty() || strValue.equalsIgnoreCase("lsilogic"))
                    item.strResourceSubType = "lsilogic";
                else if (strValue.equalsIgnoreCase("buslogic"))
                    item.strResourceSubType = "buslogic";
                else if (strValue.equalsIgnoreCase("lsilogicsas"))
                    item.strResourceSubType = "lsilogicsas";
                else
                    throw setError(QUIL_E_NOT_SUPPORTED, "Invalid config string \"%s\" in SCSI/SAS controller",
                                   strValue.c_str());
                item.pszDescription = "SCSI Controller";
                item.strCaption = "scsiController0";
                item.iResourceType = 6;
                item.iAddress = item.iBusNumber = 0;
                scsiSas = {uInstance, pEntry->index};
                break;
            case VirtualSystemDescriptionType_Floppy:
                item.pszDescription = "Floppy Drive";
                item.strCaption = "floppy0";
                item.iResourceType = 14;
                item.iAddressOnParent = 0;
                item.iAutomaticAllocation = 0;
                break;
            case VirtualSystemDescriptionType_NetworkAdapter:
            {
                // The final value is the adapter type as a number: 1 and 2 give PCNet32, 3 to 5
                // give E1000. Any other number leaves the subtype empty, and ovfBuildWriteItem
                // then omits the element.
                int32_t const iType = RTStrToInt32(strValue.c_str());
                item.strCaption = com::Utf8StrFmt("Ethernet adapter on '%s'", pEntry->ovfValue.c_str());
                item.iResourceType = 10;
                item.strResourceSubType = iType == 1 || iType == 2 ? "PCNet32" : iType >= 3 && iType <= 5 ? "E1000" : "";
                item.strConnection = pEntry->ovfValue;
                item.iAutomaticAllocation = 1;
                // Collected for the NetworkSection, so that each network an adapter connects to is
                // also declared there.
                aState.networkNames.insert(pEntry->ovfValue.c_str());
                break;
            }
            case VirtualSystemDescriptionType_USBController:
                item.pszDescription = "USB Controller";
                item.strCaption = "usb";
                item.iResourceType = 23;
                item.iAddress = item.iBusNumber = 0;
                break;
            case VirtualSystemDescriptionType_SoundCard:
                item.pszDescription = "Sound Card";
                item.strCaption = "sound";
                item.iResourceType = 35;
                item.strResourceSubType = pEntry->ovfValue;
                item.iAddressOnParent = 3;
                item.iAutomaticAllocation = 0;
                break;
            // The continue applies to the for loop: such an entry gets no item and uses up no
            // instance number.
            default:
                continue;
        }
        // The controller cases stored uInstance before this increment, so the recorded number is
        // the one written here. Moving the increment ahead of the switch or into it would give
        // disks the wrong parent.
        ovfBuildWriteItem(*pHardware, item, uInstance++, aOvfVersion);
    }

    // Disks and drives after their controllers, whose InstanceIDs are known now.
    int32_t iCdrom = 1;
    for (DescriptionEntry *pEntry :
         ovfBuildEntries(aDescription, {VirtualSystemDescriptionType_HardDiskImage, VirtualSystemDescriptionType_CDROM}))
    {
        bool const fDisk = pEntry->type == VirtualSystemDescriptionType_HardDiskImage;
        // An example: CPU, memory and an IDE controller at indexes 4, 5 and 6 got the instances 1,
        // 2 and 3. A disk with "controller=6;channel=1" then gets Parent 3 and AddressOnParent 1.
        int32_t iController = 0, iChannel = 0;
        uint32_t uParent = 0;
        // A record without an instance is skipped, since its index 0 would otherwise match
        // "controller=0". Comparing in 64 bits keeps a negative number from matching a large
        // unsigned index.
        if (ovfBuildExtraNumber(pEntry->finalExtraConfig, "controller=", iController))
            for (const OvfBuildController *pCtl : {&ideFirst, &ideLater, &scsiSas, &sata})
                if (pCtl->uInstance && int64_t(pCtl->uIndex) == iController)
                {
                    uParent = pCtl->uInstance;
                    break;
                }
        bool const fChannel = ovfBuildExtraNumber(pEntry->finalExtraConfig, "channel=", iChannel);
        // Three cases end here: no usable controller number, a number that matches no recorded
        // controller, and no usable channel.
        if (!uParent || !fChannel)
            throw setError(QUIL_E_NOT_SUPPORTED,
                           fDisk ? "Missing or bad extra config string in hard disk image: \"%s\""
                                 : "Missing or bad extra config string in DVD drive medium: \"%s\"",
                           pEntry->finalExtraConfig.c_str());
        OvfBuildItem item;
        item.uParent = uParent;
        item.iAddressOnParent = iChannel;
        if (fDisk)
        {
            // Counts over the whole package, as aState is shared by all systems: if the first
            // machine has two disks, the next machine's first disk is vmdisk3. The size is read
            // before the entry is added below, hence the plus one.
            int32_t const iDisk = int32_t(aState.diskEntries.size() + 1);
            com::Utf8Str const strDiskId = com::Utf8StrFmt("vmdisk%RI32", iDisk);
            item.pszDescription = "Disk Image";
            item.strCaption = com::Utf8StrFmt("disk%RI32", iDisk);
            item.iResourceType = 17;
            // Refers to the Disk element that buildEnvelope later writes with the same id, taken
            // from the map key.
            item.strHostResource = com::Utf8StrFmt("/disk/%s", strDiskId.c_str());
            aState.diskEntries[strDiskId.c_str()] = pEntry;
        }
        else
        {
            item.pszDescription = "CD-ROM Drive";
            // Unlike the disk number, this one starts again at 1 for each system. A drive gets no
            // HostResource, so the item describes the drive without a medium.
            item.strCaption = com::Utf8StrFmt("cdrom%RI32", iCdrom++);
            item.iResourceType = 15;
            item.iAutomaticAllocation = 1;
        }
        ovfBuildWriteItem(*pHardware, item, uInstance++, aOvfVersion);
    }

    // The product's own element: the machine's complete settings as its own files hold them.
    // A description that an interpretation made has no machine; an element without one would
    // make the package unreadable for the import, so there is none.
    ComObjPtr<Machine> const pMachine = aDescription.machine();
    if (pMachine.isNull())
        return;
    // Optional for other readers, like the OS type element above.
    xml::ElementNode *pMachineElm = pSystem->createChild("quil:Machine");
    pMachineElm->setAttribute("ovf:required", "false");
    pMachineElm->createChild("ovf:Info")->addContent("Complete Quillstone machine configuration in Quillstone format");
    auto pConfig = std::make_unique<settings::MachineConfigFile>(nullptr);
    // The appliance lock is given up before the machine's caller and lock are taken, so the two
    // locks are never held together here and cannot deadlock against a thread that takes them in
    // the other order.
    aLock.release();
    try
    {
        // The caller is checked before the lock is taken; a machine that no longer accepts callers
        // ends the export with its result code.
        AutoCaller machineCaller(pMachine);
        applianceCheck(machineCaller.rc());
        util::AutoWriteLock machineLock(pMachine);
        // The record is filled and written out under one hold of the machine's lock, so the
        // settings cannot change between the two steps.
        pMachine->fillSettingsRecord(*pConfig);
        // Also appends the elements that name disk images to aUuidElements. They still hold the
        // source UUIDs at this point; buildEnvelope replaces them once the new ids exist.
        pConfig->storeMachineElement(*pMachineElm,
                                     settings::MachineConfigFile::StoreMachine_WithVersion
                                         | settings::MachineConfigFile::StoreMachine_NoRemovableMedia
                                         | settings::MachineConfigFile::StoreMachine_NoStateFile,
                                     &aUuidElements);
    }
    catch (...)
    {
        // Unwinding has already dropped the machine's lock and caller. The record goes next and
        // the appliance lock is taken last, so the caller gets the exception with the lock held,
        // as it was on entry.
        pConfig.reset();
        aLock.acquire();
        throw;
    }
    // The same order as on the failure path: the record is destroyed while no lock is held, then
    // the appliance lock is taken back for the caller.
    pConfig.reset();
    aLock.acquire();
}
