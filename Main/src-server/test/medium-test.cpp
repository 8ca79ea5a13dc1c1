// Media in process: formats, new and opened media and their location checks, records loaded
// and saved, the state table of the medium locks, users, registries and closing, host drives,
// and the library callbacks driven by a scripted back end.
#include "medium-images.h"
#include "registry-fixture.h"

#include <server/medium/medium.h>
#include <server/medium/medium-format.h>
#include <server/root/system-properties.h>

#include <ddu/vd.h>
#include <ddu/vd-testhooks.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, because callers compare whole settings files
// before and after a call. A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fills in the id, location and format; type, auto-reset flag, properties and children keep the
// defaults of settings::Medium until the caller sets them. Tests pass an empty format for DVD and
// floppy records, where loading has to find the format by itself.
settings::Medium mediumTestRecord(const char *pszId, const std::string &strLocation, const char *pszFormat = "QDI")
{
    settings::Medium rec;
    rec.uuid = com::Guid(pszId);
    rec.location = strLocation.c_str();
    rec.format = pszFormat;
    return rec;
}

// Shared helpers for the tests below. They check the calls they wrap with EXPECT, so a failure is
// recorded and the test goes on with whatever came back; a test that can't go on without the
// medium adds its own ASSERT.
class MediumTest : public RegistryTest
{
protected:
    // Runs after a test that an ASSERT ended early too, so a scripted back-end table can't leak
    // into the next test. The registry part is torn down first, while the table it worked with is
    // still installed.
    void TearDown() override
    {
        RegistryTest::TearDown();
        VDTestRestoreBackends();
    }
    ComObjPtr<Medium> byId(const char *pszId)
    {
        ComObjPtr<Medium> p;
        EXPECT_EQ(m_pRoot->findHardDiskById(com::Guid(pszId), false, &p), S_OK) << pszId;
        return p;
    }
    // Opens through the public call, then casts the interface down to the implementation class so
    // that tests can reach internal methods such as markForDeletion. The cast has no run-time
    // check and holds only because the object lives in this process.
    ComObjPtr<Medium> openDisk(const fs::path &path)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite, FALSE,
                                      p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return ComObjPtr<Medium>(static_cast<Medium *>(static_cast<IMedium *>(p)));
    }
    // Hands back the result code and drops the medium, for the cases where the open is meant to
    // fail and only the code and the error text matter.
    HRESULT openMedium(const fs::path &path, DeviceType enmType)
    {
        ComPtr<IMedium> p;
        return m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), enmType, AccessMode_ReadOnly, FALSE, p.asOutParam());
    }
    static MediumState stateOf(IMedium *p)
    {
        MediumState enm = MediumState_NotCreated;
        EXPECT_EQ(p->get_State(&enm), S_OK);
        return enm;
    }
    // Takes a pointer to an IMedium getter, so one helper reads any string attribute:
    // text(&IMedium::get_Format, p) calls p->get_Format and converts the result.
    static std::string text(HRESULT (IMedium::*pfn)(BSTR *), IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ((p->*pfn)(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    static std::vector<std::string> strings(com::SafeArray<BSTR> &a)
    {
        std::vector<std::string> v;
        for (size_t i = 0; i < a.size(); i++)
            v.push_back(com::Utf8Str(a[i]).c_str());
        return v;
    }
};

TEST_F(MediumTest, SystemPropertiesListTheLibraryFormatsInOrder)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<ISystemProperties> pProps;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProps.asOutParam()), S_OK);
    com::SafeIfaceArray<IMediumFormat> aFormats;
    ASSERT_EQ(pProps->get_MediumFormats(aFormats.outParam()), S_OK);
    // The order is part of the check, since rows are matched by index. The loop compares the first
    // three formats in full; the other two count only towards the size.
    ASSERT_EQ(aFormats.size(), 5u);
    struct Row
    {
        const char *pszId;
        ULONG fCaps;
        std::vector<std::string> llExt;
        std::vector<DeviceType> llTypes;
    };
    // Extensions and device types are parallel lists: entry i of one belongs to entry i of the
    // other. For RAW, "iso" at index 0 pairs with DVD and the five extensions after it pair with
    // Floppy.
    std::vector<Row> const aRows = {
        {"QDI", 87, {"qdi"}, {DeviceType_HardDisk}},
        {"VMDK", 85, {"vmdk"}, {DeviceType_HardDisk}},
        {"RAW", 66, {"iso", "img", "ima", "dsk", "flp", "vfd"},
         {DeviceType_DVD, DeviceType_Floppy, DeviceType_Floppy, DeviceType_Floppy, DeviceType_Floppy,
          DeviceType_Floppy}},
    };
    for (size_t i = 0; i < aRows.size(); i++)
    {
        IMediumFormat *p = aFormats[i];
        com::Bstr bstrId;
        ULONG fCaps = 0;
        ASSERT_EQ(p->get_Id(bstrId.asOutParam()), S_OK);
        EXPECT_EQ(str(bstrId), aRows[i].pszId);
        ASSERT_EQ(p->get_Capabilities(&fCaps), S_OK);
        EXPECT_EQ(fCaps, aRows[i].fCaps) << aRows[i].pszId;
        com::SafeArray<BSTR> aExt;
        com::SafeArray<DeviceType> aTypes;
        ASSERT_EQ(p->DescribeFileExtensions(aExt.outParam(), aTypes.outParam()), S_OK);
        EXPECT_EQ(strings(aExt), aRows[i].llExt);
        // The array is copied into a vector so that length and order are compared in one step, and
        // a mismatch prints both lists.
        EXPECT_EQ(std::vector<DeviceType>(aTypes.raw(), aTypes.raw() + aTypes.size()), aRows[i].llTypes);
        com::SafeArray<BSTR> aNames, aDescriptions, aDefaults;
        com::SafeArray<DataType> aDataTypes;
        com::SafeArray<ULONG> aFlags;
        ASSERT_EQ(p->DescribeProperties(aNames.outParam(), aDescriptions.outParam(), aDataTypes.outParam(),
                                        aFlags.outParam(), aDefaults.outParam()),
                  S_OK);
        EXPECT_EQ(aNames.size(), 0u);
    }
}

// Back ends whose description the format refuses, through the library's table.
TEST_F(MediumTest, RefusedBackEndDescriptionsFailSystemPropertiesInit)
{
    // Both tables hold an enum value outside the range the format accepts, and each ends with an
    // empty entry as terminator. A bad value has to be refused as an invalid argument, not passed
    // on as an unknown type.
    static const VDFILEEXTENSION s_aBadExt[] = {{"x", static_cast<VDTYPE>(7)}, {}};
    static const VDCONFIGINFO s_aBadValue[] = {{"K", nullptr, static_cast<VDCFGVALUETYPE>(9), 0}, {}};
    // Bit 32 doesn't fit a 32-bit ULONG: the cast turns 4294967296 into 0, so the comparison of
    // the two forms fails. That is a failed internal check, hence E_FAIL here and not
    // E_INVALIDARG.
    static const VDCONFIGINFO s_aWide[] = {{"K", nullptr, VDCFGVALUETYPE_STRING, UINT64_C(1) << 32}, {}};
    struct Case
    {
        const VDFILEEXTENSION *paExt;
        const VDCONFIGINFO *paKeys;
        HRESULT hrc;
    };
    // The root is opened before the table is swapped, and the bad back end is met by a separate
    // SystemProperties object. The next test swaps first, because there the root's own properties
    // must contain the scripted format.
    ASSERT_EQ(openRoot(), S_OK);
    // One defect per case, with the other table left null, so the expected code can be traced to a
    // single cause.
    for (Case const &c : {Case{s_aBadExt, nullptr, E_INVALIDARG}, Case{nullptr, s_aBadValue, E_INVALIDARG},
                          Case{nullptr, s_aWide, E_FAIL}})
    {
        VDTESTBACKENDSCRIPT script;
        script.paExtensions = c.paExt;
        script.paKeys = c.paKeys;
        VDTESTBACKEND *pBackend = VDTestBackendCreate(script);
        const char *const apszBuiltins[] = {"QDI"};
        ASSERT_EQ(VDTestSetBackends(apszBuiltins, 1, &pBackend, 1), VINF_SUCCESS);
        ComObjPtr<SystemProperties> pProps;
        ASSERT_EQ(pProps.createObject(), S_OK);
        EXPECT_EQ(pProps->init(m_pRoot), c.hrc);
        // Fetched straight after init, before uninit or the table calls could change the last
        // error.
        std::string const strError = lastErrorText();
        if (c.hrc == E_FAIL)
        {
            EXPECT_NE(strError.find("pa->uKeyFlags == ((ULONG)pa->uKeyFlags)"), std::string::npos) << strError;
        }
        // Undone in reverse order: first the object filled from the table, then the table, and
        // last the back end, which must stay alive as long as the library's table lists it.
        pProps->uninit();
        VDTestRestoreBackends();
        VDTestBackendDestroy(pBackend);
    }
}

TEST_F(MediumTest, AcceptedOddBackEndDescriptionsThroughTheTable)
{
    static const VDCONFIGINFO s_aKeys[] = {{"Key", "00ff", VDCFGVALUETYPE_BYTES, 2}, {}};
    VDTESTBACKENDSCRIPT script;
    script.pszName = "Odd";
    // Sets the top bit of a 32-bit value. The check quoted below compares the stored capabilities
    // widened to 64 bits with their ULONG form, and for this value the two differ.
    script.fCaps = UINT64_C(0x80000000) | VD_CAP_CONFIG;
    script.paKeys = s_aKeys;
    VDTESTBACKEND *pBackend = VDTestBackendCreate(script);
    const char *const apszBuiltins[] = {"QDI"};
    ASSERT_EQ(VDTestSetBackends(apszBuiltins, 1, &pBackend, 1), VINF_SUCCESS);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    // The back end is called "Odd" and is looked up as "odd", so the lookup must ignore case.
    ComObjPtr<MediumFormat> pFormat = m_pRoot->getSystemProperties()->mediumFormat("odd");
    ASSERT_TRUE(pFormat);
    ULONG fCaps = 0;
    EXPECT_EQ(pFormat->get_Capabilities(&fCaps), E_FAIL); // only this member fails
    EXPECT_NE(lastErrorText().find("(uint64_t)m.capabilities == ((ULONG)m.capabilities)"), std::string::npos);
    ASSERT_EQ(pFormat->getProperties().size(), 1u);
    // A bytes key has no data type of its own: it becomes Int8 with the array flag added to the
    // key's own flags, so the 2 from the table has to survive next to DataFlags_Array.
    EXPECT_EQ(pFormat->getProperties()[0].enmType, DataType_Int8);
    EXPECT_EQ(pFormat->getProperties()[0].fFlags, 2u | DataFlags_Array);
    com::Bstr bstr;
    EXPECT_EQ(pFormat->get_Name(bstr.asOutParam()), S_OK);
    // The root goes while the scripted back end is still installed and alive, since its format
    // objects were described by that back end.
    closeRoot();
    VDTestRestoreBackends();
    VDTestBackendDestroy(pBackend);
}

TEST_F(MediumTest, NewMediaTakeGeneratedNamesAndRefuseRelativePathsAndUnknownFormats)
{
    ASSERT_EQ(openRoot(), S_OK);
    // The trailing slash marks the location as a folder, which is what makes CreateHardDisk
    // generate a file name.
    std::string const strDir = (m_base / "new").string() + "/";
    ComPtr<IMedium> p;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("qdi").raw(), com::Bstr(strDir.c_str()).raw(), p.asOutParam()), S_OK)
        << lastErrorText();
    EXPECT_EQ(stateOf(p), MediumState_NotCreated);
    std::string const strId = text(&IMedium::get_Id, p);
    // The generated name is the new medium's id in braces plus the format's extension, so the
    // expected value is built from the id just read and not from a constant.
    EXPECT_EQ(text(&IMedium::get_Location, p), strDir + "{" + strId + "}.qdi");
    // The format is reported in the spelling the caller gave, "qdi", although the library lists it
    // as "QDI".
    EXPECT_EQ(text(&IMedium::get_Format, p), "qdi");
    EXPECT_NE(strId, "00000000-0000-0000-0000-000000000000");

    struct Case
    {
        const char *pszFormat, *pszLocation;
        HRESULT hrc;
        const char *pszText;
    };
    // The first case has a known format and a relative path, the second a full path and an unknown
    // format, so each refusal has only one possible reason and its own error code.
    for (Case const &c : {Case{"QDI", "rel/disk.qdi", QUIL_E_FILE_ERROR, "The given path 'rel/disk.qdi' is not fully qualified"},
                          Case{"NoSuch", "/x.qdi", E_INVALIDARG, "Invalid medium storage format 'NoSuch'"}})
    {
        EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr(c.pszFormat).raw(), com::Bstr(c.pszLocation).raw(), p.asOutParam()),
                  c.hrc);
        EXPECT_EQ(lastErrorText(), c.pszText);
    }
}

TEST_F(MediumTest, OpeningChecksTheFileItsFormatAndTheDeviceType)
{
    fs::path const iso = m_base / "disc.iso";
    makeIso(iso);
    fs::path const fifo = m_base / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(openRoot(), S_OK);

    EXPECT_EQ(openMedium(m_base / "missing.qdi", DeviceType_HardDisk), QUIL_E_FILE_ERROR);
    EXPECT_EQ(lastErrorText(),
              "Could not find file for the medium '" + (m_base / "missing.qdi").string() + "' (VERR_FILE_NOT_FOUND)");
    // The file is there and its format can be found, but RAW pairs its image types with DVD and
    // floppy, not hard disks, so the refusal comes from the device type check.
    EXPECT_EQ(openMedium(iso, DeviceType_HardDisk), E_FAIL);
    EXPECT_EQ(lastErrorText(), "The medium '" + iso.string() + "' can't be used as the requested device type");
    // A FIFO without a writer answers at once.
    EXPECT_EQ(openMedium(fifo, DeviceType_HardDisk), QUIL_E_RUNTIME_ERROR);
    // rfind with start position 0 matches only at the beginning, so this is a prefix test. The
    // status in the parentheses is left open on purpose; the same idiom is used for other texts
    // that end in a status.
    EXPECT_EQ(lastErrorText().rfind("Could not get the storage format of the medium '" + fifo.string() + "' (", 0), 0u);

    ComPtr<IMedium> pDvd;
    ASSERT_EQ(m_pRoot->OpenMedium(com::Bstr(iso.c_str()).raw(), DeviceType_DVD, AccessMode_ReadOnly, FALSE,
                                  pDvd.asOutParam()),
              S_OK)
        << lastErrorText();
    // No format was passed in; it was found from the file. The state is Created at once because an
    // open checks the file, whereas records loaded from a registry start out Inaccessible.
    EXPECT_EQ(text(&IMedium::get_Format, pDvd), "RAW");
    EXPECT_EQ(stateOf(pDvd), MediumState_Created);
}

// A registry fixture: a three-level hard-disk tree with properties, types and auto-reset
// flags on every level, a DVD image without format and a floppy image.
class MediumRecordTest : public MediumTest
{
protected:
    // The records ask for more than loading grants. Only the top level keeps its special type, and
    // only levels with a parent keep the auto-reset flag, so each level carries a value that is
    // either kept or corrected.
    void writeFixture()
    {
        settings::MediaRegistry media;
        settings::Medium base = mediumTestRecord("11111111-0000-4000-8000-000000000001", (m_base / "d/base.qdi").string());
        base.type = MediumType_Writethrough;
        base.autoReset = true;
        base.properties["Kept"] = "1";
        // The one relative location in the tree. It shows which folder such a path is resolved
        // against when the record is loaded.
        settings::Medium diff = mediumTestRecord("11111111-0000-4000-8000-000000000002", "d/diff.qdi");
        diff.type = MediumType_Immutable;
        diff.autoReset = true;
        diff.properties["Empty"] = "";
        settings::Medium leaf = mediumTestRecord("11111111-0000-4000-8000-000000000003", (m_base / "d/leaf.qdi").string());
        leaf.type = MediumType_Shareable;
        leaf.autoReset = false;
        // Children are stored by value, so the tree has to be put together from the bottom up: a
        // change to leaf after this line, or to diff after the next, would not reach the registry.
        diff.children.push_back(leaf);
        base.children.push_back(diff);
        media.hardDisks.push_back(base);
        settings::Medium dvd = mediumTestRecord("11111111-0000-4000-8000-000000000004", (m_base / "d/disc.iso").string(), "");
        media.dvdImages.push_back(dvd);
        settings::Medium floppy = mediumTestRecord("11111111-0000-4000-8000-000000000005", (m_base / "d/f.img").string(), "");
        media.floppyImages.push_back(floppy);
        writeGlobalFile({}, media);
    }
    // Holds the root's write lock across the whole save. Tests that change or load media call this
    // to force the settings file to be written.
    HRESULT saveGlobal()
    {
        util::AutoWriteLock alock(m_pRoot);
        return m_pRoot->saveSettings();
    }
};

TEST_F(MediumRecordTest, RecordsLoadInaccessibleAndSaveBackStable)
{
    writeFixture();
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    struct Row
    {
        const char *pszId;
        MediumType enmType;
        BOOL fAutoReset;
    };
    // Traces the corrections. The base asked for auto-reset and gets FALSE, as it has no parent.
    // The middle disk asked for Immutable and becomes Normal but keeps auto-reset. The leaf asked
    // for Shareable and becomes Normal too.
    for (Row const &r : {Row{"11111111-0000-4000-8000-000000000001", MediumType_Writethrough, FALSE},
                         Row{"11111111-0000-4000-8000-000000000002", MediumType_Normal, TRUE},
                         Row{"11111111-0000-4000-8000-000000000003", MediumType_Normal, FALSE}})
    {
        ComObjPtr<Medium> p = byId(r.pszId);
        ASSERT_TRUE(p);
        // Loading does not touch the image files. A medium stays Inaccessible, with this fixed
        // text, until RefreshState or an open checks it.
        EXPECT_EQ(stateOf(p), MediumState_Inaccessible);
        EXPECT_EQ(text(&IMedium::get_LastAccessError, p), "Accessibility check was not yet performed");
        EXPECT_EQ(p->getType(), r.enmType) << r.pszId;
        // Starts at 2, which is neither TRUE nor FALSE, so a getter that returned S_OK without
        // writing the value would be noticed.
        BOOL fAutoReset = 2;
        ASSERT_EQ(p->get_AutoReset(&fAutoReset), S_OK);
        EXPECT_EQ(fAutoReset, r.fAutoReset) << r.pszId;
    }
    // The record said "d/diff.qdi"; with no machine folder given, it is resolved against the home
    // folder, not m_base.
    EXPECT_EQ(std::string(byId("11111111-0000-4000-8000-000000000002")->getLocationFull().c_str()),
              (m_home / "d/diff.qdi").string());
    ComObjPtr<Medium> pDvd;
    // Looked up by location alone, with no id. The record had an empty format, so the RAW below
    // was chosen on loading, and the Readonly type follows from it being a DVD image.
    ASSERT_EQ(m_pRoot->findImage(DeviceType_DVD, nullptr, com::Utf8Str((m_base / "d/disc.iso").c_str()), false, &pDvd),
              S_OK);
    EXPECT_EQ(pDvd->getFormat(), "RAW");
    EXPECT_EQ(pDvd->getType(), MediumType_Readonly);
    EXPECT_EQ(stateOf(pDvd), MediumState_Inaccessible);

    ASSERT_EQ(saveGlobal(), S_OK);
    // Keeps the bytes of the first save; the second save further down must produce the same file.
    std::string const strFirst = readFile(settingsFile());
    com::Utf8Str const strSettings(settingsFile().c_str());
    settings::MainConfigFile saved(&strSettings);
    ASSERT_EQ(saved.mediaRegistry.hardDisks.size(), 1u);
    settings::Medium const &rBase = saved.mediaRegistry.hardDisks.front();
    // The corrected values are what gets written, not the ones from the original records, so
    // loading the saved file again changes nothing more.
    EXPECT_EQ(rBase.type, MediumType_Writethrough);
    EXPECT_FALSE(rBase.autoReset);
    EXPECT_EQ(rBase.properties.size(), 1u);
    settings::Medium const &rDiff = rBase.children.front();
    EXPECT_TRUE(rDiff.properties.empty()); // the empty value is not written
    EXPECT_EQ(rDiff.type, MediumType_Normal);
    EXPECT_TRUE(rDiff.autoReset);
    EXPECT_EQ(std::string(rDiff.location.c_str()), (m_home / "d/diff.qdi").string()); // no folder: kept whole
    EXPECT_EQ(rDiff.children.front().type, MediumType_Normal);
    // Loading may normalise the records once, but saving has to be stable: without any change in
    // between, the second file equals the first byte for byte.
    ASSERT_EQ(saveGlobal(), S_OK);
    EXPECT_EQ(readFile(settingsFile()), strFirst);
}

// An image with an empty format falls back to RAW, as the previous test shows. For a hard disk
// there is no such fallback, and the whole registry load fails.
TEST_F(MediumRecordTest, AnEmptyHardDiskFormatFailsTheRegistry)
{
    ASSERT_EQ(openRoot(), S_OK);
    settings::MediaRegistry media;
    media.hardDisks.push_back(mediumTestRecord("22222222-0000-4000-8000-000000000001", (m_base / "x.qdi").string(), ""));
    EXPECT_EQ(m_pRoot->initMedia(m_pRoot->getGlobalRegistryId(), media, com::Utf8Str()), E_FAIL);
}

// Formats the library only describes: older settings that name them still load.
TEST_F(MediumRecordTest, DescribedOnlyFormatsLoadInaccessible)
{
    fs::path const vhd = m_base / "old/disk.vhd";
    fs::create_directories(vhd.parent_path());
    // The content is no valid image. It only makes the file exist, so the failure checked below is
    // about opening it and not about a missing file.
    std::ofstream(vhd) << "not read";
    settings::MediaRegistry media;
    media.hardDisks.push_back(mediumTestRecord("99999999-0000-4000-8000-000000000001", vhd.string(), "VHD"));
    // A location that is not a file path. It must come through loading unchanged instead of being
    // joined to a folder.
    settings::Medium lun = mediumTestRecord("99999999-0000-4000-8000-000000000002", "iqn.2008-01.example:disk|0", "iSCSI");
    lun.properties["TargetAddress"] = "192.0.2.1";
    media.hardDisks.push_back(lun);
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pVhd = byId("99999999-0000-4000-8000-000000000001");
    ComObjPtr<Medium> pLun = byId("99999999-0000-4000-8000-000000000002");
    ASSERT_TRUE(pVhd && pLun);
    EXPECT_EQ(std::string(pLun->getLocationFull().c_str()), "iqn.2008-01.example:disk|0");
    // Starts at the value that would mean success, so the check below proves RefreshState wrote
    // it. RefreshState itself returns S_OK: a failed check is a result, kept in the state and in
    // LastAccessError, not a failed call.
    MediumState enm = MediumState_Created;
    ASSERT_EQ(pVhd->RefreshState(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_Inaccessible);
    EXPECT_EQ(text(&IMedium::get_LastAccessError, pVhd).rfind("Could not open the medium '" + vhd.string() + "'", 0),
              0u);
    ASSERT_EQ(saveGlobal(), S_OK);
    com::Utf8Str const strSettings(settingsFile().c_str());
    settings::MainConfigFile saved(&strSettings);
    ASSERT_EQ(saved.mediaRegistry.hardDisks.size(), 2u);
    // The address property has to survive the save, even though the library can't open this
    // format.
    EXPECT_EQ(saved.mediaRegistry.hardDisks.back().properties.size(), 1u);
}

TEST_F(MediumRecordTest, AChainAThousandDeepLoadsSavesAndGoes)
{
    settings::MediaRegistry media;
    media.hardDisks.push_back(mediumTestRecord("33333333-0000-4000-8000-000000000000", (m_base / "c/0.qdi").string()));
    // Points at the innermost record so far. It stays valid because no list gets a second element
    // after its address is taken: each step adds one child and moves the pointer on to it.
    settings::Medium *pTip = &media.hardDisks.back();
    for (unsigned i = 1; i < 1000; i++)
    {
        char szId[64];
        // Pads the counter to twelve digits, the length of the id's last group. The last round, i
        // = 999, gives the id ending in 000000000999 that the thread looks up.
        snprintf(szId, sizeof(szId), "33333333-0000-4000-8000-%012u", i);
        pTip->children.push_back(mediumTestRecord(szId, (m_base / ("c/" + std::to_string(i) + ".qdi")).string()));
        pTip = &pTip->children.back();
    }
    writeGlobalFile({}, media);
    // On a thread of its own, as a client's call would run.
    std::thread worker([&] {
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ComObjPtr<Medium> pTipMedium = byId("33333333-0000-4000-8000-000000000999");
        uint32_t uLevel = 0;
        ASSERT_TRUE(pTipMedium);
        // getBase walks up the parent links and reports how many it followed: 1000 media in a
        // chain put the tip at level 999, with the base at 0.
        EXPECT_EQ(pTipMedium->getBase(&uLevel)->getId(), com::Guid("33333333-0000-4000-8000-000000000000"));
        EXPECT_EQ(uLevel, 999u);
        EXPECT_EQ(saveGlobal(), S_OK);
        closeRoot();
        // The test's own reference keeps the tip object alive after closeRoot, but it is no longer
        // usable: closing has to reach the deepest level and leave the object NotReady.
        EXPECT_EQ(pTipMedium->getObjectState(), QuillstoneBase::NotReady);
    });
    worker.join();
}

TEST_F(MediumRecordTest, SavedLocationsAreRelativeOnlyInsideTheFolder)
{
    settings::MediaRegistry media;
    media.hardDisks.push_back(mediumTestRecord("12121212-0000-4000-8000-000000000001", (m_base / "f/sub/x.qdi").string()));
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<Medium> p = byId("12121212-0000-4000-8000-000000000001");
    ASSERT_TRUE(p);
    struct Case
    {
        std::string strFolder, strSaved;
    };
    // Inside "f" the saved location is the rest of the path, "sub/x.qdi". With no folder it is
    // saved whole. "fo" begins like "f" but is not a parent of the file, so the location stays
    // whole there as well.
    for (Case const &c : {Case{(m_base / "f").string(), "sub/x.qdi"}, Case{"", (m_base / "f/sub/x.qdi").string()},
                          Case{(m_base / "fo").string(), (m_base / "f/sub/x.qdi").string()}})
    {
        settings::Medium rec;
        ASSERT_EQ(p->saveSettings(rec, com::Utf8Str(c.strFolder.c_str())), S_OK);
        EXPECT_EQ(std::string(rec.location.c_str()), c.strSaved) << c.strFolder;
    }
}

TEST_F(MediumRecordTest, AMediumBeingDeletedKeepsItsLinksWhenItGoes)
{
    settings::MediaRegistry media;
    settings::Medium base = mediumTestRecord("13131313-0000-4000-8000-000000000001", (m_base / "g/base.qdi").string());
    base.children.push_back(mediumTestRecord("13131313-0000-4000-8000-000000000002", (m_base / "g/diff.qdi").string()));
    media.hardDisks.push_back(base);
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<Medium> pBase = byId("13131313-0000-4000-8000-000000000001");
    ComObjPtr<Medium> pDiff = byId("13131313-0000-4000-8000-000000000002");
    // Starts at 7 so that the 0 below must have been written. A medium without a parent is its own
    // base.
    uint32_t uLevel = 7;
    EXPECT_EQ(pBase->getBase(&uLevel), pBase);
    EXPECT_EQ(uLevel, 0u);
    {
        // markForDeletion needs the medium's write lock held by the caller. The block ends the
        // lock before uninit is called.
        util::AutoWriteLock alock(pDiff);
        ASSERT_EQ(pDiff->markForDeletion(), S_OK);
    }
    pDiff->uninit();
    // Normally a medium that goes leaves its parent's list of children. One in the Deleting state
    // keeps both links, up and down, so the count stays 1 and the parent can still be read.
    EXPECT_EQ(pBase->getChildren().size(), 1u);
    EXPECT_EQ(pDiff->getParent(), pBase);
}

// The state table of the medium locks: every state reached by real calls, every operation.
class MediumStateTest : public MediumTest
{
protected:
    // Lock, unlock and refresh are public calls that report a state themselves. The four mark
    // operations are internal, report nothing and need the write lock, so run() handles the two
    // groups separately.
    enum Op
    {
        OpLockRead,
        OpUnlockRead,
        OpLockWrite,
        OpUnlockWrite,
        OpMark,
        OpUnmark,
        OpMarkLocked,
        OpUnmarkLocked,
        OpRefresh,
    };
    /** A medium in the state, reached through the calls that lead there. */
    ComObjPtr<Medium> inState(MediumState enmState)
    {
        // Makes a new object on every call, so the caller has to close it again before asking for
        // the next one.
        if (enmState == MediumState_NotCreated)
        {
            ComPtr<IMedium> p;
            EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_base / "n.qdi").c_str()).raw(),
                                              p.asOutParam()),
                      S_OK);
            return ComObjPtr<Medium>(static_cast<Medium *>(static_cast<IMedium *>(p)));
        }
        // Comes from the registry, so the test must have loaded a record with this id, and no
        // earlier step may have left the medium in another state.
        if (enmState == MediumState_Inaccessible)
            return byId("44444444-0000-4000-8000-000000000001");
        // The remaining states start from the real image at m_disk, which the test must create
        // first. Created needs no further step; the others are one call away from it.
        ComObjPtr<Medium> p = openDisk(m_disk);
        MediumState enmOld;
        if (enmState == MediumState_LockedRead)
            EXPECT_EQ(p->LockRead(&enmOld), S_OK);
        else if (enmState == MediumState_LockedWrite)
            EXPECT_EQ(p->LockWrite(&enmOld), S_OK);
        else if (enmState == MediumState_Deleting)
        {
            util::AutoWriteLock alock(p);
            EXPECT_EQ(p->markForDeletion(), S_OK);
        }
        return p;
    }
    // Gives the nine operations one shape: a result code plus a reported state.
    HRESULT run(Medium *p, Op enmOp, MediumState *pState)
    {
        switch (enmOp)
        {
            case OpLockRead: return p->LockRead(pState);
            case OpUnlockRead: return p->UnlockRead(pState);
            case OpLockWrite: return p->LockWrite(pState);
            case OpUnlockWrite: return p->UnlockWrite(pState);
            case OpRefresh: return p->RefreshState(pState);
            default: break;
        }
        // Only the mark operations get here. They need this lock and have no state output, so the
        // state before the call is reported instead: marking a Created medium reports Created and
        // leaves it Deleting.
        util::AutoWriteLock alock(p);
        *pState = p->getState();
        switch (enmOp)
        {
            case OpMark: return p->markForDeletion();
            case OpUnmark: return p->unmarkForDeletion();
            case OpMarkLocked: return p->markLockedForDeletion();
            default: return p->unmarkLockedForDeletion();
        }
    }
    fs::path m_disk;
};

TEST_F(MediumStateTest, EveryStateByEveryOperation)
{
    m_disk = m_base / "s/disk.qdi";
    // The image exists and can be opened. Its id differs from that of the registry record below,
    // whose file is missing on purpose, so the two media can't be mixed up.
    makeBase(m_disk, com::Guid("44444444-0000-4000-8000-0000000000aa"));
    settings::MediaRegistry media;
    media.hardDisks.push_back(mediumTestRecord("44444444-0000-4000-8000-000000000001", (m_base / "s/gone.qdi").string()));
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();

    constexpr MediumState NC = MediumState_NotCreated, CR = MediumState_Created, LR = MediumState_LockedRead,
                          LW = MediumState_LockedWrite, IN = MediumState_Inaccessible, DE = MediumState_Deleting;
    constexpr HRESULT OK = S_OK, BAD = QUIL_E_INVALID_OBJECT_STATE;
    // One expected result. A refused operation must leave the state as it was and also report that
    // state, so in the BAD rows the last two states are equal.
    struct Cell
    {
        MediumState enmFrom;
        Op enmOp;
        HRESULT hrc;
        MediumState enmAfter; // the state the medium is in afterwards
        MediumState enmReported; // aState: before for the locks, after for the unlocks
        const char *pszText; // the error text's start, after "Medium '<loc>' " or "Storage for the medium '<loc>' "
    };
    // Six states by nine operations, 54 cells. The order matters for the Inaccessible rows: the
    // refresh comes last because it replaces the text "Accessibility check was not yet performed",
    // which the mark rows before it expect.
    std::vector<Cell> const aCells = {
        {NC, OpLockRead, BAD, NC, NC, "is not created"},      {NC, OpUnlockRead, BAD, NC, NC, "is not locked for reading"},
        {NC, OpLockWrite, BAD, NC, NC, "is not created"},     {NC, OpUnlockWrite, BAD, NC, NC, "is not locked for writing"},
        {NC, OpMark, BAD, NC, NC, "is not created"},          {NC, OpUnmark, BAD, NC, NC, "is not created"},
        {NC, OpMarkLocked, BAD, NC, NC, "is not created"},    {NC, OpUnmarkLocked, BAD, NC, NC, "is not created"},
        {NC, OpRefresh, OK, NC, NC, nullptr},
        {CR, OpLockRead, OK, LR, CR, nullptr},                {CR, OpUnlockRead, BAD, CR, CR, "is not locked for reading"},
        {CR, OpLockWrite, OK, LW, CR, nullptr},               {CR, OpUnlockWrite, BAD, CR, CR, "is not locked for writing"},
        {CR, OpMark, OK, DE, CR, nullptr},                    {CR, OpUnmark, BAD, CR, CR, "is already created"},
        {CR, OpMarkLocked, BAD, CR, CR, "is already created"}, {CR, OpUnmarkLocked, BAD, CR, CR, "is already created"},
        {CR, OpRefresh, OK, CR, CR, nullptr},
        {LR, OpLockRead, OK, LR, LR, nullptr},                {LR, OpUnlockRead, OK, CR, CR, nullptr},
        {LR, OpLockWrite, BAD, LR, LR, "is locked for reading by another task"},
        {LR, OpUnlockWrite, BAD, LR, LR, "is not locked for writing"},
        {LR, OpMark, BAD, LR, LR, "is locked for reading by another task"},
        {LR, OpUnmark, BAD, LR, LR, "is locked for reading by another task"},
        {LR, OpMarkLocked, OK, LR, LR, nullptr},
        {LR, OpUnmarkLocked, BAD, LR, LR, "is locked for reading by another task"},
        {LR, OpRefresh, OK, LR, LR, nullptr},
        {LW, OpLockRead, BAD, LW, LW, "is locked for writing by another task"},
        {LW, OpUnlockRead, BAD, LW, LW, "is not locked for reading"},
        {LW, OpLockWrite, BAD, LW, LW, "is locked for writing by another task"},
        {LW, OpUnlockWrite, OK, CR, CR, nullptr},
        {LW, OpMark, BAD, LW, LW, "is locked for writing by another task"},
        {LW, OpUnmark, BAD, LW, LW, "is locked for writing by another task"},
        {LW, OpMarkLocked, OK, LW, LW, nullptr},
        {LW, OpUnmarkLocked, BAD, LW, LW, "is locked for writing by another task"},
        {LW, OpRefresh, OK, LW, LW, nullptr},
        {IN, OpLockRead, OK, LR, IN, nullptr},                {IN, OpUnlockRead, BAD, IN, IN, "is not locked for reading"},
        {IN, OpLockWrite, OK, LW, IN, nullptr},               {IN, OpUnlockWrite, BAD, IN, IN, "is not locked for writing"},
        {IN, OpMark, OK, DE, IN, nullptr},
        {IN, OpUnmark, BAD, IN, IN, "is not accessible. Accessibility check was not yet performed"},
        {IN, OpMarkLocked, BAD, IN, IN, "is not accessible. Accessibility check was not yet performed"},
        {IN, OpUnmarkLocked, BAD, IN, IN, "is not accessible. Accessibility check was not yet performed"},
        {IN, OpRefresh, OK, IN, IN, nullptr}, // checked: the file is not there
        {DE, OpLockRead, BAD, DE, DE, "is being deleted"},    {DE, OpUnlockRead, BAD, DE, DE, "is not locked for reading"},
        {DE, OpLockWrite, BAD, DE, DE, "is being deleted"},   {DE, OpUnlockWrite, BAD, DE, DE, "is not locked for writing"},
        {DE, OpMark, BAD, DE, DE, "is being deleted"},        {DE, OpUnmark, OK, CR, DE, nullptr},
        {DE, OpMarkLocked, BAD, DE, DE, "is being deleted"},  {DE, OpUnmarkLocked, BAD, DE, DE, "is being deleted"},
        {DE, OpRefresh, OK, DE, DE, nullptr},
    };
    for (Cell const &c : aCells)
    {
        SCOPED_TRACE(testing::Message() << "state " << c.enmFrom << " op " << c.enmOp);
        ComObjPtr<Medium> p = inState(c.enmFrom);
        ASSERT_TRUE(p);
        // Also checks the cleanup of the previous cell. The registry medium, for example, has to
        // be Inaccessible again after being locked and unlocked, or marked and unmarked.
        ASSERT_EQ(p->getState(), c.enmFrom);
        // Creating is not expected by any cell, so an operation that leaves the output untouched
        // fails the comparison at the end.
        MediumState enmReported = MediumState_Creating;
        // Cleared right before the operation, so that bytes read while the state was being set up
        // don't count.
        VDTestResetCounters();
        EXPECT_EQ(run(p, c.enmOp, &enmReported), c.hrc);
        if (c.enmOp == OpRefresh && (c.enmFrom == NC || c.enmFrom == LW || c.enmFrom == DE))
        {
            EXPECT_EQ(VDTestBytesRead(), 0u); // no check where the table says nothing
        }
        // Taken before the cleanup calls, which may set an error of their own.
        std::string const strError = lastErrorText();
        if (c.pszText)
        {
            // Starts at the opening quote, so the same search fits both wordings of the message,
            // "Medium '...'" and "Storage for the medium '...'".
            std::string const strWanted = "'" + std::string(p->getLocationFull().c_str()) + "' " + c.pszText;
            EXPECT_NE(strError.find(strWanted), std::string::npos) << strError;
        }
        EXPECT_EQ(p->getState(), c.enmAfter);
        EXPECT_EQ(enmReported, c.enmReported);

        // Back to where the next cell can start over.
        MediumState enmIgnored;
        // The locks are released before the Deleting check because a medium marked while locked
        // turns to Deleting only at its last unlock. After the cell that marks a read-locked
        // medium, this loop ends in Deleting and the block further down unmarks it.
        while (p->getState() == LR)
            p->UnlockRead(&enmIgnored);
        if (p->getState() == LW)
            p->UnlockWrite(&enmIgnored);
        if (p->getState() == DE)
        {
            util::AutoWriteLock alock(p);
            p->unmarkForDeletion();
        }
        // Each NotCreated cell made its own object, which is closed here; the other cells share
        // one of two media.
        if (c.enmFrom == NC)
            p->Close();
        lastErrorText();
    }
    std::string const strGone = (m_base / "s/gone.qdi").string();
    // The refresh cell of the Inaccessible rows left this text behind; the locking and marking of
    // other media after it must not have changed it.
    EXPECT_EQ(text(&IMedium::get_LastAccessError, inState(IN)).rfind("Could not open the medium '" + strGone + "'", 0),
              0u);
}

TEST_F(MediumStateTest, ReadersCountAndALockedMarkTakesEffectAtTheLastUnlock)
{
    m_disk = m_base / "s/disk.qdi";
    makeBase(m_disk, com::Guid("55555555-0000-4000-8000-0000000000aa"));
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<Medium> p = openDisk(m_disk);
    MediumState enm;
    // A lock call reports the state before it: Created for the first reader, LockedRead for the
    // second. An unlock call reports the state after it.
    ASSERT_EQ(p->LockRead(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_Created);
    ASSERT_EQ(p->LockRead(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_LockedRead);
    {
        util::AutoWriteLock alock(p);
        // Accepted while two readers hold the medium, but only noted down: the state remains
        // LockedRead.
        ASSERT_EQ(p->markLockedForDeletion(), S_OK);
    }
    // Two locks need two unlocks. The first leaves one reader and the state LockedRead; the second
    // takes the count to zero, and only then does the mark turn the medium to Deleting.
    ASSERT_EQ(p->UnlockRead(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_LockedRead);
    ASSERT_EQ(p->UnlockRead(&enm), S_OK);
    EXPECT_EQ(enm, MediumState_Deleting);
    {
        util::AutoWriteLock alock(p);
        ASSERT_EQ(p->unmarkForDeletion(), S_OK);
    }
    EXPECT_EQ(p->getState(), MediumState_Created);
    // The marks need the medium's write lock.
    EXPECT_EQ(p->markForDeletion(), E_FAIL);
    lastErrorText();
}

TEST_F(MediumTest, ClosingRefusesUsersAndChildrenAndForgetsTheMedium)
{
    settings::MediaRegistry media;
    settings::Medium base = mediumTestRecord("66666666-0000-4000-8000-000000000001", (m_base / "d/base.qdi").string());
    base.children.push_back(mediumTestRecord("66666666-0000-4000-8000-000000000002", (m_base / "d/a.qdi").string()));
    base.children.push_back(mediumTestRecord("66666666-0000-4000-8000-000000000003", (m_base / "d/b.qdi").string()));
    media.hardDisks.push_back(base);
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<Medium> pBase = byId("66666666-0000-4000-8000-000000000001");
    ComObjPtr<Medium> pLeaf = byId("66666666-0000-4000-8000-000000000003");
    std::string const strBase = pBase->getLocationFull().c_str();

    // A medium with children can't be closed, whoever uses it. The text gives the number of direct
    // children.
    EXPECT_EQ(pBase->Close(), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Cannot close medium '" + strBase + "' because it has 2 child media");
    com::Guid const idMachine("66666666-0000-4000-8000-0000000000ff");
    // Stands for a machine using the medium. Only the id is recorded; there is no machine with
    // this id in the registry written above.
    ASSERT_EQ(pLeaf->addBackReference(idMachine), S_OK);
    EXPECT_EQ(pLeaf->Close(), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Medium '" + std::string(pLeaf->getLocationFull().c_str())
                                   + "' cannot be closed because it is still attached to 1 virtual machines");
    ASSERT_EQ(pLeaf->removeBackReference(idMachine), S_OK);
    ASSERT_EQ(pLeaf->Close(), S_OK) << lastErrorText();
    // With a null output pointer the lookup serves as a plain test for existence.
    EXPECT_EQ(m_pRoot->findHardDiskById(com::Guid("66666666-0000-4000-8000-000000000003"), false, nullptr),
              QUIL_E_OBJECT_NOT_FOUND);
    // Closing removed the leaf from its parent's list as well as from the root's.
    EXPECT_EQ(pBase->getChildren().size(), 1u);
    com::Utf8Str const strSettings(settingsFile().c_str());
    // Read from disk without a save by the test: Close itself wrote the settings file.
    EXPECT_EQ(settings::MainConfigFile(&strSettings).mediaRegistry.hardDisks.front().children.size(), 1u);
    MediumState enm;
    // The reference held here keeps the object alive, but after closing, its public methods answer
    // E_ACCESSDENIED.
    EXPECT_EQ(pLeaf->get_State(&enm), E_ACCESSDENIED);
    lastErrorText();

    // Never created: no registry is touched, and the object goes.
    std::string const strBefore = readFile(settingsFile());
    ComPtr<IMedium> pNew;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_base / "n.qdi").c_str()).raw(),
                                      pNew.asOutParam()),
              S_OK);
    // A medium in state NotCreated has no registry entry, so closing it has nothing to save. The
    // file is compared byte for byte with its content before the medium was made.
    EXPECT_EQ(pNew->Close(), S_OK);
    EXPECT_EQ(pNew->get_State(&enm), E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "The object is not ready");
    EXPECT_EQ(readFile(settingsFile()), strBefore);
}

TEST_F(MediumTest, BackReferencesSnapshotIdsAndReadOnlyUse)
{
    settings::MediaRegistry media;
    settings::Medium base = mediumTestRecord("77777777-0000-4000-8000-000000000001", (m_base / "u/base.qdi").string());
    base.children.push_back(mediumTestRecord("77777777-0000-4000-8000-000000000002", (m_base / "u/diff.qdi").string()));
    media.hardDisks.push_back(base);
    media.hardDisks.push_back(mediumTestRecord("77777777-0000-4000-8000-000000000003", (m_base / "u/other.qdi").string()));
    media.dvdImages.push_back(mediumTestRecord("77777777-0000-4000-8000-000000000004", (m_base / "u/disc.iso").string(), ""));
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK);
    ComObjPtr<Medium> pBase = byId("77777777-0000-4000-8000-000000000001");
    ComObjPtr<Medium> pDiff = byId("77777777-0000-4000-8000-000000000002");
    ComObjPtr<Medium> pOther = byId("77777777-0000-4000-8000-000000000003");
    com::Guid const idM("77777777-0000-4000-8000-0000000000a1"), idS1("77777777-0000-4000-8000-0000000000b1"),
        idS2("77777777-0000-4000-8000-0000000000b2");
    std::string const strM = idM.toString().c_str();

    ASSERT_EQ(pOther->addBackReference(idM), S_OK);
    // The machine's current state can refer to a medium once. The second call without a snapshot
    // id is a duplicate and is refused.
    EXPECT_EQ(pOther->addBackReference(idM), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Cannot attach medium '" + std::string(pOther->getLocationFull().c_str()) + "' {"
                                   + pOther->getId().toString().c_str()
                                   + "}: medium is already associated with the current state of machine uuid {" + strM
                                   + "}!");
    com::SafeArray<BSTR> aIds;
    ASSERT_EQ(pOther->GetSnapshotIds(com::Bstr(strM.c_str()).raw(), aIds.outParam()), S_OK);
    // The machine's own id stands for its current state in this list; other entries are snapshot
    // ids.
    EXPECT_EQ(strings(aIds), std::vector<std::string>{strM});
    ASSERT_EQ(pOther->addBackReference(idM, idS1), S_OK); // a snapshot of the current state takes it over
    ASSERT_EQ(pOther->GetSnapshotIds(com::Bstr(strM.c_str()).raw(), aIds.outParam()), S_OK);
    EXPECT_EQ(strings(aIds), std::vector<std::string>{idS1.toString().c_str()});
    EXPECT_EQ(pOther->addBackReference(idM, idS1), QUIL_E_OBJECT_IN_USE);
    lastErrorText();
    // The list was S1 alone after the take-over. Adding S2 and then the current state again gives
    // three uses, and the current state is listed first although it was added last.
    ASSERT_EQ(pOther->addBackReference(idM, idS2), S_OK);
    ASSERT_EQ(pOther->addBackReference(idM), S_OK);
    ASSERT_EQ(pOther->GetSnapshotIds(com::Bstr(strM.c_str()).raw(), aIds.outParam()), S_OK);
    EXPECT_EQ(strings(aIds),
              (std::vector<std::string>{strM, idS1.toString().c_str(), idS2.toString().c_str()}));
    EXPECT_TRUE(pOther->isReadOnly()); // snapshots use it
    // An empty id means that neither this medium nor anything below it is in use.
    EXPECT_EQ(pDiff->findAnyUserMachineId(), com::Guid());
    ASSERT_EQ(pDiff->addBackReference(idM), S_OK);
    // The base has no user itself; the search goes down the tree and finds the machine attached to
    // the child.
    EXPECT_EQ(pBase->findAnyUserMachineId(), idM);

    // Removing every use removes the machine.
    EXPECT_EQ(pOther->removeBackReference(idM, com::Guid("77777777-0000-4000-8000-0000000000b9")), E_FAIL);
    // The empty id removes the use by the current state, the other two the uses by snapshots.
    for (com::Guid const &id : {com::Guid(), idS1, idS2})
        ASSERT_EQ(pOther->removeBackReference(idM, id), S_OK);
    com::SafeArray<BSTR> aMachines;
    ASSERT_EQ(pOther->get_MachineIds(aMachines.outParam()), S_OK);
    // With the last use gone, the machine's entry disappears too, and both getters give a null
    // array instead of failing.
    EXPECT_TRUE(aMachines.isNull());
    ASSERT_EQ(pOther->GetSnapshotIds(com::Bstr(strM.c_str()).raw(), aIds.outParam()), S_OK);
    EXPECT_TRUE(aIds.isNull());
    EXPECT_EQ(pOther->GetSnapshotIds(com::Bstr("").raw(), aIds.outParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aMachineId is invalid (must be Guid(aMachineId).isEmpty() == false)");

    // Read-only for direct use, per type and use.
    EXPECT_TRUE(pBase->isReadOnly()); // Normal with a child
    // The counterpart of the earlier check on the same medium: it is Normal and has no child, and
    // with the snapshot uses removed nothing makes it read-only any more.
    EXPECT_FALSE(pOther->isReadOnly());
    struct TypeRow
    {
        MediumType enmType;
        bool fReadOnly;
    };
    // Every row has a child, which would be enough to make a Normal disk read-only. Immutable and
    // MultiAttach are read-only as well, while the last three types stay usable directly in spite
    // of the child.
    for (TypeRow const &r : {TypeRow{MediumType_Immutable, true}, TypeRow{MediumType_MultiAttach, true},
                             TypeRow{MediumType_Writethrough, false}, TypeRow{MediumType_Shareable, false},
                             TypeRow{MediumType_Readonly, false}})
    {
        settings::MediaRegistry one;
        settings::Medium rec = mediumTestRecord("77777777-0000-4000-8000-0000000000c0", (m_base / "u/t.qdi").string());
        rec.type = r.enmType;
        rec.children.push_back(mediumTestRecord("77777777-0000-4000-8000-0000000000c1", (m_base / "u/tc.qdi").string()));
        one.hardDisks.push_back(rec);
        // Loads the pair into the registry of the running root, without a settings file. The ids
        // are the same in every row, so both media have to be gone before the next round.
        ASSERT_EQ(m_pRoot->initMedia(m_pRoot->getGlobalRegistryId(), one, com::Utf8Str()), S_OK);
        ComObjPtr<Medium> p = byId("77777777-0000-4000-8000-0000000000c0");
        EXPECT_EQ(p->isReadOnly(), r.fReadOnly) << r.enmType;
        // Child first: the parent refuses to close as long as it has one.
        ASSERT_EQ(byId("77777777-0000-4000-8000-0000000000c1")->Close(), S_OK);
        ASSERT_EQ(p->Close(), S_OK);
    }

    // A hard disk is in one registry only; an image may be in several.
    com::Guid const idReg("77777777-0000-4000-8000-0000000000d0");
    // The disk already belongs to the global registry it was loaded from, so a second registry is
    // turned down with false.
    EXPECT_FALSE(pOther->addRegistry(idReg, false));
    ComObjPtr<Medium> pDvd;
    ASSERT_EQ(m_pRoot->findImage(DeviceType_DVD, nullptr, com::Utf8Str((m_base / "u/disc.iso").c_str()), false, &pDvd),
              S_OK);
    EXPECT_TRUE(pDvd->addRegistry(idReg, false));
    EXPECT_TRUE(pDvd->isInRegistry(idReg));
}

TEST_F(MediumTest, HostDrivesGetStableIdsFromTheirLocation)
{
    ASSERT_EQ(openRoot(), S_OK);
    // Builds a host drive directly with the init overload that takes a device type, location and
    // description. A new object is made on every call, even for the same location.
    auto drive = [&](const char *pszLocation, DeviceType enmType) {
        ComObjPtr<Medium> p;
        EXPECT_EQ(p.createObject(), S_OK);
        EXPECT_EQ(p->init(m_pRoot, enmType, com::Utf8Str(pszLocation), com::Utf8Str("drive")), S_OK);
        return p;
    };
    ComObjPtr<Medium> pSr0 = drive("/dev/sr0", DeviceType_DVD), pSr1 = drive("/dev/sr1", DeviceType_DVD);
    std::string const strSr0 = pSr0->getId().toString().c_str(), strSr1 = pSr1->getId().toString().c_str();
    // Exposes the 16 raw bytes of the id, because the id is compared by its content and not by its
    // printed form.
    auto const bytesOf = [](const com::Guid &id) {
        std::string strBytes(16, '\0');
        std::memcpy(strBytes.data(), &id.raw(), 16);
        return strBytes;
    };
    // The id is made of the type's letters, zero bytes and the location: 3 letters, 5 zeros and
    // the 8 characters of "/dev/sr0" make 16. The explicit length is needed, as the string would
    // otherwise end at the first zero.
    EXPECT_EQ(bytesOf(pSr0->getId()), std::string("DVD\0\0\0\0\0/dev/sr0", 16));
    EXPECT_EQ(bytesOf(pSr1->getId()).substr(0, 3), "DVD");
    EXPECT_NE(strSr0, strSr1);
    // A second object for the same location gets an equal id, so the id depends on type and
    // location and on nothing random.
    EXPECT_EQ(drive("/dev/sr0", DeviceType_DVD)->getId(), pSr0->getId());
    EXPECT_EQ(pSr0->getType(), MediumType_Readonly);
    EXPECT_TRUE(pSr0->isHostDrive());
    EXPECT_EQ(pSr0->getFormat(), "RAW");
    EXPECT_EQ(pSr0->getLocationFull(), "/dev/sr0");
    ComObjPtr<Medium> pFd = drive("/dev/fd0", DeviceType_Floppy);
    EXPECT_EQ(bytesOf(pFd->getId()).substr(0, 2), "FD");
    EXPECT_EQ(pFd->getType(), MediumType_Writethrough);
    ComObjPtr<Medium> pBad;
    ASSERT_EQ(pBad.createObject(), S_OK);
    // Only DVD and floppy drives can be host drives; a hard disk is refused before the object
    // becomes usable.
    EXPECT_EQ(pBad->init(m_pRoot, DeviceType_HardDisk, com::Utf8Str("/dev/sda"), com::Utf8Str()), E_INVALIDARG);
    lastErrorText();
    // The test created and initialised these objects itself, so it also ends them itself.
    for (Medium *p : {static_cast<Medium *>(pSr0), static_cast<Medium *>(pSr1), static_cast<Medium *>(pFd)})
        p->uninit();
}

// The library callbacks, driven by scripted back ends beside the built-in ones.
class MediumLibraryTest : public MediumTest
{
protected:
    // Installs four scripted back ends next to the built-in ones. This has to happen before a test
    // opens the root, since the root's format list is made from the library's table.
    void SetUp() override
    {
        MediumTest::SetUp();
        static const VDCONFIGINFO s_aKeys[] = {{"TargetAddress", nullptr, VDCFGVALUETYPE_STRING, 0},
                                               {"Nine", nullptr, VDCFGVALUETYPE_STRING, 0},
                                               {"Empty", nullptr, VDCFGVALUETYPE_STRING, 0},
                                               {}};
        VDTESTBACKENDSCRIPT net;
        net.pszName = "Net";
        net.fCaps = VD_CAP_CONFIG | VD_CAP_TCPNET | VD_CAP_CREATE_DYNAMIC;
        net.paKeys = s_aKeys;
        // Names the property whose value is the address that the back end connects to when an
        // image is opened.
        net.pszConnectKey = "TargetAddress";
        VDTESTBACKENDSCRIPT err;
        err.pszName = "Err";
        err.fCaps = VD_CAP_CREATE_DYNAMIC;
        // Every open with this back end ends in this status, which gives the error path a fixed
        // text to check.
        err.rcOpen = VERR_ACCESS_DENIED;
        VDTESTBACKENDSCRIPT slow;
        slow.pszName = "Slow";
        slow.fCaps = VD_CAP_CREATE_DYNAMIC;
        // A closed latch holds the open until VDTestBackendOpenLatch is called, so a test can look
        // at a medium while its check is still running.
        slow.fLatchOpen = false;
        VDTESTBACKENDSCRIPT noCreate;
        noCreate.pszName = "NoCreate";
        noCreate.fCaps = VD_CAP_CONFIG;
        // Tests address the back ends by position: 0 is Net, 1 Err, 2 Slow and 3 NoCreate. Keep
        // the order when adding one.
        m_apBackends = {VDTestBackendCreate(net), VDTestBackendCreate(err), VDTestBackendCreate(slow),
                        VDTestBackendCreate(noCreate)};
        const char *const apszBuiltins[] = {"QDI", "VMDK", "RAW"};
        ASSERT_EQ(VDTestSetBackends(apszBuiltins, 3, m_apBackends.data(), unsigned(m_apBackends.size())),
                  VINF_SUCCESS);
    }
    // The base class puts the built-in table back first; only then are the back ends destroyed,
    // when the library no longer refers to them.
    void TearDown() override
    {
        MediumTest::TearDown();
        for (VDTESTBACKEND *p : m_apBackends)
            VDTestBackendDestroy(p);
    }
    /** A root object whose registry holds one hard disk of the format, with these properties. */
    ComObjPtr<Medium> loadOne(const char *pszFormat, const char *pszLocation, const settings::StringsMap &props)
    {
        settings::MediaRegistry media;
        settings::Medium rec = mediumTestRecord("88888888-0000-4000-8000-000000000001", pszLocation, pszFormat);
        rec.properties = props;
        media.hardDisks.push_back(rec);
        writeGlobalFile({}, media);
        // The settings file has to be complete by now, as the root reads it while opening. Can be
        // used once per test, since it writes the file anew and opens the root.
        EXPECT_EQ(openRoot(), S_OK) << lastErrorText();
        return byId("88888888-0000-4000-8000-000000000001");
    }
    // Walks the linked list and gives the first entry of the type, or null when there is none.
    static VDINTERFACE *find(VDINTERFACE *pList, VDINTERFACETYPE enmType)
    {
        for (; pList; pList = pList->pNext)
            if (pList->enmInterface == enmType)
                return pList;
        return nullptr;
    }
    std::vector<VDTESTBACKEND *> m_apBackends;
};

TEST_F(MediumLibraryTest, ErrorReportsMakeTheSuffixOfTheAccessError)
{
    ComObjPtr<Medium> p = loadOne("Err", "err-target", {});
    ASSERT_TRUE(p);
    MediumState enm = MediumState_Created;
    ASSERT_EQ(p->RefreshState(&enm), S_OK) << lastErrorText();
    EXPECT_EQ(enm, MediumState_Inaccessible);
    // The text is built from the front: the medium's own sentence, then what the back end and the
    // library reported during the open, one per line in that order, and the status in parentheses
    // at the very end.
    EXPECT_EQ(text(&IMedium::get_LastAccessError, p),
              "Could not open the medium 'err-target'.\nScripted failure (VERR_ACCESS_DENIED).\n"
              "Could not open the Err image 'err-target' (VERR_ACCESS_DENIED)");
    // Consumed: the next text ends with the status alone.
    EXPECT_EQ(p->formatLibraryError(VERR_NOT_SUPPORTED), " (VERR_NOT_SUPPORTED)");
}

TEST_F(MediumLibraryTest, InterfaceListsConfigurationAndSockets)
{
    // "Nine" has nine characters, to test the buffer size to the byte. "Empty" is present but has
    // no value.
    ComObjPtr<Medium> p = loadOne("Net", "net-target", {{"Nine", "123456789"}, {"Empty", ""}});
    ASSERT_TRUE(p);
    ASSERT_NE(p->diskInterfaces(), nullptr);
    // Two separate lists: the one for the disk holds only the error interface, the one for the
    // image holds TCP and then configuration.
    EXPECT_STREQ(p->diskInterfaces()->pszInterfaceName, "Medium::vdInterfaceError");
    EXPECT_EQ(p->diskInterfaces()->pNext, nullptr);
    VDINTERFACE *pImage = p->imageInterfaces();
    ASSERT_NE(pImage, nullptr);
    EXPECT_STREQ(pImage->pszInterfaceName, "Medium::vdInterfaceTcpNet");
    ASSERT_NE(pImage->pNext, nullptr);
    EXPECT_STREQ(pImage->pNext->pszInterfaceName, "Medium::vdInterfaceConfig");

    VDINTERFACE *pIf = find(pImage, VDINTERFACETYPE_CONFIG);
    auto const *pCfg = static_cast<const VDINTERFACECONFIG *>(pIf->pCallbacks);
    // The key isn't in the back end's table and is accepted all the same; the medium doesn't judge
    // key names here.
    EXPECT_TRUE(pCfg->pfnAreKeysValid(pIf->pvUser, "Whatever\0"));
    size_t cb = 0;
    // An empty value is reported just like a missing key, so a back end falls back to its own
    // default in both cases.
    EXPECT_EQ(pCfg->pfnQuerySize(pIf->pvUser, "Empty", &cb), VERR_CFGM_VALUE_NOT_FOUND);
    EXPECT_EQ(pCfg->pfnQuerySize(pIf->pvUser, "Missing", &cb), VERR_CFGM_VALUE_NOT_FOUND);
    EXPECT_EQ(pCfg->pfnQuerySize(pIf->pvUser, "Nine", &cb), VINF_SUCCESS);
    // The size includes the terminating zero: nine characters plus one.
    EXPECT_EQ(cb, 10u);
    // The user pointer leads back to the medium; without it the callback answers with an error
    // instead of using it.
    EXPECT_EQ(pCfg->pfnQuerySize(nullptr, "Nine", &cb), VERR_GENERAL_FAILURE);
    char szValue[10];
    // Nine bytes would hold the text but not its terminator, so this fails, and ten is the
    // smallest buffer that works.
    EXPECT_EQ(pCfg->pfnQuery(pIf->pvUser, "Nine", szValue, 9), VERR_CFGM_NOT_ENOUGH_SPACE);
    EXPECT_EQ(pCfg->pfnQuery(pIf->pvUser, "Nine", szValue, 10), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "123456789");
    EXPECT_EQ(pCfg->pfnQuery(pIf->pvUser, "Empty", szValue, 10), VERR_CFGM_VALUE_NOT_FOUND);

    auto const *pTcp = static_cast<const VDINTERFACETCPNET *>(find(pImage, VDINTERFACETYPE_TCPNET)->pCallbacks);
    VDSOCKET Sock = nullptr;
    // Flags other than 0 are not supported here, and the output must still be null after the
    // refusal.
    EXPECT_EQ(pTcp->pfnSocketCreate(1, &Sock), VERR_NOT_SUPPORTED);
    EXPECT_EQ(Sock, nullptr);
    ASSERT_EQ(pTcp->pfnSocketCreate(0, &Sock), VINF_SUCCESS);
    EXPECT_FALSE(pTcp->pfnIsClientConnected(Sock));
    // Destroying has to cope with a socket that was created but has no connection behind it.
    EXPECT_EQ(pTcp->pfnSocketDestroy(Sock), VINF_SUCCESS); // never connected
}

TEST_F(MediumLibraryTest, AnOpenReachesTheTargetThroughTheMediumsTcpTable)
{
    int const fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fdListen, 0);
    // The port stays 0, so the system picks a free one and getsockname below reads it back. A
    // fixed port could collide with another process.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof(addr);
    ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // Listening starts before the address is handed out, so the connection is queued even if the
    // server thread hasn't reached accept yet.
    ASSERT_EQ(listen(fdListen, 1), 0);
    ASSERT_EQ(getsockname(fdListen, reinterpret_cast<sockaddr *>(&addr), &cbAddr), 0);
    std::string strReceived;
    // Reads until the other side closes the connection. The join below can therefore return only
    // if the medium's check closes its socket when it is done.
    std::thread server([&] {
        int const fd = accept(fdListen, nullptr, nullptr);
        char ch;
        while (fd >= 0 && ::read(fd, &ch, 1) == 1)
            strReceived.push_back(ch);
        if (fd >= 0)
            ::close(fd);
    });
    std::string const strTarget = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ComObjPtr<Medium> p = loadOne("Net", "net-target", {{"TargetAddress", strTarget.c_str()}, {"Nine", "123456789"}});
    ASSERT_TRUE(p);
    MediumState enm = MediumState_Inaccessible;
    EXPECT_EQ(p->RefreshState(&enm), S_OK) << lastErrorText();
    // strReceived is written by the server thread without a lock; it may be read only after this
    // join.
    server.join();
    ::close(fdListen);
    EXPECT_EQ(enm, MediumState_Created) << text(&IMedium::get_LastAccessError, p);
    // The back end sends the location and a line feed over the connection, so this shows that the
    // socket calls went through the medium's table and reached the listener.
    EXPECT_EQ(strReceived, "net-target\n");
    // The same open also read its configuration through the medium's interface.
    EXPECT_STREQ(VDTestBackendValue(m_apBackends[0], "Nine"), "123456789");
}

TEST_F(MediumLibraryTest, LockingWaitsForARunningCheck)
{
    ComObjPtr<Medium> p = loadOne("Slow", "slow-target", {});
    ASSERT_TRUE(p);
    MediumState enmRefreshed = MediumState_NotCreated;
    std::thread checker([&] { EXPECT_EQ(p->RefreshState(&enmRefreshed), S_OK); });
    // Returns once the open is blocked at the latch. From here on the check is certainly running
    // and can't finish by itself.
    ASSERT_TRUE(VDTestBackendWaitForWaiter(m_apBackends[2], 10000));
    EXPECT_EQ(stateOf(p), MediumState_LockedRead); // the check holds a read lock
    std::atomic<bool> fLocked{false};
    MediumState enmBefore = MediumState_NotCreated;
    std::thread locker([&] {
        EXPECT_EQ(p->LockWrite(&enmBefore), S_OK);
        fLocked = true;
    });
    // Gives the second thread time to reach LockWrite. If it starts late, the check below still
    // passes, so the delay can't make a correct run fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fLocked);
    // Must come before the joins, as both threads wait for it: the checker directly, the locker
    // through the checker's read lock.
    VDTestBackendOpenLatch(m_apBackends[2]);
    checker.join();
    locker.join();
    EXPECT_EQ(enmRefreshed, MediumState_Created);
    // LockWrite reports the state after the wait, not the LockedRead it met on arrival, nor the
    // Inaccessible the medium had when it was loaded.
    EXPECT_EQ(enmBefore, MediumState_Created); // what the check left
    EXPECT_EQ(stateOf(p), MediumState_LockedWrite);
    MediumState enm;
    EXPECT_EQ(p->UnlockWrite(&enm), S_OK);
}

TEST_F(MediumLibraryTest, AFormatWithoutCreationGivesARegisteredInaccessibleMedium)
{
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMedium> p;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("NoCreate").raw(), com::Bstr("lun-1").raw(), p.asOutParam()), S_OK)
        << lastErrorText();
    // With other formats a new medium starts as NotCreated. This one can't be created through the
    // library, so it is taken as existing but unchecked.
    EXPECT_EQ(stateOf(p), MediumState_Inaccessible);
    std::string const strId = text(&IMedium::get_Id, p);
    EXPECT_NE(strId, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(text(&IMedium::get_Location, p), "lun-1"); // not a file: kept as given
    // It is registered at once and can be found by id, unlike a NotCreated medium, which stays out
    // of the registries.
    EXPECT_EQ(m_pRoot->findHardDiskById(com::Guid(strId.c_str()), false, nullptr), S_OK);
}

} // namespace
