// The media registry in process: opening and finding images and disks, conflicts, records
// with differencing children, the registries saved after a change, folder renames, closing a
// machine's media and new hard disks.
#include "medium-images.h"
#include "medium-task-support.h"
#include "registry-fixture.h"

#include <server/machine/machine.h>
#include <server/medium/medium.h>

#include <ddu/vd.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <fstream>
#include <rt/err.h>

namespace {

namespace fs = std::filesystem;

class MediaRegistryTest : public RegistryTest
{
protected:
    HRESULT open(const fs::path &path, DeviceType enmType, ComPtr<IMedium> &rp, AccessMode enmMode = AccessMode_ReadWrite)
    {
        return m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), enmType, enmMode, FALSE, rp.asOutParam());
    }
    HRESULT findMedium(const std::string &strKey, DeviceType enmType, ComPtr<IMedium> &rp)
    {
        return m_pRoot->FindMedium(com::Bstr(strKey.c_str()).raw(), enmType, rp.asOutParam());
    }
    static std::string idOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Id(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    static std::string locationOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Location(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    size_t count(HRESULT (IQuillstone::*pfn)(SAFEARRAY **))
    {
        com::SafeIfaceArray<IMedium> aList;
        EXPECT_EQ((m_pRoot->*pfn)(aList.outParam()), S_OK);
        return aList.size();
    }
};

TEST_F(MediaRegistryTest, ImagesOpenOnceReadOnlyAndAreFoundByTypeAndLocation)
{
    fs::path const dvd = m_home / "iso/disc.iso";
    makeIso(dvd);
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMedium> p1, p2;
    ASSERT_EQ(open(dvd, DeviceType_DVD, p1), S_OK) << lastErrorText();
    ASSERT_EQ(open(dvd, DeviceType_DVD, p2), S_OK);
    EXPECT_EQ(static_cast<IMedium *>(p1), static_cast<IMedium *>(p2));
    MediumType enmType = MediumType_Normal;
    ASSERT_EQ(p1->get_Type(&enmType), S_OK);
    EXPECT_EQ(enmType, MediumType_Readonly);
    EXPECT_EQ(count(&IQuillstone::get_DVDImages), 1u);

    for (int enmType : {0, 4})
    {
        EXPECT_EQ(open(dvd, static_cast<DeviceType>(enmType), p2), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), "Device type must be HardDisk, DVD or Floppy");
    }
    ComPtr<IMedium> pFound;
    // Relative image locations are taken from the home folder; case counts.
    EXPECT_EQ(findMedium("iso/disc.iso", DeviceType_DVD, pFound), S_OK);
    EXPECT_EQ(findMedium(idOf(p1), DeviceType_DVD, pFound), S_OK);
    EXPECT_EQ(findMedium("iso/DISC.iso", DeviceType_DVD, pFound), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find an image file with location 'iso/DISC.iso' in the media registry ('"
                                   + settingsFile() + "')");
    EXPECT_EQ(findMedium(idOf(p1), DeviceType_Floppy, pFound), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find an image file with UUID {" + idOf(p1) + "} in the media registry ('"
                                   + settingsFile() + "')");
    EXPECT_EQ(pFound, nullptr);
    EXPECT_EQ(findMedium("x", DeviceType_Network, pFound), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid device type 4");
    EXPECT_EQ(m_pRoot->OpenMedium(com::Bstr("").raw(), DeviceType_DVD, AccessMode_ReadOnly, FALSE, p2.asOutParam()),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aLocation is empty or NULL");
    EXPECT_EQ(open(m_home / "missing.img", DeviceType_Floppy, p2), QUIL_E_FILE_ERROR);
    lastErrorText();
}

TEST_F(MediaRegistryTest, HardDisksByIdAndLocationAndACopiedDiskConflicts)
{
    com::Guid const id("aaaaaaaa-0000-4000-8000-000000000001");
    fs::path const disk = m_base / "disks/a.qdi";
    makeBase(disk, id);
    fs::path const copy = m_base / "disks/copy-of-a.qdi";
    fs::copy_file(disk, copy);
    ASSERT_EQ(openRoot(), S_OK);
    ComPtr<IMedium> pDisk, p;
    ASSERT_EQ(open(disk, DeviceType_HardDisk, pDisk), S_OK) << lastErrorText();
    EXPECT_EQ(idOf(pDisk), id.toString().c_str());
    com::Bstr bstr;
    ASSERT_EQ(pDisk->get_Format(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "QDI");
    EXPECT_EQ(findMedium(disk.string(), DeviceType_HardDisk, p), S_OK);
    EXPECT_EQ(findMedium(id.toString().c_str(), DeviceType_HardDisk, p), S_OK);
    EXPECT_EQ(findMedium("../disks/a.qdi", DeviceType_HardDisk, p), QUIL_E_OBJECT_NOT_FOUND); // not made absolute
    EXPECT_EQ(lastErrorText(), "Could not find an open hard disk with location '../disks/a.qdi'");
    EXPECT_EQ(findMedium("bbbbbbbb-0000-4000-8000-000000000001", DeviceType_HardDisk, p), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find an open hard disk with UUID {bbbbbbbb-0000-4000-8000-000000000001}");

    EXPECT_EQ(open(copy, DeviceType_HardDisk, p), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Cannot register the hard disk '" + copy.string() + "' {" + id.toString().c_str()
                                   + "} because a hard disk '" + disk.string() + "' with UUID {"
                                   + id.toString().c_str() + "} already exists");
    EXPECT_EQ(count(&IQuillstone::get_HardDisks), 1u);

    com::Utf8Str strConflict;
    bool fIdentical = false;
    EXPECT_EQ(m_pRoot->checkMediaForConflicts(id, com::Utf8Str(disk.c_str()), strConflict, fIdentical), S_OK);
    EXPECT_TRUE(fIdentical);
    EXPECT_EQ(m_pRoot->checkMediaForConflicts(com::Guid(), com::Utf8Str(disk.c_str()), strConflict, fIdentical), E_FAIL);
}

TEST_F(MediaRegistryTest, RecordsWithChildrenLoadAndSaveBack)
{
    settings::MediaRegistry media;
    settings::Medium base = record(com::Guid("cccccccc-0000-4000-8000-000000000001"), (m_base / "d/base.qdi"));
    base.children.push_back(record(com::Guid("cccccccc-0000-4000-8000-000000000002"), (m_base / "d/diff1.qdi")));
    base.children.push_back(record(com::Guid("cccccccc-0000-4000-8000-000000000003"), (m_base / "d/diff2.qdi")));
    media.hardDisks.push_back(base);
    settings::Medium dvd;
    dvd.uuid = com::Guid("cccccccc-0000-4000-8000-000000000004");
    dvd.location = "disc.iso"; // relative: from the home folder
    media.dvdImages.push_back(dvd);
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    EXPECT_EQ(count(&IQuillstone::get_HardDisks), 1u); // base disks only
    ComPtr<IMedium> p;
    ASSERT_EQ(findMedium("cccccccc-0000-4000-8000-000000000003", DeviceType_HardDisk, p), S_OK);
    ComPtr<IMedium> pParent;
    ASSERT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pParent), "cccccccc-0000-4000-8000-000000000001");
    ASSERT_EQ(findMedium((m_home / "disc.iso").string(), DeviceType_DVD, p), S_OK);

    ASSERT_EQ(m_pRoot->SetExtraData(com::Bstr("k").raw(), com::Bstr("v").raw()), S_OK); // saves the registries
    com::Utf8Str const strSettings(settingsFile().c_str());
    settings::MainConfigFile saved(&strSettings);
    ASSERT_EQ(saved.mediaRegistry.hardDisks.size(), 1u);
    EXPECT_EQ(saved.mediaRegistry.hardDisks.front().children.size(), 2u);
    ASSERT_EQ(saved.mediaRegistry.dvdImages.size(), 1u);
    EXPECT_EQ(saved.mediaRegistry.dvdImages.front().location, (m_home / "disc.iso").c_str());
}

TEST_F(MediaRegistryTest, MachineMediaCloseChildrenFirstAndRenamesMoveOnlyTheirFolder)
{
    com::Guid const idMachine("dddddddd-0000-4000-8000-000000000001");
    std::string const strFile = (m_base / "vms/M/M.quil").string();
    settings::MediaRegistry own;
    // In the machine folder.
    settings::Medium base = record(com::Guid("dddddddd-0000-4000-8000-000000000002"), "base.qdi");
    base.children.push_back(record(com::Guid("dddddddd-0000-4000-8000-000000000003"), "Snapshots/diff1.qdi"));
    base.children.push_back(record(com::Guid("dddddddd-0000-4000-8000-000000000004"), "Snapshots/diff2.qdi"));
    own.hardDisks.push_back(base);
    writeMachineFile(strFile, idMachine, "M", own);
    settings::MediaRegistry global;
    global.hardDisks.push_back(record(com::Guid("dddddddd-0000-4000-8000-000000000005"), m_base / "vms/M2/other.qdi"));
    writeGlobalFile({{idMachine, strFile.c_str()}}, global);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMedium> p;
    ASSERT_EQ(findMedium((m_base / "vms/M/Snapshots/diff2.qdi").string(), DeviceType_HardDisk, p), S_OK);

    // A rename of vms/M moves the media under it only, at the next registry save.
    m_pRoot->rememberMachineRename(com::Utf8Str((m_base / "vms/M").c_str()), com::Utf8Str((m_base / "vms/N").c_str()));
    ASSERT_EQ(m_pRoot->SetExtraData(com::Bstr("k").raw(), com::Bstr("v").raw()), S_OK);
    EXPECT_EQ(findMedium((m_base / "vms/N/Snapshots/diff2.qdi").string(), DeviceType_HardDisk, p), S_OK);
    EXPECT_EQ(findMedium((m_base / "vms/N/base.qdi").string(), DeviceType_HardDisk, p), S_OK);
    EXPECT_EQ(findMedium((m_base / "vms/M2/other.qdi").string(), DeviceType_HardDisk, p), S_OK);
    EXPECT_EQ(findMedium((m_base / "vms/M/base.qdi").string(), DeviceType_HardDisk, p), QUIL_E_OBJECT_NOT_FOUND);
    lastErrorText();

    // A base cannot close before its children: all three go only in the right order.
    EXPECT_EQ(m_pRoot->unregisterMachineMedia(idMachine), S_OK);
    for (const char *pszId : {"dddddddd-0000-4000-8000-000000000002", "dddddddd-0000-4000-8000-000000000003",
                              "dddddddd-0000-4000-8000-000000000004"})
        EXPECT_EQ(m_pRoot->findHardDiskById(com::Guid(pszId), false, nullptr), QUIL_E_OBJECT_NOT_FOUND) << pszId;
    EXPECT_EQ(count(&IQuillstone::get_HardDisks), 1u);
}

TEST_F(MediaRegistryTest, UnregisteredMachineLeavesItsDisksWithoutTheRegistry)
{
    com::Guid const idMachine("ffffffff-0000-4000-8000-000000000001");
    com::Guid const idDisk("ffffffff-0000-4000-8000-000000000002");
    std::string const strFile = (m_base / "vms/U/U.quil").string();
    settings::MediaRegistry own;
    own.hardDisks.push_back(record(com::Guid("ffffffff-0000-4000-8000-000000000002"), "u.qdi"));
    writeMachineFile(strFile, idMachine, "U", own);
    writeGlobalFile({{idMachine, strFile.c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Machine> pMachine;
    ASSERT_EQ(m_pRoot->findMachine(idMachine, false, false, &pMachine), S_OK);
    ComObjPtr<Medium> pDisk;
    ASSERT_EQ(m_pRoot->findHardDiskById(idDisk, false, &pDisk), S_OK);
    EXPECT_TRUE(pDisk->isInRegistry(idMachine));

    EXPECT_EQ(m_pRoot->unregisterMachine(pMachine, idMachine), S_OK);
    EXPECT_EQ(m_pRoot->findMachine(idMachine, true, false, nullptr), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_FALSE(pDisk->isInRegistry(idMachine));
    EXPECT_EQ(m_pRoot->findHardDiskById(idDisk, false, nullptr), S_OK); // used by no one: it stays open
    com::Utf8Str const strSettings(settingsFile().c_str());
    EXPECT_TRUE(settings::MainConfigFile(&strSettings).machineEntries.empty());
    pMachine->uninit();
}

TEST_F(MediaRegistryTest, SaveRegistriesStopsAtAnUnknownMachine)
{
    com::Guid const idKnown("eeeeeeee-0000-4000-8000-000000000001");
    std::string const strFile = (m_base / "vms/K/K.quil").string();
    writeMachineFile(strFile, idKnown, "K");
    writeGlobalFile({{idKnown, strFile.c_str()}});
    ASSERT_EQ(openRoot(), S_OK);
    fs::remove(strFile);
    fs::remove(settingsFile());
    Quillstone::GuidList llIds{m_pRoot->getGlobalRegistryId(), com::Guid("eeeeeeee-0000-4000-8000-000000000002"),
                               idKnown};
    EXPECT_EQ(m_pRoot->saveRegistries(llIds), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_FALSE(fs::exists(strFile));
    EXPECT_FALSE(fs::exists(settingsFile()));
    EXPECT_EQ(m_pRoot->saveRegistries({idKnown, m_pRoot->getGlobalRegistryId()}), S_OK);
    EXPECT_TRUE(fs::exists(strFile));
    EXPECT_TRUE(fs::exists(settingsFile()));
}

TEST_F(MediaRegistryTest, CreateHardDiskMakesNoFileAndTakesTheDefaultFormat)
{
    ASSERT_EQ(openRoot(), S_OK);
    fs::path const disk = m_base / "new/disk.qdi";
    ComPtr<IMedium> p;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("").raw(), com::Bstr(disk.c_str()).raw(), p.asOutParam()), S_OK)
        << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(p->get_Format(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "QDI");
    MediumState enmState = MediumState_Created;
    ASSERT_EQ(p->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MediumState_NotCreated);
    EXPECT_EQ(locationOf(p), disk.string());
    EXPECT_FALSE(fs::exists(disk));
    EXPECT_EQ(count(&IQuillstone::get_HardDisks), 0u);
    EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr("NoSuch").raw(), com::Bstr(disk.c_str()).raw(), p.asOutParam()),
              E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid medium storage format 'NoSuch'");
    EXPECT_EQ(m_pRoot->CreateHardDisk(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(lastErrorText().rfind("Output argument aHardDisk points to invalid memory location", 0), 0u);
}

} // namespace
