// settings::MainConfigFile: the global settings file with the registries of machines, media
// and DHCP servers, the system properties, the host's USB filters and global extra data.
#pragma once

#include <settings/config-file-base.h>

#include <string>
#include <vector>

namespace settings {

struct SystemProperties
{
    com::Utf8Str defaultMachineFolder;
    com::Utf8Str defaultHardDiskFormat;
    com::Utf8Str QRDEAuthLibrary;
    com::Utf8Str webServiceAuthLibrary;
    com::Utf8Str defaultQRDEExtPack;
    uint32_t logHistoryCount = 3;

    bool operator==(const SystemProperties &rThat) const = default;
};

struct MachineRegistryEntry
{
    com::Guid uuid;
    com::Utf8Str settingsFile;

    bool operator==(const MachineRegistryEntry &rThat) const = default;
};

struct DHCPServer
{
    com::Utf8Str networkName;
    com::Utf8Str ipAddress;
    com::Utf8Str networkMask;
    com::Utf8Str lowerIP;
    com::Utf8Str upperIP;
    bool enabled = false;

    bool operator==(const DHCPServer &rThat) const = default;
};

class MainConfigFile : public ConfigFileBase
{
public:
    /** Null: an empty file with the default DHCP server. */
    explicit MainConfigFile(const com::Utf8Str *pstrFilename);

    void write(const com::Utf8Str &rFilename);
    /** Builds the document write would write, to be written by the caller (PreparedWrite::write). */
    PreparedWrite prepareWrite(const com::Utf8Str &rFilename);

    /** Compares the records (not the base data). */
    bool operator==(const MainConfigFile &rThat) const;

    USBDeviceFiltersList hostUsbFilters;
    SystemProperties systemProperties;
    MediaRegistry mediaRegistry;
    std::list<MachineRegistryEntry> machineEntries;
    std::list<DHCPServer> dhcpServers;
    StringsMap extraData;

private:
    /**
     * The machine entries as the last document built held them, and their text: a document
     * builds again only the entries that changed since (the others' text stands as it is), which
     * writes the bytes building every entry would.
     */
    struct KeptEntries
    {
        std::vector<MachineRegistryEntry> aEntries;
        /** Where each entry's text ends in strText, after its line break. */
        std::vector<size_t> aoffEnds;
        std::string strText;
    };

    void buildDocument(const com::Utf8Str &rFilename);
    /** Brings m_kept to machineEntries, building the text of the entries that changed. */
    void keepMachineEntriesText();
    void readMachineRegistry(const xml::ElementNode &rElement);
    void readDHCPServers(const xml::ElementNode &rElement);
    void readSystemProperties(const xml::ElementNode &rElement);

    KeptEntries m_kept;
};

} // namespace settings
