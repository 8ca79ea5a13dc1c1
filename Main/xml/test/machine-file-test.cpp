// The machine settings file end to end: a full record with a snapshot tree written, read back
// and written again; a long snapshot chain; the machine and snapshot reading errors.
#include <settings/machine-config-file.h>

#include "settings-test-util.h"

#include <gtest/gtest.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// RTTIMEVALUE is filled with nanoseconds here, so whole seconds are multiplied by 1000000000.
// cSeconds is 64 bits wide, which keeps the product exact: 1700000000 gives 1700000000000000000,
// below the signed 64-bit limit of about 9.2e18.
RTTIMEVALUE seconds(int64_t cSeconds)
{
    return RTTIMEVALUE{cSeconds * 1000000000};
}

// Sets the memory size alone and leaves the rest at its defaults. fillMachine passes a different
// size for the machine and for each snapshot, so hardware read back into the wrong node shows up
// in the comparison.
settings::Hardware hardware(uint32_t ulMemory)
{
    settings::Hardware Hw;
    Hw.ulMemorySizeMB = ulMemory;
    return Hw;
}

// The UUID need not name a registered disk: the root snapshot in fillMachine uses one ending in 2,
// which the media registry there does not list, and the file is still expected to read back.
settings::Storage oneDisk(const char *pszUuid)
{
    settings::StorageController Ctl;
    Ctl.strName = "SATA Controller";
    Ctl.storageBus = StorageBus_SATA;
    Ctl.controllerType = StorageControllerType_IntelAhci;
    settings::AttachedDevice Dev;
    Dev.deviceType = DeviceType_HardDisk;
    Dev.uuid = com::Guid(pszUuid);
    Ctl.llAttachedDevices.push_back(Dev);
    settings::Storage Storage;
    Storage.llStorageControllers.push_back(Ctl);
    return Storage;
}

// The number decides the UUID, the name and the time together: 3 gives a UUID ending in
// 000000000003, "Snapshot 3" and the time 1700000003. Numbers must differ within one tree to keep
// the UUIDs apart. Description, state file, storage and children are left to the caller.
settings::Snapshot snapshot(int iNo, uint32_t ulMemory)
{
    settings::Snapshot Snap;
    char szUuid[64];
    // %012d pads with zeros to the twelve digits of a UUID's last group; without the padding the
    // text would not be a well-formed UUID.
    std::snprintf(szUuid, sizeof(szUuid), "55555555-0000-0000-0000-%012d", iNo);
    Snap.uuid = com::Guid(szUuid);
    Snap.strName.printf("Snapshot %d", iNo);
    Snap.timestamp = seconds(1700000000 + iNo);
    Snap.hardware = hardware(ulMemory);
    return Snap;
}

// The round-trip test compares parts of the written text literally, so a value changed here has to
// be changed in its list of expected strings too.
void fillMachine(settings::MachineConfigFile &rFile)
{
    rFile.uuid = com::Guid("66666666-0000-0000-0000-000000000001");
    // Angle brackets, the ampersand and double quotes have to be escaped inside an attribute. The
    // test expects them as entities in the file and as the plain characters after reading.
    rFile.userData.strName = "Test <machine> & \"quotes\"";
    rFile.userData.fNameSync = false;
    // The line break survives because the description is written as element text. In an attribute,
    // an XML parser would turn a bare line break into a space.
    rFile.userData.strDescription = "line one\nline two";
    rFile.userData.strOsType = "Linux26_64";
    rFile.userData.strSnapshotFolder = "Snapshots";
    rFile.userData.fTeleporterEnabled = true;
    rFile.userData.uTeleporterPort = 6000;
    rFile.userData.strTeleporterAddress = "10.0.0.2";
    rFile.userData.strTeleporterPassword = "tele";
    rFile.userData.enmFaultToleranceState = FaultToleranceState_Standby;
    rFile.userData.uFaultTolerancePort = 7000;
    rFile.userData.strFaultToleranceAddress = "10.0.0.3";
    rFile.userData.strFaultTolerancePassword = "ft";
    rFile.userData.uFaultToleranceInterval = 250;
    rFile.strStateFile = "Snapshots/{x}.sav";
    rFile.fCurrentStateModified = false;
    // 1700000000 is 22:13:20 UTC; 1000 seconds, or 16 minutes and 40 seconds, later is the
    // 22:30:00 that the test expects in lastStateChange.
    rFile.timeLastStateChange = seconds(1700001000);
    rFile.fAborted = true;
    // Has to equal the UUID that snapshot(3, ...) makes below, so that the current snapshot is a
    // member of the tree, here its deepest one.
    rFile.uuidCurrentSnapshot = com::Guid("55555555-0000-0000-0000-000000000003");
    rFile.hardwareMachine = hardware(4096);
    rFile.hardwareMachine.cCPUs = 2;
    // The same UUID is registered in the media registry just below, so the machine's own disk is a
    // known one.
    rFile.storageMachine = oneDisk("77777777-0000-0000-0000-000000000001");
    settings::Medium Disk;
    Disk.uuid = com::Guid("77777777-0000-0000-0000-000000000001");
    Disk.location = "disk.qdi";
    Disk.format = "QDI";
    rFile.mediaRegistry.hardDisks.push_back(Disk);
    rFile.mapExtraDataItems["GUI/LastWindow"] = "0,0,640,480";

    // A tree three deep: 1 -> (2 -> 3, 4).
    settings::Snapshot Root = snapshot(1, 512);
    Root.strDescription = "first";
    Root.strStateFile = "Snapshots/{1}.sav";
    Root.storage = oneDisk("77777777-0000-0000-0000-000000000002");
    settings::Snapshot Mid = snapshot(2, 1024);
    // The tree is built from the leaves up: Mid gets its child before it is added to Root, and
    // Root is added to the file last, so each push hands over a finished subtree.
    Mid.llChildSnapshots.push_back(snapshot(3, 2048));
    Root.llChildSnapshots.push_back(Mid);
    Root.llChildSnapshots.push_back(snapshot(4, 3072));
    rFile.llFirstSnapshot.push_back(Root);
}

// Two checks complement each other. Comparing the objects shows that the values survive reading;
// writing the object read and comparing the bytes also catches a changed order or a difference
// that operator== does not look at.
TEST(MachineFile, FullRecordRoundTripsAndRewritesByteForByte)
{
    ScratchDir Dir;
    settings::MachineConfigFile File;
    fillMachine(File);
    File.write(Dir.utf8("m.quil"));
    const std::string strText = readWhole(Dir.path("m.quil"));

    struct stat St;
    // An ASSERT, because St holds nothing usable when stat fails.
    ASSERT_EQ(stat(Dir.path("m.quil").c_str(), &St), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(St.st_mode & 0777, 0600u); // it holds passwords

    const com::Utf8Str strPath = Dir.utf8("m.quil");
    settings::MachineConfigFile Read(&strPath);
    EXPECT_TRUE(Read == File);
    // A missing attribute reads as true, as the next test shows, so false here proves that the
    // flag was both written and read.
    EXPECT_FALSE(Read.fCurrentStateModified);
    Read.write(Dir.utf8("again.quil"));
    EXPECT_EQ(readWhole(Dir.path("again.quil")), strText);

    // The machine's attribute and child order is the file format: "Snapshot" before "Hardware".
    const char *apszInOrder[] = {
        "<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"Test &lt;machine&gt; &amp; &quot;quotes&quot;\""
        " nameSync=\"false\" OSType=\"Linux26_64\" stateFile=\"Snapshots/{x}.sav\""
        " currentSnapshot=\"{55555555-0000-0000-0000-000000000003}\" snapshotFolder=\"Snapshots\""
        " currentStateModified=\"false\" lastStateChange=\"2023-11-14T22:30:00Z\" aborted=\"true\">",
        "<Description>line one\nline two</Description>",
        "<Teleporter enabled=\"true\" port=\"6000\" address=\"10.0.0.2\" password=\"tele\"/>",
        "<FaultTolerance state=\"standby\" port=\"7000\" address=\"10.0.0.3\" interval=\"250\" password=\"ft\"/>",
        "<MediaRegistry>", "<ExtraData>",
        ("<Snapshot uuid=\"{55555555-0000-0000-0000-000000000001}\" name=\"Snapshot 1\" timeStamp=\"2023-11-14T22:13:21Z\""
         " stateFile=\"Snapshots/{1}.sav\">"),
        "<Description>first</Description>", "<Hardware", "<StorageControllers>", "<Snapshots>", "name=\"Snapshot 3\"",
        "name=\"Snapshot 4\"", "</Snapshot>\n    <Hardware", "<Memory RAMSize=\"4096\"", "</Hardware>\n    <StorageControllers>",
    };
    // Each search starts where the previous string was found, so the strings must occur in this
    // order, with other text allowed between them. Short strings rely on that: the first
    // "<Hardware" is the one of snapshot 1, because the search has already passed its description,
    // while the machine's own is found by the closing snapshot tag and the indentation before it.
    size_t off = 0;
    for (const char *psz : apszInOrder)
    {
        const size_t offFound = strText.find(psz, off);
        // Stops at the first miss; carrying npos on as the offset would make the remaining
        // searches fail as well and hide which string was out of place.
        ASSERT_NE(offFound, std::string::npos) << psz << " after offset " << off << " in\n" << strText;
        off = offFound;
    }
}

// The counterpart to the full record: what is left at its default stays out of the file, yet the
// file must read back equal. The one exception is the password, which brings in the whole element
// with the default values of its other attributes.
TEST(MachineFile, DefaultsAndTheFaultTolerancePasswordAlone)
{
    ScratchDir Dir;
    settings::MachineConfigFile File;
    File.uuid = com::Guid("66666666-0000-0000-0000-000000000002");
    File.userData.strName = "m";
    File.hardwareMachine.ulMemorySizeMB = 128;
    File.timeLastStateChange = seconds(1700000000); // the file keeps whole seconds
    File.userData.strFaultTolerancePassword = "only"; // kept: nothing else would write it
    File.write(Dir.utf8("m.quil"));
    const std::string strText = readWhole(Dir.path("m.quil"));
    EXPECT_NE(strText.find("<FaultTolerance state=\"inactive\" port=\"0\" address=\"\" interval=\"0\" password=\"only\"/>"),
              std::string::npos) << strText;
    // Default flags write nothing; no teleporter element without teleporter settings.
    EXPECT_EQ(strText.find("nameSync"), std::string::npos);
    // The bare names can be searched in the whole text because no value set above contains them;
    // the machine is simply named "m".
    EXPECT_EQ(strText.find("currentStateModified"), std::string::npos);
    EXPECT_EQ(strText.find("aborted"), std::string::npos);
    EXPECT_EQ(strText.find("Teleporter"), std::string::npos);
    // Without a closing bracket this also rules out a "Snapshots" element, while the leading
    // bracket keeps it from matching an attribute name.
    EXPECT_EQ(strText.find("<Snapshot"), std::string::npos);

    const com::Utf8Str strPath = Dir.utf8("m.quil");
    settings::MachineConfigFile Read(&strPath);
    EXPECT_TRUE(Read == File);
    EXPECT_TRUE(Read.fCurrentStateModified);
}

// Each snapshot is nested in the one before, so the file is at least 300 elements deep. A nesting
// limit below that in writing, reading or comparing would fail here.
TEST(MachineFile, ChainOfThreeHundredSnapshots)
{
    ScratchDir Dir;
    settings::MachineConfigFile File;
    File.uuid = com::Guid("66666666-0000-0000-0000-000000000003");
    File.userData.strName = "chain";
    File.timeLastStateChange = seconds(1700000000);
    File.hardwareMachine.ulMemorySizeMB = 64;
    File.llFirstSnapshot.push_back(snapshot(1, 64));
    // The pointer stays valid because each push goes into the child list of the snapshot it points
    // to, never into the list that holds that snapshot. After the first round it points to
    // snapshot 2, after the last to snapshot 300.
    settings::Snapshot *pLast = &File.llFirstSnapshot.back();
    for (int i = 2; i <= 300; i++)
    {
        pLast->llChildSnapshots.push_back(snapshot(i, 64));
        pLast = &pLast->llChildSnapshots.back();
    }
    File.write(Dir.utf8("chain.quil"));

    const com::Utf8Str strPath = Dir.utf8("chain.quil");
    settings::MachineConfigFile Read(&strPath);
    EXPECT_TRUE(Read == File);
    Read.write(Dir.utf8("again.quil"));
    EXPECT_EQ(readWhole(Dir.path("again.quil")), readWhole(Dir.path("chain.quil")));
}

// Every case must make the constructor throw a ConfigFileError whose text contains the given
// message. The line number in it is part of the check, so the line breaks inside the cases matter.
TEST(MachineFile, ReadingErrors)
{
    // The smallest hardware that loads. It is put into a case so that its absence is not the error
    // reported instead of the intended one.
    const char *pszHw = "<Hardware><Memory RAMSize=\"1\"/></Hardware>";
    // Continues a Snapshot tag after its uuid attribute and leaves the element open, so that a
    // case can add children and close it.
    const std::string strSnap = std::string(" name=\"s\" timeStamp=\"2023-11-14T22:13:20Z\">") + pszHw;
    const struct
    {
        std::string strMachine;
        const char *pszMessage;
    } aCases[] = {
        {"<Machine name=\"m\">", "(line 2) -- Required Machine/@uuid or @name attributes is missing"},
        {"<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\">",
         "(line 2) -- Required Machine/@uuid or @name attributes is missing"},
        {"<Machine uuid=\"nonsense\" name=\"m\">", " -- UUID \"nonsense\" has invalid format"},
        {"<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\" currentSnapshot=\"{00000000-0000-0000-0000-000000000000}\">",
         " -- UUID \"{00000000-0000-0000-0000-000000000000}\" has invalid format"},
        {"<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\"></Machine>",
         "(line 2) -- Required Machine/Hardware element is missing"},
        {std::string("<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\">") + pszHw
             + "\n<Snapshot name=\"s\" timeStamp=\"2023-11-14T22:13:20Z\">" + pszHw + "</Snapshot>",
         "(line 3) -- Required Snapshot/@uuid attribute is missing"},
        {std::string("<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\">") + pszHw
             + "\n<Snapshot uuid=\"{55555555-0000-0000-0000-000000000001}\" timeStamp=\"2023-11-14T22:13:20Z\">" + pszHw
             + "</Snapshot>",
         "(line 3) -- Required Snapshot/@name attribute is missing"},
        {std::string("<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\">") + pszHw
             + "\n<Snapshot uuid=\"{55555555-0000-0000-0000-000000000001}\" name=\"s\">" + pszHw + "</Snapshot>",
         "(line 3) -- Required Snapshot/@timeStamp attribute is missing"},
        {std::string("<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\">") + pszHw
             + "<Snapshot uuid=\"{55555555-0000-0000-0000-000000000001}\"" + strSnap
             + "<Snapshots>\n<Snapshot uuid=\"{55555555-0000-0000-0000-000000000002}\" name=\"t\""
               " timeStamp=\"2023-11-14T22:13:20Z\"/></Snapshots></Snapshot>",
         "(line 3) -- Required Snapshot/@Hardware element is missing"},
        {std::string("<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\">") + pszHw
             + "<Snapshot uuid=\"{55555555-0000-0000-0000-000000000001}\"" + strSnap
             + "\n<StorageControllers><StorageController type=\"AHCI\"/></StorageControllers></Snapshot>",
         "(line 3) -- Required StorageController/@name attribute is missing"},
    };
    ScratchDir Dir;
    for (const auto &rCase : aCases)
    {
        std::string strText = "<?xml version=\"1.0\"?>\n<Quillstone xmlns=\"http://www.quillstone.org/\" version=\"1.12-linux\">"
                              + rCase.strMachine;
        // Closes the machine for the cases that leave it open; the case of the missing hardware
        // brings its own end tag.
        if (rCase.strMachine.find("</Machine>") == std::string::npos)
            strText += "</Machine>";
        strText += "</Quillstone>\n";
        writeWhole(Dir.path("bad.quil"), strText);
        const com::Utf8Str strPath = Dir.utf8("bad.quil");
        try
        {
            settings::MachineConfigFile File(&strPath);
            // Reached only if the file was accepted; without it such a case would pass unnoticed.
            ADD_FAILURE() << "no error for " << rCase.strMachine;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            EXPECT_NE(std::strstr(rErr.what(), rCase.pszMessage), nullptr) << rErr.what();
            if (!std::strstr(rCase.pszMessage, "(line"))
            {
                EXPECT_EQ(std::strstr(rErr.what(), "(line"), nullptr) << rErr.what();
            }
        }
    }
}

/** The release log of the process goes to a file of its own while this object lives. */
class ReleaseLogCapture
{
public:
    explicit ReleaseLogCapture(const std::string &rstrFile) : m_strFile(rstrFile)
    {
        // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in
        // a constructor. The path goes through "%s" so that a percent sign in it is not taken as a
        // format.
        EXPECT_EQ(RTLogCreate(&m_pLogger, 0, "all", nullptr, 0, nullptr, 0, "%s", m_strFile.c_str()), VINF_SUCCESS);
        m_pPrevious = RTLogRelSetDefaultInstance(m_pLogger);
    }
    ~ReleaseLogCapture()
    {
        // The previous logger goes back first, so the default never refers to a logger already
        // destroyed.
        RTLogRelSetDefaultInstance(m_pPrevious);
        RTLogDestroy(m_pLogger);
    }
    // A copy would destroy the same logger a second time.
    ReleaseLogCapture(const ReleaseLogCapture &) = delete;
    ReleaseLogCapture &operator=(const ReleaseLogCapture &) = delete;

    std::string text()
    {
        // Output may still sit in the logger's buffer; reading the file without a flush could miss
        // the last lines.
        RTLogFlush(m_pLogger);
        return readWhole(m_strFile);
    }

private:
    std::string m_strFile;
    PRTLOGGER m_pLogger = nullptr;
    PRTLOGGER m_pPrevious = nullptr;
};

// Runs the passwords through reading, writing, the kept copy and a failing read, then searches
// both the log and the error text for them. The secrets are distinctive strings, so a match cannot
// come from ordinary log output.
TEST(MachineFile, PasswordsAreNeverLogged)
{
    const char *apszSecrets[] = {"tele-Secret-7", "ft-Secret-8", "iscsi-Secret-9"};
    // Leaves the Machine element open: the good file closes it at once, the bad one first adds a
    // Snapshot without its required attributes.
    const std::string strFile =
        std::string("<?xml version=\"1.0\"?>\n<Quillstone xmlns=\"http://www.quillstone.org/\" version=\"1.9-linux\">\n"
                    "<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\" OSType=\"Other\""
                    " lastStateChange=\"2023-11-14T22:13:20Z\">\n<Teleporter enabled=\"true\" port=\"1\" address=\"a\" password=\"")
        + apszSecrets[0] + "\"/>\n<FaultTolerance state=\"master\" password=\"" + apszSecrets[1]
        + "\"/>\n<MediaRegistry><HardDisks><HardDisk uuid=\"{77777777-0000-0000-0000-000000000001}\" location=\"iscsi://h/t\""
          " format=\"iSCSI\"><Property name=\"InitiatorSecret\" value=\""
        + apszSecrets[2] + "\"/></HardDisk></HardDisks></MediaRegistry>\n<Hardware><Memory RAMSize=\"64\"/></Hardware>\n";

    ScratchDir Dir;
    std::string strErrors;
    std::string strLog;
    {
        ReleaseLogCapture Log(Dir.path("release.log"));
        // Read, written with a higher version (the old file kept aside), and read again.
        writeWhole(Dir.path("m.quil"), strFile + "</Machine></Quillstone>\n");
        const com::Utf8Str strPath = Dir.utf8("m.quil");
        {
            settings::MachineConfigFile File(&strPath);
            // Shows that the password was really read; otherwise its absence from the log would
            // mean nothing.
            EXPECT_EQ(File.userData.strTeleporterPassword, apszSecrets[0]);
            File.write(strPath);
        }
        settings::MachineConfigFile Again(&strPath);
        EXPECT_EQ(Again.userData.strFaultTolerancePassword, apszSecrets[1]);
        EXPECT_TRUE(exists(Dir.path("m-1.9-linux.quil")));

        // A file refused after the passwords were read.
        writeWhole(Dir.path("bad.quil"), strFile + "<Snapshot name=\"s\"/></Machine></Quillstone>\n");
        const com::Utf8Str strBad = Dir.utf8("bad.quil");
        try
        {
            settings::MachineConfigFile Bad(&strBad);
            ADD_FAILURE() << "read";
        }
        catch (const settings::ConfigFileError &rErr)
        {
            // Copied out, because the exception ends with this handler and the text is searched
            // after the capture is over.
            strErrors = rErr.what();
        }
        strLog = Log.text();
    }
    EXPECT_NE(strLog.find("Loading settings file"), std::string::npos) << strLog; // the log was captured
    for (const char *pszSecret : apszSecrets)
    {
        EXPECT_EQ(strLog.find(pszSecret), std::string::npos) << strLog;
        EXPECT_EQ(strErrors.find(pszSecret), std::string::npos) << strErrors;
    }
}

} // namespace
