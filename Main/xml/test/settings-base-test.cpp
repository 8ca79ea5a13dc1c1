// The settings file base through the global settings file: versions, the upgrade copy, the
// error texts, UUIDs and time stamps.
#include <settings/main-config-file.h>

#include "settings-test-util.h"

#include <rt/err.h>

#include <gtest/gtest.h>

namespace {

std::string fileWithVersion(const char *pszVersion, const std::string &rGlobal = "")
{
    return std::string("<?xml version=\"1.0\"?>\n<Quillstone xmlns=\"x\" version=\"") + pszVersion
         + "\">\n<Global>" + rGlobal + "</Global>\n</Quillstone>\n";
}

// Loading happens in the MainConfigFile constructor, so making the object is all that is needed to
// provoke the error. A file that loads gives "(no error)", which makes a comparison with an
// expected message fail with readable output.
std::string errorOf(const std::string &rPath)
{
    try
    {
        com::Utf8Str strPath(rPath.c_str());
        settings::MainConfigFile File(&strPath);
    }
    catch (const RTCError &rErr)
    {
        return rErr.what();
    }
    return "(no error)";
}

// First checks the parser alone, then that a text it maps to SettingsVersion_Null makes a load
// fail.
TEST(SettingsVersion, VersionTexts)
{
    // Versions newer than 1.12 become Future and those older than 1.3 become Null. The parts are
    // compared as numbers, so 1.10 is later than 1.7. A bare "1.10" is accepted while a bare "1.7"
    // is not. In "1.99999999999-w" the minor number is too large for 32 bits and must still count
    // as Future, not wrap round to a known version.
    static const struct
    {
        const char *pszText;
        SettingsVersion enmExpect;
    } s_aCases[] = {
        {"1.12-windows", SettingsVersion_v1_12}, {"1.3-linux", SettingsVersion_v1_3},
        {"1.7-windows", SettingsVersion_v1_7},   {"1.10", SettingsVersion_v1_10},
        {"1.13-windows", SettingsVersion_Future}, {"2.0-windows", SettingsVersion_Future},
        {"10-x", SettingsVersion_Future},        {"1.2-windows", SettingsVersion_Null},
        {"0.9-windows", SettingsVersion_Null},   {"abcd", SettingsVersion_Null},
        {"1.7", SettingsVersion_Null},           {"", SettingsVersion_Null},
        {".12-windows", SettingsVersion_Null},   {"1-windows", SettingsVersion_Null},
        {"1.99999999999-w", SettingsVersion_Future},
    };
    for (const auto &rCase : s_aCases)
        EXPECT_EQ(settings::ConfigFileBase::parseVersionText(rCase.pszText), rCase.enmExpect) << rCase.pszText;

    ScratchDir Dir;
    for (const char *pszBad : {"1.2-windows", "0.9-windows", "abc", "1.7"})
    {
        writeWhole(Dir.path("v.xml"), fileWithVersion(pszBad));
        EXPECT_EQ(errorOf(Dir.path("v.xml")),
                  "Error in " + Dir.path("v.xml") + " (line 2) -- Cannot handle settings version '" + pszBad + "'");
    }
}

TEST(SettingsFile, RootAndVersionErrors)
{
    ScratchDir Dir;
    const std::string strPath = Dir.path("g.xml");
    writeWhole(strPath, "<Other version=\"1.12-windows\"/>");
    EXPECT_EQ(errorOf(strPath), "Error in " + strPath + " -- Root element in Quillstone settings files must be \"Quillstone\".");
    writeWhole(strPath, "<?xml version=\"1.0\"?>\n\n<Quillstone/>");
    EXPECT_EQ(errorOf(strPath), "Error in " + strPath + " (line 3) -- Required Quillstone/@version attribute is missing");

    // Past the 65,535 lines libxml2 keeps in its nodes.
    std::string strGlobal = "\n";
    for (int i = 0; i < 70000; i++)
        strGlobal += "<Unknown/>\n";
    strGlobal += "<MachineRegistry>\n<MachineEntry uuid=\"{00000000-0000-0000-0000-000000000001}\"/>\n</MachineRegistry>";
    writeWhole(strPath, fileWithVersion("1.12-windows", strGlobal));
    EXPECT_EQ(errorOf(strPath),
              "Error in " + strPath + " (line 70005) -- Required MachineEntry/@uuid or @src attribute is missing");

    // With src present the missing-attribute check is passed, so the all-zero UUID is what gets
    // refused. This message carries no line number.
    writeWhole(strPath, fileWithVersion("1.12-windows", "<MachineRegistry><MachineEntry uuid=\"{00000000-0000-0000-0000-000000000000}\" src=\"a\"/></MachineRegistry>"));
    EXPECT_EQ(errorOf(strPath),
              "Error in " + strPath + " -- UUID \"{00000000-0000-0000-0000-000000000000}\" has invalid format");

    try
    {
        com::Utf8Str strMissing(Dir.path("none.xml").c_str());
        settings::MainConfigFile File(&strMissing);
        ADD_FAILURE();
    }
    catch (const xml::EZRTFailure &rErr)
    {
        EXPECT_EQ(rErr.rc(), VERR_FILE_NOT_FOUND);
    }
}

// Loading and writing back raises versions below 1.7 to 1.7 and lowers the unknown 1.13 to 1.12;
// both leave a copy of the file as it was. A different platform suffix alone, as in 1.9-linux, is
// rewritten without a copy.
TEST(SettingsFile, UpgradeCopyOnlyWhenTheVersionChanges)
{
    static const struct
    {
        const char *pszRead;
        const char *pszWritten;
        // The name is made of the file's stem, a hyphen, the version text as read, and the
        // extension: g.xml at 1.5-windows gives g-1.5-windows.xml.
        const char *pszCopy; ///< Null: no copy.
    } s_aCases[] = {
        {"1.5-windows", "1.7-windows", "g-1.5-windows.xml"},
        {"1.7-windows", "1.7-windows", nullptr},
        {"1.12-windows", "1.12-windows", nullptr},
        {"1.9-linux", "1.9-windows", nullptr},
        {"1.13-windows", "1.12-windows", "g-1.13-windows.xml"},
    };
    for (const auto &rCase : s_aCases)
    {
        // A new folder for each row, so that a copy left by an earlier row cannot be taken for one
        // made by this row.
        ScratchDir Dir;
        const std::string strPath = Dir.path("g.xml");
        const std::string strOriginal = fileWithVersion(rCase.pszRead);
        writeWhole(strPath, strOriginal);
        com::Utf8Str strUtf8(strPath.c_str());
        settings::MainConfigFile File(&strUtf8);
        File.write(strUtf8);
        EXPECT_NE(readWhole(strPath).find(std::string("version=\"") + rCase.pszWritten + "\""), std::string::npos)
            << rCase.pszRead;
        // Without an expected copy, the folder is searched for names containing "g-1", the start
        // of any copy of g.xml with a version 1.x. grep -q ends with a non-zero status when it
        // finds none, so a non-zero result is the good one.
        if (rCase.pszCopy)
        {
            EXPECT_EQ(readWhole(Dir.path(rCase.pszCopy)), strOriginal) << rCase.pszRead;
            // Made once: the next write leaves the copy alone.
            writeWhole(Dir.path(rCase.pszCopy), "kept");
            File.write(strUtf8);
            EXPECT_EQ(readWhole(Dir.path(rCase.pszCopy)), "kept");
        }
        else
            EXPECT_EQ(system(("ls '" + Dir.path("") + "' | grep -q 'g-1'").c_str()) != 0, true) << rCase.pszRead;
    }

    // ".quil" names keep their extension; an existing copy is never replaced.
    ScratchDir Dir;
    // Version 1.6 would be raised to 1.7 on writing, so a copy is due and its name is already
    // taken by the file below.
    writeWhole(Dir.path("m.quil"), fileWithVersion("1.6-windows"));
    writeWhole(Dir.path("m-1.6-windows.quil"), "older copy");
    com::Utf8Str strQuil = Dir.utf8("m.quil");
    settings::MainConfigFile(&strQuil).write(strQuil);
    EXPECT_EQ(readWhole(Dir.path("m-1.6-windows.quil")), "older copy");

    // The version text cannot send the copy into another folder.
    writeWhole(Dir.path("e.xml"), fileWithVersion("1.5-/../escaped"));
    // Each slash becomes an underscore while the dots stay: "1.5-/../escaped" turns into
    // "1.5-_.._escaped", which is a plain file name.
    com::Utf8Str strEscape = Dir.utf8("e.xml");
    settings::MainConfigFile(&strEscape).write(strEscape);
    EXPECT_TRUE(exists(Dir.path("e-1.5-_.._escaped.xml")));
    EXPECT_FALSE(exists(Dir.path("escaped.xml")));
}

// Passes a null path, so the parsing and formatting methods can be called without a settings file.
// This is why the messages expected below have nothing between "Error in " and the dashes.
class Probe : public settings::MainConfigFile
{
public:
    Probe() : MainConfigFile(nullptr) {}
};

TEST(SettingsFile, TimeStampsAndUuids)
{
    Probe File;
    // An arbitrary start value that shows whether the parser wrote to it. A date without a time is
    // passed over: no exception, and 12345 stays.
    RTTIMEVALUE Time{12345};
    File.parseIsoTimestamp(Time, "2010-02-03");
    EXPECT_EQ(Time.i64NanoSinceEpoch, 12345);

    File.parseIsoTimestamp(Time, "2024-08-09T10:11:12Z");
    const int64_t iWithZ = Time.i64NanoSinceEpoch;
    EXPECT_EQ(iWithZ, INT64_C(1723198272) * 1000000000);
    EXPECT_STREQ(File.formatIsoTimestamp(Time).c_str(), "2024-08-09T10:11:12Z");
    // Cleared so that the next check cannot pass on the value left by the previous parse. A time
    // without the Z is read as UTC and must give the same result.
    Time.i64NanoSinceEpoch = 0;
    File.parseIsoTimestamp(Time, "2024-08-09T10:11:12");
    EXPECT_EQ(Time.i64NanoSinceEpoch, iWithZ);

    static const struct
    {
        const char *pszText;
        const char *pszMessage;
    } s_aBad[] = {
        {"2024-08-09T10:11:12+01:00", "Error in  -- Cannot handle ISO timestamp '2024-08-09T10:11:12+01:00': is not UTC date"},
        {"2024/08/09T10:11:12Z", "Error in  -- Cannot parse ISO timestamp '2024/08/09T10:11:12Z': invalid format"},
        {"2024-13-45T99:11:12Z", nullptr}, // normalised, not refused
        {"2024-xx-09T10:11:12Z", "Error in  -- Cannot parse ISO timestamp '2024-xx-09T10:11:12Z': runtime error, "},
    };
    // A null message means that the text must be accepted, so each outcome checks the pointer: no
    // exception requires null, and an exception requires a message.
    for (const auto &rCase : s_aBad)
    {
        try
        {
            File.parseIsoTimestamp(Time, rCase.pszText);
            EXPECT_EQ(rCase.pszMessage, nullptr) << rCase.pszText;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            // Has to be an ASSERT, since the next line would pass a null pointer to rfind.
            ASSERT_NE(rCase.pszMessage, nullptr) << rCase.pszText;
            EXPECT_EQ(std::string(rErr.what()).rfind(rCase.pszMessage, 0), 0u) << rErr.what();
        }
    }

    // The smallest 64-bit value is far outside normal dates; only the absence of an exception is
    // checked, not the text.
    Time.i64NanoSinceEpoch = INT64_MIN;
    EXPECT_NO_THROW(File.formatIsoTimestamp(Time));

    com::Guid Uuid;
    File.parseUuidText(Uuid, "{01020304-0506-0708-090a-0b0c0d0e0f10}");
    EXPECT_STREQ(Uuid.toStringCurly().c_str(), "{01020304-0506-0708-090a-0b0c0d0e0f10}");
    // The all-zero UUID is well formed but is refused just like text that is no UUID.
    for (const char *pszBad : {"00000000-0000-0000-0000-000000000000", "nonsense", ""})
        EXPECT_THROW(File.parseUuidText(Uuid, pszBad), settings::ConfigFileError) << pszBad;
}

} // namespace

namespace {

// Contrasts two ways of taking over another object's base data. A copy-constructed object keeps
// the version but forgets the path and counts as having no file; adoptBaseData takes over the path
// and the file state as well.
TEST(SettingsFile, CloneAndAdoptedBaseData)
{
    ScratchDir Dir;
    writeWhole(Dir.path("g.xml"), fileWithVersion("1.5-windows"));
    com::Utf8Str strPath = Dir.utf8("g.xml");
    settings::MainConfigFile Original(&strPath);

    settings::MainConfigFile Clone(Original);
    EXPECT_FALSE(Clone.fileExists());
    EXPECT_TRUE(Clone.baseData().strFilePath.isEmpty());
    EXPECT_STREQ(Clone.baseData().strVersionText.c_str(), "1.5-windows");
    EXPECT_EQ(Clone.baseData().enmVersionRead, SettingsVersion_v1_5);
    // Written under its own name: no upgrade copy of a file it never read.
    com::Utf8Str strClone = Dir.utf8("clone.xml");
    // The version still rises from 1.5 to 1.7, which for a loaded file would leave a copy behind.
    Clone.write(strClone);
    EXPECT_NE(readWhole(strClone.c_str()).find("version=\"1.7-windows\""), std::string::npos);
    EXPECT_FALSE(exists(Dir.path("clone-1.5-windows.xml")));

    settings::MainConfigFile Adopting(nullptr);
    Adopting.adoptBaseData(Original);
    EXPECT_TRUE(Adopting.fileExists());
    EXPECT_STREQ(Adopting.baseData().strFilePath.c_str(), strPath.c_str());
    EXPECT_EQ(Adopting.baseData().enmVersion, SettingsVersion_v1_5);
}

} // namespace
