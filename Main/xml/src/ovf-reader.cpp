// The OVF descriptor reader. Descriptors come from outside (a downloaded appliance), so they
// reach this code only through the XML layer's parser, which refuses a DOCTYPE, expands no
// entity and fetches nothing; every number is parsed with range checks, and every rule that a
// descriptor can break ends the read with a text naming the file and the line.
//
// Names are compared by local name whatever the prefix, except the product's own elements
// (quil:Machine, quil:OSType) and the attributes "xsi:type" and "quil:uuid", which are asked
// for with their prefix.
#include <ovf/ovf-reader.h>

#include <rt/err.h>
#include <rt/string.h>
#include <rt/strtonum.h>

#include <cstdarg>
#include <cstring>

namespace ovf {

OVFLogicError::OVFLogicError(const char *aFormat, ...)
{
    va_list va;
    va_start(va, aFormat);
    RTCString strText;
    strText.printfV(aFormat, va);
    va_end(va);
    setWhat(strText.c_str());
}

OVFLogicError::~OVFLogicError() = default;

namespace {

int lineOf(const xml::ElementNode &rElm) noexcept
{
    return static_cast<int>(rElm.getLineNumber());
}

/** The section type of a child: "xsi:type", else "type", else empty. */
const char *ovfSectionType(const xml::ElementNode &rElm) noexcept
{
    const char *pcsz = rElm.findAttributeValue("type", "xsi");
    if (!pcsz)
        pcsz = rElm.findAttributeValue("type");
    return pcsz ? pcsz : "";
}

/** A section given by element name (OVF 1.0) or by "Section"/"Content" with a type (OVF 0.9). */
bool ovfIsSection(const xml::ElementNode &rElm, const char *pcszType, const char *pcszName,
                  const char *pcszGeneric, const char *pcszTypeValue) noexcept
{
    return rElm.nameEquals(pcszName) || (rElm.nameEquals(pcszGeneric) && !strcmp(pcszType, pcszTypeValue));
}

// Numbers in element texts: the whole text must be the number, else the field keeps its value.
void ovfParseNumber(const char *pcsz, uint32_t &ru) noexcept
{
    uint32_t u;
    if (RTStrToUInt32Full(pcsz, 0, &u) == VINF_SUCCESS)
        ru = u;
}

void ovfParseNumber(const char *pcsz, int32_t &ri) noexcept
{
    int32_t i;
    if (RTStrToInt32Full(pcsz, 0, &i) == VINF_SUCCESS)
        ri = i;
}

void ovfParseNumber(const char *pcsz, uint64_t &ru) noexcept
{
    uint64_t u;
    if (RTStrToUInt64Full(pcsz, 0, &u) == VINF_SUCCESS)
        ru = u;
}

/** The text of the first child with the name (any prefix), when there is one. */
void ovfChildText(const xml::ElementNode &rParent, const char *pcszPrefix, const char *pcszName, RTCString &rStr)
{
    if (const xml::ElementNode *pChild = rParent.findChildElement(pcszPrefix, pcszName))
        rStr = pChild->getValue();
}

} // namespace

/** The passes over one document; the reader's fields are filled in place. */
struct EnvelopeReader::Parser
{
    EnvelopeReader &r;

    void parseEnvelope(const xml::ElementNode *pRoot)
    {
        if (!pRoot || !pRoot->nameEquals("Envelope"))
            throw OVFLogicError("Root element in OVF file must be \"Envelope\".");
        parseSections(*pRoot, pRoot->findChildElement("References"));
    }

    void parseSections(const xml::ElementNode &rParent, const xml::ElementNode *pReferences)
    {
        xml::NodesLoop Loop(rParent);
        while (const xml::ElementNode *pElm = Loop.forAllNodes())
        {
            const char *pcszType = ovfSectionType(*pElm);
            if (ovfIsSection(*pElm, pcszType, "DiskSection", "Section", "ovf:DiskSection_Type"))
                parseDiskSection(*pElm, pReferences);
            else if (ovfIsSection(*pElm, pcszType, "NetworkSection", "Section", "ovf:NetworkSection_Type"))
                continue; // the networks of a system come from its adapter items
            else if (pElm->nameEquals("DeploymentOptionSection") || pElm->nameEquals("Info")
                     || pElm->nameEquals("ResourceAllocationSection") || pElm->nameEquals("StartupSection"))
                continue;
            else if (ovfIsSection(*pElm, pcszType, "VirtualSystem", "Content", "ovf:VirtualSystem_Type"))
                parseVirtualSystem(*pElm);
            else if (ovfIsSection(*pElm, pcszType, "VirtualSystemCollection", "Content",
                                  "ovf:VirtualSystemCollection_Type"))
                parseSections(*pElm, pReferences);
        }
    }

    void parseDiskSection(const xml::ElementNode &rSection, const xml::ElementNode *pReferences)
    {
        xml::NodesLoop Loop(rSection, "Disk");
        while (const xml::ElementNode *pDisk = Loop.forAllNodes())
        {
            DiskRecord d;
            const char *pcszBad = nullptr;
            if (!pDisk->getAttributeValue("diskId", d.diskId))
                pcszBad = "diskId";
            else if (!pDisk->getAttributeValue("format", d.format))
                pcszBad = "format";
            else if (!pDisk->getAttributeValue("capacity", d.capacity))
                pcszBad = "capacity";
            if (pcszBad)
                throw OVFLogicError("Error reading \"%s\": missing or invalid attribute '%s' in 'DiskSection' element, line %d",
                                    r.path.c_str(), pcszBad, lineOf(*pDisk));
            if (!pDisk->getAttributeValue("populatedSize", d.populatedSize))
                d.populatedSize = -1;
            pDisk->getAttributeValue("uuid", d.quilUuid, "quil");

            if (const char *pcszFileRef = pDisk->findAttributeValue("fileRef"))
            {
                const xml::ElementNode *pFile = pReferences ? pReferences->findChildElementFromId(pcszFileRef) : nullptr;
                if (!pFile)
                    throw OVFLogicError("Error reading \"%s\": cannot find References/File element for ID '%s' referenced by 'Disk' element, line %d",
                                        r.path.c_str(), pcszFileRef, lineOf(*pDisk));
                if (!pFile->getAttributeValue("href", d.href))
                    throw OVFLogicError("Error reading \"%s\": missing or invalid attribute '%s' in 'File' element, line %d",
                                        r.path.c_str(), "href", lineOf(*pFile));
                if (!pFile->getAttributeValue("size", d.fileSize))
                    d.fileSize = -1;
                pFile->getAttributeValue("compression", d.compression);
            }
            d.chunkSize = -1;

            int64_t cbSize = d.capacity;
            if (cbSize == -1)
                cbSize = d.populatedSize;
            if (cbSize == -1)
                cbSize = d.fileSize;
            d.suggestedSizeMB = cbSize != -1 ? static_cast<uint32_t>(cbSize / 1048576) : 0;
            if (!d.suggestedSizeMB)
                d.suggestedSizeMB = 10000;

            RTCString const strId = d.diskId;
            r.disks[strId] = std::move(d);
        }
    }

    void parseVirtualSystem(const xml::ElementNode &rSystem)
    {
        VirtualSystemRecord vsys;
        vsys.quilMachineElement = rSystem.findChildElement("quil", "Machine");
        rSystem.getAttributeValue("id", vsys.id);

        xml::NodesLoop Loop(rSystem);
        while (const xml::ElementNode *pElm = Loop.forAllNodes())
        {
            const char *pcszType = "";
            if (pElm->nameEquals("Section"))
            {
                pcszType = pElm->findAttributeValue("type");
                if (!pcszType)
                    pcszType = pElm->findAttributeValue("type", "xsi");
                if (!pcszType)
                    throw OVFLogicError("Error reading \"%s\": element \"Section\" has no \"type\" attribute, line %d",
                                        r.path.c_str(), lineOf(*pElm));
            }

            if (ovfIsSection(*pElm, pcszType, "EulaSection", "Section", "ovf:EulaSection_Type"))
                ovfChildText(*pElm, nullptr, "License", vsys.licenseText);
            else if (ovfIsSection(*pElm, pcszType, "ProductSection", "Section", "ovf:ProductSection_Type"))
            {
                ovfChildText(*pElm, nullptr, "Product", vsys.product);
                ovfChildText(*pElm, nullptr, "Vendor", vsys.vendor);
                ovfChildText(*pElm, nullptr, "Version", vsys.version);
                ovfChildText(*pElm, nullptr, "ProductUrl", vsys.productUrl);
                ovfChildText(*pElm, nullptr, "VendorUrl", vsys.vendorUrl);
            }
            else if (ovfIsSection(*pElm, pcszType, "OperatingSystemSection", "Section", "ovf:OperatingSystemSection_Type"))
            {
                uint64_t uCimOs = 0;
                if (!pElm->getAttributeValue("id", uCimOs))
                    throw OVFLogicError("Error reading \"%s\": missing or invalid 'ovf:id' attribute in operating system section element, line %d",
                                        r.path.c_str(), lineOf(*pElm));
                vsys.cimOsType = static_cast<uint32_t>(uCimOs);
                ovfChildText(*pElm, nullptr, "Description", vsys.osDescription);
                ovfChildText(*pElm, "quil", "OSType", vsys.quilOsType);
            }
            else if (ovfIsSection(*pElm, pcszType, "VirtualHardwareSection", "Section", "ovf:VirtualHardwareSection_Type"))
            {
                if (const xml::ElementNode *pSystem = pElm->findChildElement("System"))
                    ovfChildText(*pSystem, nullptr, "VirtualSystemType", vsys.virtualSystemType);
                readItems(*pElm, vsys);
                hardwarePass(vsys);
                diskPass(vsys);
            }
            else if (ovfIsSection(*pElm, pcszType, "AnnotationSection", "Section", "ovf:AnnotationSection_Type"))
                ovfChildText(*pElm, nullptr, "Annotation", vsys.annotation);
        }
        r.virtualSystems.push_back(std::move(vsys));
    }

    void readItems(const xml::ElementNode &rSection, VirtualSystemRecord &vsys)
    {
        xml::NodesLoop Loop(rSection, "Item");
        while (const xml::ElementNode *pItem = Loop.forAllNodes())
        {
            HardwareItem i;
            i.lineNumber = lineOf(*pItem);
            xml::NodesLoop Children(*pItem);
            while (const xml::ElementNode *pChild = Children.forAllNodes())
                readItemChild(*pItem, *pChild, i);
            uint32_t const idInstance = i.instanceId;
            vsys.items[idInstance] = std::move(i);
        }
    }

    void readItemChild(const xml::ElementNode &rItem, const xml::ElementNode &rChild, HardwareItem &i)
    {
        const char *pcszText = rChild.getValue();
        const char *pcszName = rChild.getName();
        if (!strcmp(pcszName, "Description"))
            i.description = pcszText;
        else if (!strcmp(pcszName, "Caption"))
            i.caption = pcszText;
        else if (!strcmp(pcszName, "ElementName"))
            i.elementName = pcszText;
        else if (!strcmp(pcszName, "InstanceID") || !strcmp(pcszName, "InstanceId"))
            ovfParseNumber(pcszText, i.instanceId);
        else if (!strcmp(pcszName, "HostResource"))
            i.hostResource = pcszText;
        else if (!strcmp(pcszName, "ResourceType"))
        {
            ovfParseNumber(pcszText, i.resourceType);
            const char *pcszRequired = rItem.findAttributeValue("required");
            i.resourceRequired = !(pcszRequired && !strcmp(pcszRequired, "false"));
        }
        else if (!strcmp(pcszName, "OtherResourceType"))
            i.otherResourceType = pcszText;
        else if (!strcmp(pcszName, "ResourceSubType"))
            i.resourceSubType = pcszText;
        else if (!strcmp(pcszName, "AutomaticAllocation"))
            i.automaticAllocation = !strcmp(pcszText, "true");
        else if (!strcmp(pcszName, "AutomaticDeallocation"))
            i.automaticDeallocation = !strcmp(pcszText, "true");
        else if (!strcmp(pcszName, "Parent"))
            ovfParseNumber(pcszText, i.parent);
        else if (!strcmp(pcszName, "Connection"))
            i.connection = pcszText;
        else if (!strcmp(pcszName, "Address"))
        {
            i.address = pcszText;
            ovfParseNumber(pcszText, i.addressNumber);
        }
        else if (!strcmp(pcszName, "AddressOnParent"))
            i.addressOnParent = pcszText;
        else if (!strcmp(pcszName, "AllocationUnits"))
            i.allocationUnits = pcszText;
        else if (!strcmp(pcszName, "VirtualQuantity"))
        {
            ovfParseNumber(pcszText, i.virtualQuantity);
            int64_t iQuantity = 0;
            if (RTStrToInt64Full(pcszText, 0, &iQuantity) == VINF_SUCCESS && iQuantity < 0)
                i.negativeQuantity = iQuantity;
        }
        else if (!strcmp(pcszName, "Reservation"))
            ovfParseNumber(pcszText, i.reservation);
        else if (!strcmp(pcszName, "Limit"))
            ovfParseNumber(pcszText, i.limit);
        else if (!strcmp(pcszName, "Weight"))
            ovfParseNumber(pcszText, i.weight);
        else if (!strcmp(pcszName, "ConsumerVisibility"))
            i.consumerVisibility = pcszText;
        else if (!strcmp(pcszName, "MappingBehavior"))
            i.mappingBehavior = pcszText;
        else if (!strcmp(pcszName, "PoolID"))
            i.poolId = pcszText;
        else if (!strcmp(pcszName, "BusNumber"))
            ovfParseNumber(pcszText, i.busNumber);
        else
            throw OVFLogicError("Error reading \"%s\": unknown element \"%s\" under Item element, line %d",
                                r.path.c_str(), pcszName, i.lineNumber);
    }

    /**
     * Controllers, adapters and the plain values, from every item of the system so far. A
     * system with several hardware sections shares one item map; the lists are rebuilt from
     * it at the end of each section so that no item is counted twice.
     */
    void hardwarePass(VirtualSystemRecord &vsys)
    {
        vsys.ethernetAdapters.clear();
        vsys.controllers.clear();
        ControllerRecord *pFirstIde = nullptr;
        for (auto &[idInstance, i] : vsys.items)
        {
            switch (i.resourceType)
            {
                case ResourceType_Processor:
                    if (i.negativeQuantity)
                        throw OVFLogicError("Error reading \"%s\": CPU count %RI64 is negative, line %d", r.path.c_str(),
                                            i.negativeQuantity, i.lineNumber);
                    if (i.virtualQuantity > UINT16_MAX)
                        throw OVFLogicError("Error reading \"%s\": CPU count %RI64 is larger than %d, line %d",
                                            r.path.c_str(), static_cast<int64_t>(i.virtualQuantity), UINT16_MAX,
                                            i.lineNumber);
                    vsys.cpuCount = static_cast<uint16_t>(i.virtualQuantity);
                    break;

                case ResourceType_Memory:
                    if (   !i.allocationUnits.equals("MegaBytes") && !i.allocationUnits.equals("MB")
                        && !i.allocationUnits.equals("byte * 2^20"))
                        throw OVFLogicError("Error reading \"%s\": Invalid allocation unit \"%s\" specified with memory size item, line %d",
                                            r.path.c_str(), i.allocationUnits.c_str(), i.lineNumber);
                    if (i.negativeQuantity)
                        throw OVFLogicError("Error reading \"%s\": memory size %RI64 MB is negative, line %d", r.path.c_str(),
                                            i.negativeQuantity, i.lineNumber);
                    // In bytes the size must fit 64 bits: beyond, it would wrap to a smaller one.
                    if (i.virtualQuantity > UINT64_MAX >> 20)
                        throw OVFLogicError("Error reading \"%s\": memory size %RU64 MB is larger than %RU64 MB, line %d",
                                            r.path.c_str(), i.virtualQuantity, UINT64_MAX >> 20, i.lineNumber);
                    vsys.memoryBytes = i.virtualQuantity << 20;
                    break;

                case ResourceType_IdeController:
                {
                    ControllerRecord &c = vsys.controllers[idInstance];
                    c = ControllerRecord{idInstance, ControllerSystem_IDE, i.resourceSubType, i.addressNumber, true};
                    // Of two IDE controllers the one at address 0 serves the primary channel,
                    // whichever comes first; in any other case the first one does.
                    if (!pFirstIde)
                        pFirstIde = &c;
                    else if (pFirstIde->address == 1 && c.address == 0)
                        pFirstIde->primary = false;
                    else
                        c.primary = false;
                    break;
                }

                case ResourceType_ParallelScsiHba:
                    vsys.controllers[idInstance] = ControllerRecord{idInstance, ControllerSystem_SCSI, i.resourceSubType, 0, true};
                    break;

                case ResourceType_EthernetAdapter:
                    vsys.ethernetAdapters.push_back(EthernetAdapterRecord{i.resourceSubType, i.connection});
                    break;

                case ResourceType_FloppyDrive:
                    vsys.hasFloppyDrive = true;
                    break;
                case ResourceType_CdDrive:
                    vsys.hasCdromDrive = true;
                    break;
                case ResourceType_UsbController:
                    vsys.hasUsbController = true;
                    break;
                case ResourceType_SoundCard:
                    vsys.soundCardType = i.resourceSubType;
                    break;
                case ResourceType_HardDisk:
                    break; // the disk pass

                case ResourceType_OtherStorageDevice:
                    if (   i.caption.startsWith("sataController", RTCString::CaseInsensitive)
                        && i.resourceSubType.equalsIgnoreCase("AHCI"))
                        vsys.controllers[idInstance] = ControllerRecord{idInstance, ControllerSystem_SATA, i.resourceSubType, 0, true};
                    else
                        throw OVFLogicError("Error reading \"%s\": Host resource of type \"Other Storage Device (%d)\" is supported with SATA AHCI controllers only, line %d",
                                            r.path.c_str(), ResourceType_OtherStorageDevice, i.lineNumber);
                    break;

                default:
                    if (i.resourceRequired)
                        throw OVFLogicError("Error reading \"%s\": Unknown resource type %d in hardware item, line %d",
                                            r.path.c_str(), static_cast<int>(i.resourceType), i.lineNumber);
                    break;
            }
        }
    }

    void diskPass(VirtualSystemRecord &vsys)
    {
        vsys.virtualDisks.clear();
        for (auto &[idInstance, i] : vsys.items)
        {
            if (i.resourceType != ResourceType_HardDisk)
                continue;
            if (vsys.controllers.find(i.parent) == vsys.controllers.end())
                throw OVFLogicError("Error reading \"%s\": Hard disk item with instance ID %d specifies invalid parent %d, line %d",
                                    r.path.c_str(), static_cast<int>(idInstance), static_cast<int>(i.parent), i.lineNumber);

            VirtualDiskRecord vd;
            vd.controllerInstanceId = i.parent;
            vd.addressOnParent = RTStrToUInt32(i.addressOnParent.c_str());

            static const char * const s_apszDiskPrefixes[] = {"ovf://disk/", "ovf:/disk/", "/disk/"};
            for (const char *pcszPrefix : s_apszDiskPrefixes)
                if (i.hostResource.startsWith(pcszPrefix))
                {
                    vd.diskId = i.hostResource.substr(strlen(pcszPrefix));
                    break;
                }
            if (vd.diskId.isEmpty() || r.disks.find(vd.diskId) == r.disks.end())
                throw OVFLogicError("Error reading \"%s\": Hard disk item with instance ID %d specifies invalid host resource \"%s\", line %d",
                                    r.path.c_str(), static_cast<int>(idInstance), i.hostResource.c_str(), i.lineNumber);
            RTCString const strId = vd.diskId;
            vsys.virtualDisks[strId] = std::move(vd);
        }
    }
};

EnvelopeReader::EnvelopeReader(const void *pvBuf, size_t cbSize, const RTCString &rPath)
    : path(rPath), m_pDocument(std::make_unique<xml::Document>())
{
    if (cbSize > s_cbMaxDescriptor)
        throw OVFLogicError("Error reading \"%s\": the descriptor is larger than %u MiB", rPath.c_str(),
                            static_cast<unsigned>(s_cbMaxDescriptor / (1024 * 1024)));
    xml::XmlMemParser().read(pvBuf, cbSize, rPath, *m_pDocument);
    Parser{*this}.parseEnvelope(m_pDocument->getRootElement());
}

EnvelopeReader::EnvelopeReader(const RTCString &rPath) : path(rPath), m_pDocument(std::make_unique<xml::Document>())
{
    xml::XmlFileParser().read(rPath, *m_pDocument);
    Parser{*this}.parseEnvelope(m_pDocument->getRootElement());
}

EnvelopeReader::~EnvelopeReader() = default;

} // namespace ovf
