// Storage forms of older machine files: controllers inside "Hardware" and "HardDiskAttachments"
// before 1.7, "DVDDrive" and "FloppyDrive" up to 1.8 and their writer, with their errors.
#include <settings/machine-config-file.h>

#include "settings-test-util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using settings::MachineConfigFile;

// Both ids carry the full braced form because the reader refuses a UUID it cannot parse. The
// second one stands for an image in the writer test but is also used as a second hard disk id in
// the first test.
const char g_szDisk[] = "{77777777-0000-0000-0000-000000000001}";
const char g_szIso[] = "{77777777-0000-0000-0000-000000000002}";

std::string machineFile(const char *pszVersion, const std::string &strHardware, const std::string &strAfter)
{
    return std::string("<?xml version=\"1.0\"?>\n<Quillstone xmlns=\"http://www.quillstone.org/\" version=\"") + pszVersion
         + "\">\n<Machine uuid=\"{66666666-0000-0000-0000-000000000001}\" name=\"m\" OSType=\"Other\""
           " lastStateChange=\"2023-11-14T22:13:20Z\">\n<Hardware><Memory RAMSize=\"128\"/>"
         + strHardware + "</Hardware>" + strAfter + "</Machine>\n</Quillstone>\n";
}

/** Reads the text as a machine file: the record, or null with the error's text in pstrError. */
std::unique_ptr<MachineConfigFile> load(const std::string &strText, std::string *pstrError = nullptr)
{
    // The record is built from a path, not from text, so the text goes through a file in a scratch
    // directory first.
    ScratchDir Dir;
    writeWhole(Dir.path("m.quil"), strText);
    const com::Utf8Str strPath = Dir.utf8("m.quil");
    try
    {
        // A failed read throws out of the constructor, so a caller gets either a fully read record
        // or null, not a half-filled one.
        return std::make_unique<MachineConfigFile>(&strPath);
    }
    catch (const settings::ConfigFileError &rErr)
    {
        // The string is touched only on failure; after a good read it keeps what the caller had in
        // it. Exceptions of other types are not caught here and fail the test.
        if (pstrError)
            *pstrError = rErr.what();
        return nullptr;
    }
}

TEST(MachineLegacyStorage, ControllersAndDisksBefore17)
{
    // The SATA disk comes first in the attachments while the IDE controller comes first in
    // "Hardware". Each disk must therefore find its controller by the bus name and not by
    // position. Channel 3 is the last port of the four.
    const std::string strText = machineFile(
        "1.6-linux",
        "<BIOS><IDEController/></BIOS><SATAController enabled=\"true\" PortCount=\"4\" IDE0MasterEmulationPort=\"1\""
        " useHostIOCache=\"false\"/>",
        std::string("<HardDiskAttachments><HardDiskAttachment hardDisk=\"") + g_szDisk
            + "\" bus=\"SATA\" channel=\"3\" device=\"0\"/><HardDiskAttachment hardDisk=\"" + g_szIso
            + "\" bus=\"IDE\" channel=\"1\" device=\"1\"/></HardDiskAttachments>"
              "<StorageControllers><StorageController name=\"ignored\" type=\"AHCI\"/></StorageControllers>");
    const auto pFile = load(strText);
    ASSERT_TRUE(pFile);
    const auto &rList = pFile->storageMachine.llStorageControllers;
    // The AHCI controller inside "StorageControllers" is not counted: a 1.6 file takes its
    // controllers from "Hardware" alone.
    ASSERT_EQ(rList.size(), 2u);
    const settings::StorageController &rIde = rList.front();
    EXPECT_EQ(rIde.strName, "IDE Controller");
    // The "IDEController" element has no attributes, so PIIX3 and the two ports are what the
    // reader fills in by itself.
    EXPECT_EQ(rIde.controllerType, StorageControllerType_PIIX3);
    EXPECT_EQ(rIde.ulPortCount, 2u);
    ASSERT_EQ(rIde.llAttachedDevices.size(), 1u);
    // The old "channel" attribute ends up in lPort and "device" in lDevice.
    EXPECT_EQ(rIde.llAttachedDevices.front().lPort, 1);
    EXPECT_EQ(rIde.llAttachedDevices.front().lDevice, 1);
    const settings::StorageController &rSata = rList.back();
    EXPECT_EQ(rSata.strName, "SATA Controller");
    EXPECT_EQ(rSata.storageBus, StorageBus_SATA);
    EXPECT_EQ(rSata.controllerType, StorageControllerType_IntelAhci);
    EXPECT_EQ(rSata.ulPortCount, 4u);
    EXPECT_EQ(rSata.lIDE0MasterEmulationPort, 1);
    EXPECT_FALSE(rSata.fUseHostIOCache);
    ASSERT_EQ(rSata.llAttachedDevices.size(), 1u);
    EXPECT_EQ(rSata.llAttachedDevices.front().deviceType, DeviceType_HardDisk);
    EXPECT_EQ(rSata.llAttachedDevices.front().uuid, com::Guid(g_szDisk));
    EXPECT_EQ(rSata.llAttachedDevices.front().lPort, 3);

    // From 1.7 on the controllers inside "Hardware" and "HardDiskAttachments" are not read.
    std::string strLater = strText;
    // The 9 is the length of "1.6-linux", so the version is swapped and the rest of the text stays
    // the same. Any difference in the result comes from the version alone.
    strLater.replace(strLater.find("1.6-linux"), 9, "1.7-linux");
    const auto pLater = load(strLater);
    ASSERT_TRUE(pLater);
    // One controller is left, the one the 1.6 reading passed over. The attachments name SATA and
    // IDE buses that no longer have a controller, yet the file loads, since they are not looked
    // at.
    ASSERT_EQ(pLater->storageMachine.llStorageControllers.size(), 1u);
    EXPECT_EQ(pLater->storageMachine.llStorageControllers.front().strName, "ignored");
}

TEST(MachineLegacyStorage, DrivesUpTo18)
{
    // The DVD "AttachedDevice" of a 1.8 file is skipped; "DVDDrive" supplies the drive on the first
    // IDE controller. An "Image" without "uuid" counts as absent.
    const std::string strText = machineFile(
        "1.8-linux",
        "<DVDDrive passthrough=\"true\" tempeject=\"true\"><Image/><HostDrive src=\"/dev/sr0\"/></DVDDrive>"
        "<FloppyDrive enabled=\"true\"/>",
        "<StorageControllers><StorageController name=\"SATA\" type=\"AHCI\"/>"
        "<StorageController name=\"IDE\" type=\"PIIX4\"><AttachedDevice type=\"DVD\" port=\"0\" device=\"0\"/>"
        "</StorageController><StorageController name=\"Second\" type=\"ICH6\"/></StorageControllers>");
    const auto pFile = load(strText);
    ASSERT_TRUE(pFile);
    const auto &rList = pFile->storageMachine.llStorageControllers;
    // Three controllers come from the file and the enabled floppy drive adds the fourth.
    ASSERT_EQ(rList.size(), 4u);
    auto it = rList.begin();
    // The short names "SATA" and "IDE" are read as "SATA Controller" and "IDE Controller", while a
    // name such as "Second" is kept as it is.
    EXPECT_EQ(it->strName, "SATA Controller");
    EXPECT_TRUE(it->llAttachedDevices.empty());
    ++it;
    EXPECT_EQ(it->strName, "IDE Controller");
    // A count of one shows both halves of the rule: the "AttachedDevice" at port 0 was dropped and
    // the drive from "DVDDrive" was added. The ICH6 controller further down is IDE as well, but
    // the first one in the list gets the drive.
    ASSERT_EQ(it->llAttachedDevices.size(), 1u);
    const settings::AttachedDevice &rDvd = it->llAttachedDevices.front();
    EXPECT_EQ(rDvd.deviceType, DeviceType_DVD);
    // The old element has no position, so the reader places the drive at port 1, device 0. The
    // skipped "AttachedDevice" had port 0, which tells the two apart.
    EXPECT_EQ(rDvd.lPort, 1);
    EXPECT_EQ(rDvd.lDevice, 0);
    EXPECT_TRUE(rDvd.fPassThrough);
    EXPECT_TRUE(rDvd.fTempEject);
    // With the "Image" counted as absent the id stays empty and the "HostDrive" path below is used
    // instead.
    EXPECT_TRUE(rDvd.uuid.isEmpty());
    EXPECT_EQ(rDvd.strHostDriveSrc, "/dev/sr0");
    EXPECT_EQ((++it)->strName, "Second");
    ++it; // the floppy controller is appended at the end
    ASSERT_EQ(it->llAttachedDevices.size(), 1u);
    EXPECT_EQ(it->strName, "Floppy Controller");
    EXPECT_EQ(it->controllerType, StorageControllerType_I82078);
    EXPECT_EQ(it->ulPortCount, 1u);
    // Only the type differs from a default device, so the comparison also shows that an enabled
    // drive without a medium gets no id and no host path.
    settings::AttachedDevice EmptyFloppy;
    EmptyFloppy.deviceType = DeviceType_Floppy;
    EXPECT_EQ(it->llAttachedDevices.front(), EmptyFloppy);

    // Floppy drives that are not enabled make no controller.
    for (const char *pszFloppy : {"<FloppyDrive/>", "<FloppyDrive enabled=\"false\"><Image uuid=\"{77777777-0000-0000-0000-000000000003}\"/></FloppyDrive>"})
    {
        // A missing "enabled" counts as false, and an "Image" inside a disabled drive does not
        // bring the controller back.
        const auto pNoFloppy = load(machineFile("1.8-linux", pszFloppy, ""));
        ASSERT_TRUE(pNoFloppy);
        EXPECT_TRUE(pNoFloppy->storageMachine.llStorageControllers.empty()) << pszFloppy;
    }
    // From 1.9 on the elements are not read.
    const auto pLater = load(machineFile("1.9-linux", "<DVDDrive/><FloppyDrive enabled=\"true\"/>", ""));
    // A 1.8 file with "DVDDrive" and no IDE controller is refused, as ReadingErrors shows. That
    // this text loads at all proves the element was passed over.
    ASSERT_TRUE(pLater);
    EXPECT_TRUE(pLater->storageMachine.llStorageControllers.empty());
}

TEST(MachineLegacyStorage, ReadingErrors)
{
    const std::string strIde = "<BIOS><IDEController type=\"PIIX4\"/></BIOS>\n";
    // The attributes are passed as one string so that each case can leave out exactly what it
    // tests.
    auto attachment = [](const char *pszAttrs) {
        return std::string("\n<HardDiskAttachments><HardDiskAttachment ") + pszAttrs + "/></HardDiskAttachments>";
    };
    const struct
    {
        const char *pszVersion;
        std::string strHardware;
        std::string strAfter;
        // A part of the expected text, matched anywhere in the error. Errors tied to an element
        // include "(line n)"; the two UUID errors carry no line. The case without "bus" also lacks
        // "device" but must name "bus", which fixes the order of the checks. A SATA controller
        // with enabled="false" counts as not there.
        const char *pszMessage;
    } aCases[] = {
        {"1.6-linux", "<BIOS>\n<IDEController type=\"PIIX5\"/></BIOS>", "",
         "(line 5) -- Invalid value 'PIIX5' for IDEController/@type attribute"},
        {"1.6-linux", strIde, attachment("bus=\"IDE\" channel=\"0\" device=\"0\""),
         "(line 6) -- Required HardDiskAttachment/@hardDisk attribute is missing"},
        {"1.6-linux", strIde, attachment("hardDisk=\"nonsense\" bus=\"IDE\" channel=\"0\" device=\"0\""),
         " -- UUID \"nonsense\" has invalid format"},
        {"1.6-linux", strIde, attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" channel=\"0\""),
         "(line 6) -- Required HardDiskAttachment/@bus attribute is missing"},
        {"1.6-linux", strIde, attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" bus=\"IDE\" device=\"0\""),
         "(line 6) -- Required HardDiskAttachment/@channel attribute is missing"},
        {"1.6-linux", strIde, attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" bus=\"IDE\" channel=\"0\""),
         "(line 6) -- Required HardDiskAttachment/@device attribute is missing"},
        {"1.6-linux", "", attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" bus=\"IDE\" channel=\"0\" device=\"0\""),
         "(line 5) -- HardDiskAttachment/@bus is 'IDE' but cannot find IDE controller"},
        {"1.6-linux", strIde + "<SATAController enabled=\"false\"/>",
         attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" bus=\"SATA\" channel=\"0\" device=\"0\""),
         "(line 6) -- HardDiskAttachment/@bus is 'SATA' but cannot find SATA controller"},
        {"1.6-linux", strIde, attachment("hardDisk=\"{77777777-0000-0000-0000-000000000001}\" bus=\"SCSI\" channel=\"0\" device=\"0\""),
         "(line 6) -- HardDiskAttachment/@bus attribute has illegal value 'SCSI'"},
        {"1.8-linux", "\n<DVDDrive/>", "",
         "(line 5) -- Internal error: found DVD drive but IDE controller does not exist"},
        {"1.8-linux", "<DVDDrive><Image uuid=\"{00000000-0000-0000-0000-000000000000}\"/></DVDDrive>",
         "<StorageControllers><StorageController name=\"IDE\" type=\"PIIX3\"/></StorageControllers>",
         " -- UUID \"{00000000-0000-0000-0000-000000000000}\" has invalid format"},
    };
    for (const auto &rCase : aCases)
    {
        std::string strError;
        EXPECT_FALSE(load(machineFile(rCase.pszVersion, rCase.strHardware, rCase.strAfter), &strError))
            << rCase.pszMessage;
        // If the load succeeds against expectation, strError is still empty and this check fails
        // too.
        EXPECT_NE(strError.find(rCase.pszMessage), std::string::npos) << strError;
        if (!std::strstr(rCase.pszMessage, "(line"))
        {
            EXPECT_EQ(strError.find("(line"), std::string::npos) << strError;
        }
    }
}

TEST(MachineLegacyStorage, DriveWriterBefore19)
{
    // An 1.8 file whose drives are what the old elements hold: written back as they came.
    const std::string strText = machineFile(
        "1.8-linux",
        std::string("<DVDDrive passthrough=\"false\"><Image uuid=\"") + g_szIso
            + "\"/></DVDDrive><FloppyDrive enabled=\"true\"><HostDrive src=\"/dev/fd0\"/></FloppyDrive>",
        "<StorageControllers><StorageController name=\"IDE\" type=\"PIIX4\" PortCount=\"2\"/></StorageControllers>");
    const auto pFile = load(strText);
    ASSERT_TRUE(pFile);
    xml::Document Doc;
    xml::ElementNode *pMachine = Doc.createRootElement("Machine");
    // The record is stored under a bare "Machine" root. No version is passed; the old elements
    // appear because the record was read from a 1.8 file.
    pFile->storeMachineElement(*pMachine, 0, nullptr);
    const xml::ElementNode *pHw = pMachine->findChildElement("Hardware");
    ASSERT_NE(pHw, nullptr);
    const xml::ElementNode *pDvd = pHw->findChildElement("DVDDrive");
    const xml::ElementNode *pFloppy = pHw->findChildElement("FloppyDrive");
    ASSERT_TRUE(pDvd && pFloppy);
    // This string is shared by the checks below. The && matters: the value is compared only if the
    // attribute was found, so text left from an earlier call cannot pass.
    com::Utf8Str str;
    EXPECT_TRUE(pDvd->getAttributeValue("passthrough", str) && str == "false");
    // "tempeject" was not in the input and stays out, whereas "passthrough" is written even when
    // it is false.
    EXPECT_FALSE(pDvd->getAttributeValue("tempeject", str));
    EXPECT_TRUE(pDvd->findChildElement("Image")->getAttributeValue("uuid", str) && str == g_szIso);
    EXPECT_TRUE(pFloppy->getAttributeValue("enabled", str) && str == "true");
    EXPECT_TRUE(pFloppy->findChildElement("HostDrive")->getAttributeValue("src", str) && str == "/dev/fd0");
    // Neither drive appears in the controllers of this format; the floppy controller is left out.
    const xml::ElementNode *pCtls = pMachine->findChildElement("StorageControllers");
    xml::NodesLoop Ctls(*pCtls);
    // Each call to forAllNodes moves on to the next child and null marks the end, so the calls
    // must stay in this order. The second one, below, proves that there is just one controller.
    const xml::ElementNode *pCtl = Ctls.forAllNodes();
    ASSERT_NE(pCtl, nullptr);
    EXPECT_EQ(pCtl->findChildElement("AttachedDevice"), nullptr);
    EXPECT_EQ(Ctls.forAllNodes(), nullptr);

    // Without controllers: an empty "DVDDrive" and a disabled floppy.
    const auto pEmptyFile = load(machineFile("1.8-linux", "", ""));
    ASSERT_TRUE(pEmptyFile);
    xml::Document EmptyDoc;
    xml::ElementNode *pEmpty = EmptyDoc.createRootElement("Machine");
    pEmptyFile->storeMachineElement(*pEmpty, 0, nullptr);
    pHw = pEmpty->findChildElement("Hardware");
    // The element is there without attributes: a machine with no DVD drive still gets "DVDDrive".
    EXPECT_FALSE(pHw->findChildElement("DVDDrive")->getAttributeValue("passthrough", str));
    EXPECT_TRUE(pHw->findChildElement("FloppyDrive")->getAttributeValue("enabled", str) && str == "false");
}

TEST(MachineLegacyStorage, DriveWriterRefusesWhatTheOldElementsCannotHold)
{
    auto dev = [](DeviceType enmType, int32_t lPort) {
        settings::AttachedDevice Dev;
        Dev.deviceType = enmType;
        Dev.lPort = lPort;
        return Dev;
    };
    auto floppyController = [&](unsigned cDevices) {
        settings::StorageController Ctl;
        Ctl.strName = "Floppy Controller";
        Ctl.storageBus = StorageBus_Floppy;
        Ctl.controllerType = StorageControllerType_I82078;
        // Every floppy gets port 0, so a refusal has to come from the number of devices and not
        // from their positions.
        for (unsigned i = 0; i < cDevices; i++)
            Ctl.llAttachedDevices.push_back(dev(DeviceType_Floppy, 0));
        return Ctl;
    };
    const struct
    {
        // Changes the loaded controller list in place before it is stored. The set-ups capture the
        // helpers above, so a plain function pointer could not hold them.
        std::function<void(settings::StorageControllersList &)> fnSetUp;
        const char *pszMessage;
    } aCases[] = {
        {[&](settings::StorageControllersList &rList) {
             // The second DVD drive sits on a second IDE controller.
             rList.front().llAttachedDevices.push_back(dev(DeviceType_DVD, 1));
             // The drive is added before the controller is copied, so the copy has one too. Each
             // controller then holds a single DVD drive and only a count across the whole list
             // finds two.
             rList.push_back(rList.front());
         },
         "Internal error: cannot save more than one DVD drive with old settings format"},
        {[&](settings::StorageControllersList &rList) { rList.push_back(floppyController(2)); },
         "Internal error: floppy controller cannot have more than one device attachment"},
        {[&](settings::StorageControllersList &rList) {
             // The device counts 1, 0, 1 stay within the limit for one controller, so the check
             // for two devices on the same controller is passed. The empty controller in the
             // middle must not reset the count, and the third one brings it to two.
             rList.push_back(floppyController(1));
             rList.push_back(floppyController(0));
             rList.push_back(floppyController(1));
         },
         "Internal error: cannot save more than one floppy drive with old settings format"},
    };
    for (const auto &rCase : aCases)
    {
        // Each case loads a fresh record because the set-up alters it.
        const auto pFile = load(machineFile(
            "1.8-linux", "", "<StorageControllers><StorageController name=\"IDE\" type=\"PIIX4\"/></StorageControllers>"));
        ASSERT_TRUE(pFile);
        rCase.fnSetUp(pFile->storageMachine.llStorageControllers);
        xml::Document Doc;
        try
        {
            pFile->storeMachineElement(*Doc.createRootElement("Machine"), 0, nullptr);
            // Reached only when nothing was thrown. It marks the test as failed without leaving
            // it, so the remaining cases still run.
            ADD_FAILURE() << "no error: " << rCase.pszMessage;
        }
        catch (const settings::ConfigFileError &rErr)
        {
            EXPECT_NE(std::strstr(rErr.what(), rCase.pszMessage), nullptr) << rErr.what();
        }
    }
}

} // namespace
