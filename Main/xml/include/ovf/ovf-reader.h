// ovf::EnvelopeReader: an OVF descriptor (the 1.0 form and the older 0.9 form) read into plain
// records in one pass at construction. Either everything is read or the constructor throws:
// xml::XmlError for text that is not well-formed, ovf::OVFLogicError for a descriptor that
// breaks a rule, with the line of the offending element.
//
// The records keep element pointers into the parsed document (quilMachineElement), so they are
// used only while the reader lives.
#pragma once

#include <xml/xml.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace ovf {

/** A descriptor that breaks a rule of the format; the text names the file and the line. */
class OVFLogicError : public xml::LogicError
{
public:
    /** Formats with the runtime's format engine ("%RI64" and the like). */
    explicit OVFLogicError(const char *aFormat, ...);
    ~OVFLogicError() override;
};

/** One Disk element joined with the File element it refers to. */
struct DiskRecord
{
    RTCString diskId;
    int64_t capacity = 0;          ///< bytes; allocation units on the element are not read
    int64_t populatedSize = -1;
    RTCString format;              ///< the disk format identifier (ovf/ovf-formats.h)
    RTCString quilUuid;
    RTCString href;                ///< empty when the disk names no file
    int64_t fileSize = -1;
    int64_t chunkSize = -1;        ///< chunked files are not supported
    RTCString compression;
    uint32_t suggestedSizeMB = 0;
};

/** CIM resource type codes that the reader acts on. */
enum ResourceType : uint32_t
{
    ResourceType_Processor = 3,
    ResourceType_Memory = 4,
    ResourceType_IdeController = 5,
    ResourceType_ParallelScsiHba = 6,
    ResourceType_EthernetAdapter = 10,
    ResourceType_FloppyDrive = 14,
    ResourceType_CdDrive = 15,
    ResourceType_DvdDrive = 16,
    ResourceType_HardDisk = 17,
    ResourceType_OtherStorageDevice = 20,
    ResourceType_UsbController = 23,
    ResourceType_SoundCard = 35,
};

/** One Item of a hardware section. */
struct HardwareItem
{
    RTCString description;
    RTCString caption;
    RTCString elementName;
    uint32_t instanceId = 0;
    uint32_t parent = 0;
    uint32_t resourceType = 0;
    RTCString otherResourceType;
    RTCString resourceSubType;
    bool resourceRequired = false;
    RTCString hostResource;
    bool automaticAllocation = false;
    bool automaticDeallocation = false;
    RTCString connection;
    RTCString address;
    int32_t addressNumber = 0;
    RTCString addressOnParent;
    RTCString allocationUnits;
    uint64_t virtualQuantity = 0;
    /** A VirtualQuantity written as a negative number (0: none was). */
    int64_t negativeQuantity = 0;
    uint64_t reservation = 0;
    uint64_t limit = 0;
    uint64_t weight = 0;
    RTCString consumerVisibility;
    RTCString mappingBehavior;
    RTCString poolId;
    uint32_t busNumber = 0;
    int32_t lineNumber = 0;
};

enum ControllerSystem : uint32_t
{
    ControllerSystem_IDE = 0,
    ControllerSystem_SATA = 1,
    ControllerSystem_SCSI = 2,
};

struct ControllerRecord
{
    uint32_t instanceId = 0;
    ControllerSystem system = ControllerSystem_IDE;
    RTCString controllerType;      ///< the item's ResourceSubType ("PIIX4", "AHCI", "LsiLogic" ...)
    int32_t address = 0;           ///< IDE only; 0 for SCSI and SATA
    bool primary = true;           ///< which of two IDE controllers serves the primary channel
};

struct VirtualDiskRecord
{
    uint32_t controllerInstanceId = 0;
    uint32_t addressOnParent = 0;
    RTCString diskId;              ///< key into EnvelopeReader::disks
};

struct EthernetAdapterRecord
{
    RTCString adapterType;         ///< ResourceSubType ("PCNet32", "E1000" ...)
    RTCString networkName;         ///< Connection
};

struct VirtualSystemRecord
{
    RTCString id;
    RTCString annotation;
    uint32_t cimOsType = 0;
    RTCString osDescription;
    RTCString quilOsType;
    RTCString virtualSystemType;
    std::map<uint32_t, HardwareItem> items;
    uint64_t memoryBytes = 0;
    uint16_t cpuCount = 1;
    std::list<EthernetAdapterRecord> ethernetAdapters;
    std::map<uint32_t, ControllerRecord> controllers;
    std::map<RTCString, VirtualDiskRecord> virtualDisks;
    bool hasFloppyDrive = false;
    bool hasCdromDrive = false;
    bool hasUsbController = false;
    RTCString soundCardType;
    RTCString licenseText;
    RTCString product;
    RTCString vendor;
    RTCString version;
    RTCString productUrl;
    RTCString vendorUrl;
    /** The quil:Machine child with the product's own machine settings, or null. */
    const xml::ElementNode *quilMachineElement = nullptr;
};

class EnvelopeReader
{
public:
    /** The largest descriptor read (the XML layer's file limit): real ones are a few KiB. */
    static constexpr size_t s_cbMaxDescriptor = xml::XmlFileParser::s_cbMaxFile;

    /**
     * Parses a descriptor held in memory; rPath names it in error texts. The caller keeps the
     * buffer. A buffer above s_cbMaxDescriptor is refused unread.
     */
    EnvelopeReader(const void *pvBuf, size_t cbSize, const RTCString &rPath);
    /** Reads and parses the descriptor file (size-capped by the XML file parser). */
    explicit EnvelopeReader(const RTCString &rPath);
    ~EnvelopeReader();
    EnvelopeReader(const EnvelopeReader &) = delete;
    EnvelopeReader &operator=(const EnvelopeReader &) = delete;

    const RTCString path;
    std::map<RTCString, DiskRecord> disks;
    std::list<VirtualSystemRecord> virtualSystems;

    const xml::Document &document() const noexcept { return *m_pDocument; }

private:
    struct Parser;
    std::unique_ptr<xml::Document> m_pDocument;
};

} // namespace ovf
