// settings::ConfigFileBase: what the global and the machine settings files share. Opening and
// checking a file, its format version, the document while it is read or written, the copy of
// an older file kept before it is upgraded, the text forms of UUIDs and time stamps, and the
// element readers and writers both files use.
#pragma once

#include <settings/settings-records.h>
#include <xml/xml.h>

#include <rt/time.h>

#include <memory>

namespace settings {

class ConfigFileBase;

/** A reading error: "Error in <path>[ (line N)] -- <message>". */
class ConfigFileError : public xml::LogicError
{
public:
    /** pNode gives the line (null: none); the message comes from the printf-style format. */
    ConfigFileError(const ConfigFileBase *pFile, const xml::ElementNode *pNode, const char *pcszFormat, ...);
};

/** The state of one settings file object beside its records. */
struct ConfigFileBaseData
{
    com::Utf8Str strFilePath;
    bool fOnDisk = false;
    std::unique_ptr<xml::Document> pDocument;
    xml::ElementNode *pRootElement = nullptr;
    com::Utf8Str strVersionText;
    SettingsVersion enmVersion = SettingsVersion_v1_12;
    SettingsVersion enmVersionRead = SettingsVersion_Null;
};

/** What a medium element describes; decides its element names and defaults. */
enum class MediaType
{
    HardDisk,
    DVDImage,
    FloppyImage
};

/**
 * A settings document built from a file object's records and written later, apart from that
 * object: the records may change meanwhile, and the write may run outside the lock that guards
 * them.
 */
class PreparedWrite
{
public:
    /** Turns the document into the file's text now, so that write only writes it. */
    void serialise();
    /**
     * Writes the file by the same safe steps as the file object's own write; throws on failure.
     * The storage of the older version it drops is freed with this object, after any lock the
     * write was made under.
     */
    void write();

private:
    friend class ConfigFileBase;
    std::unique_ptr<xml::Document> m_pDocument;
    std::string m_strText;
    bool m_fSerialised = false;
    std::unique_ptr<xml::XmlFileWriter> m_pWriter;
    com::Utf8Str m_strFilePath;
};

class ConfigFileBase
{
public:
    ConfigFileBase &operator=(const ConfigFileBase &) = delete;

    bool fileExists() const noexcept { return m.fOnDisk; }
    const ConfigFileBaseData &baseData() const noexcept { return m; }
    /** Takes over the other file's base data but not its document. */
    void adoptBaseData(const ConfigFileBase &rOther);

    /** The format version of a "version" text; SettingsVersion_Null when it is not usable. */
    static SettingsVersion parseVersionText(const char *pcszVersion) noexcept;

    void parseUuidText(com::Guid &rGuid, const com::Utf8Str &rText) const;
    /** Stamps of 19 characters or fewer are ignored (the time keeps its value). */
    void parseIsoTimestamp(RTTIMEVALUE &rTime, const com::Utf8Str &rText) const;
    com::Utf8Str formatIsoTimestamp(const RTTIMEVALUE &rTime) const;

    void createDocumentForWriting();
    void writeVersionAttribute(xml::ElementNode &rElement);
    void freeDocument() noexcept;

    bool supportsMachineMediaRegistry() const noexcept { return m.enmVersion >= SettingsVersion_v1_11; }
    static bool audioDriverSupportedOnHost(AudioDriverType enmDriver) noexcept;
    static AudioDriverType defaultHostAudioDriver() noexcept { return AudioDriverType_DirectSound; }

    void loadMediaRegistry(const xml::ElementNode &rElement, MediaRegistry &rRegistry) const;
    void loadMedium(MediaType enmType, const xml::ElementNode &rElement, MediaList &rList) const;
    void storeMediaRegistry(xml::ElementNode &rParent, const MediaRegistry &rRegistry) const;
    void storeMedium(xml::ElementNode &rParent, MediaType enmType, const Medium &rMedium, uint32_t uDepth) const;
    void loadUsbFilters(const xml::ElementNode &rElement, USBDeviceFiltersList &rList) const;
    void storeUsbFilters(xml::ElementNode &rParent, const USBDeviceFiltersList &rList, bool fHostMode) const;
    void loadExtraData(const xml::ElementNode &rElement, StringsMap &rMap) const;
    void storeExtraData(xml::ElementNode &rParent, const StringsMap &rMap) const;

protected:
    /** With a path: opens and checks the file; without: a new file of the newest version. */
    explicit ConfigFileBase(const com::Utf8Str *pstrFilename);
    /** For a clone: the versions are kept, the path and the on-disk flag are not. */
    ConfigFileBase(const ConfigFileBase &rOther);
    virtual ~ConfigFileBase();

    /** Writes the document built since createDocumentForWriting, then frees it. */
    void writeDocument();
    /** Hands the document built since createDocumentForWriting over, to be written later. */
    PreparedWrite takeDocument() noexcept;

    ConfigFileBaseData m;

private:
    void readMedium(MediaType enmType, const xml::ElementNode &rElement, Medium &rMedium) const;
};

} // namespace settings
