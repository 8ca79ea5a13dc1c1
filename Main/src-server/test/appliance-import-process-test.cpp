// Importing appliances through the server program: appliances built here from hand-written
// descriptors, stream-optimized disks made by qemu-img from raw files of known content, packed
// with GNU tar; read, interpreted and imported as plain files and as OVA archives, with and
// without manifests; hostile packages that must leave nothing behind; and the tables of the
// interpretation's limits and of the import's options and edge cases.
#include "address-sanitizer.h"
#include "appliance-process-support.h"
#include "fake-session.h"

#include <ddu/vd.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <rt/err.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace applianceimportprocesstest {

namespace fs = std::filesystem;
using namespace applianceprocess;

// Identifier of the stream-optimized disk format, which DiskSpec writes unless a case names
// another. The expected row of the first test repeats it, and the interpretation's table shows
// that another identifier is refused as an unsupported format, so a change here reaches both the
// descriptors and the comparisons.
constexpr char kszStreamVmdk[] = "http://www.vmware.com/interfaces/specifications/vmdk.html#streamOptimized";

// ---- Descriptors ----------------------------------------------------------------------------

/** One Item with its rasd children in the order given. */
std::string item(std::initializer_list<std::pair<const char *, std::string>> children, const char *pszAttrs = "")
{
    // The attributes follow the element's name without a separator, so a non-empty value has to
    // begin with a blank. Neither names nor values are escaped: whatever a caller passes must
    // already be valid XML text.
    std::string str = std::string("<Item") + pszAttrs + ">";
    for (const auto &[pszName, strValue] : children)
        str += std::string("<rasd:") + pszName + ">" + strValue + "</rasd:" + pszName + ">";
    return str + "</Item>\n";
}
// The count is text, so that a case can ask for more processors than the product supports: "64" is
// written as it stands, and the interpretation's table expects it to come back as 32 with a
// warning. The instance ID must be unique within the system, since disks and drives find their
// controller by such an ID.
std::string cpus(int iId, const std::string &strCount)
{
    return item({{"Caption", strCount + " virtual CPU"}, {"InstanceID", std::to_string(iId)}, {"ResourceType", "3"},
                 {"VirtualQuantity", strCount}});
}
// The quantity is counted in the unit that the item names, so "512" means 512 * 1048576 bytes.
// That is why the first test expects 536870912 as the appliance's value and 512 as the value for
// the machine.
std::string memoryMB(int iId, const std::string &strMB)
{
    return item({{"AllocationUnits", "MegaBytes"}, {"InstanceID", std::to_string(iId)}, {"ResourceType", "4"},
                 {"VirtualQuantity", strMB}});
}
// The address is the controller's own number, 0 for the first and 1 for the second, and not the
// place of a disk on it. The instance ID is what disk() and cdrom() take as iParent.
std::string ide(int iId, int iAddress, const char *pszType = "PIIX4")
{
    return item({{"Address", std::to_string(iAddress)}, {"InstanceID", std::to_string(iId)},
                 {"ResourceSubType", pszType}, {"ResourceType", "5"}});
}
// No address is given for this controller. The place of a disk on it comes from the disk's
// AddressOnParent alone: disk(8, 4, 1, ...) in packSystem() ends up at port 1, shown as "SATA
// Controller 1/0".
std::string sata(int iId)
{
    return item({{"Caption", "sataController0"}, {"InstanceID", std::to_string(iId)}, {"ResourceSubType", "AHCI"},
                 {"ResourceType", "20"}});
}
// The type text decides which kind of controller entry the interpretation makes: "lsilogicsas"
// gives a SAS entry, while "LsiLogic" gives one that the case with folders in its href uses for
// its disk.
std::string scsi(int iId, const char *pszType)
{
    return item({{"InstanceID", std::to_string(iId)}, {"ResourceSubType", pszType}, {"ResourceType", "6"}});
}
// The network's name decides the attachment that the interpretation proposes. In the tests "NAT"
// gives type=NAT, "HostOnly" gives type=HostOnly and "VM Network" gives type=Bridged. The adapter
// type is read together with the system's type, see system().
std::string nic(int iId, const char *pszType, const char *pszNetwork)
{
    return item({{"Connection", pszNetwork}, {"InstanceID", std::to_string(iId)}, {"ResourceSubType", pszType},
                 {"ResourceType", "10"}});
}
// Two references must resolve: strDiskId has to be the ID of a DiskSpec given to envelope(), and
// iParent the instance ID of a controller item of the same system. A parent whose controller was
// dropped, such as a third IDE controller, makes the interpretation fail.
std::string disk(int iId, int iParent, int iAddress, const std::string &strDiskId)
{
    return item({{"AddressOnParent", std::to_string(iAddress)}, {"HostResource", "ovf:/disk/" + strDiskId},
                 {"InstanceID", std::to_string(iId)}, {"Parent", std::to_string(iParent)}, {"ResourceType", "17"}});
}
// The address is fixed at 0, the same as that of the first disk in packSystem(). The import still
// finds a free place for the drive: with the disk at 0/0 of the IDE controller, the drive is
// expected at 1/0.
std::string cdrom(int iId, int iParent)
{
    return item({{"AddressOnParent", "0"}, {"InstanceID", std::to_string(iId)}, {"Parent", std::to_string(iParent)},
                 {"ResourceType", "15"}});
}
// A system with this item asks for a USB controller.
// AStandardDescriptorWithoutProductElementsImports leaves it out because it runs against a host
// without the USB proxy service.
std::string usb(int iId)
{
    return item({{"InstanceID", std::to_string(iId)}, {"ResourceType", "23"}});
}

/** A VirtualSystem in the OVF 1.0 form; the guest is CIM 96 (Debian 64-bit). */
std::string system(const std::string &strId, const std::string &strItems, const std::string &strType = "quillstone-2.2",
                   const std::string &strExtra = "")
{
    // The identifier is written twice, as the element's ID and as the hardware section's system
    // identifier; an empty one makes the nameless system of the limits' table. strType matters for
    // adapters: "E1000" under "vmx-07" is expected as type 5, under the product's own type as 3.
    // strExtra follows the hardware section, where productAppliance() places its machine element.
    return "<VirtualSystem ovf:id=\"" + strId + "\">\n<Info>A virtual machine</Info>\n"
           "<OperatingSystemSection ovf:id=\"96\"><Info>The kind of installed guest operating system</Info>"
           "<Description>Debian_64</Description></OperatingSystemSection>\n"
           "<VirtualHardwareSection><Info>Virtual hardware requirements for a virtual machine</Info>\n"
           "<System><vssd:ElementName>Virtual Hardware Family</vssd:ElementName><vssd:InstanceID>0</vssd:InstanceID>"
           "<vssd:VirtualSystemIdentifier>" + strId + "</vssd:VirtualSystemIdentifier>"
           "<vssd:VirtualSystemType>" + strType + "</vssd:VirtualSystemType></System>\n"
           + strItems + "</VirtualHardwareSection>\n" + strExtra + "</VirtualSystem>\n";
}

// One Disk element and, when it has an href, the File element it refers to. The values are claims
// of the descriptor and need not agree with a real file; several tests depend on such a
// difference, for example an href without a file or a capacity other than that in the image's
// header.
struct DiskSpec
{
    std::string strId;
    std::string strHref;     ///< empty: a disk without a file
    // In bytes, since envelope() writes the number without a unit. For a disk without a file this
    // is the size of the empty image that the import creates.
    uint64_t cbCapacity;
    std::string strFormat = kszStreamVmdk;
    std::string strUuid = {}; ///< quil:uuid, when the product's element refers to it
};

// Builds the whole descriptor text. The systems arrive as finished text, one or several in a row,
// so a disk's ID has to be unique across them: there is one disk section for the whole appliance.
std::string envelope(const std::vector<DiskSpec> &disks, const std::string &strSystems)
{
    std::string strRefs, strDisks;
    // Counts the files and not the disks. With two disks without a file followed by one with a
    // file, the third disk refers to "file1".
    int iFile = 0;
    for (const DiskSpec &rDisk : disks)
    {
        std::string strFileRef;
        // A disk without an href gets neither a File element nor a fileRef attribute. The missing
        // reference is what tells the import to create an empty image in place of copying one; an
        // empty href would be something else.
        if (!rDisk.strHref.empty())
        {
            std::string const strFileId = "file" + std::to_string(++iFile);
            strRefs += "<File ovf:href=\"" + rDisk.strHref + "\" ovf:id=\"" + strFileId + "\"/>\n";
            strFileRef = " ovf:fileRef=\"" + strFileId + "\"";
        }
        strDisks += "<Disk ovf:capacity=\"" + std::to_string(rDisk.cbCapacity) + "\" ovf:diskId=\"" + rDisk.strId + "\""
                    + strFileRef + " ovf:format=\"" + rDisk.strFormat + "\""
                    + (rDisk.strUuid.empty() ? "" : " quil:uuid=\"" + rDisk.strUuid + "\"") + "/>\n";
    }
    // The prefixes declared here are the ones that item(), system() and productAppliance() use, so
    // a new prefix in those needs a declaration here. The network section names "NAT" alone, even
    // for systems whose adapters name other networks.
    return "<?xml version=\"1.0\"?>\n"
           "<Envelope ovf:version=\"1.0\" xml:lang=\"en-US\" xmlns=\"http://schemas.dmtf.org/ovf/envelope/1\""
           " xmlns:ovf=\"http://schemas.dmtf.org/ovf/envelope/1\""
           " xmlns:rasd=\"http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData\""
           " xmlns:vssd=\"http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_VirtualSystemSettingData\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:quil=\"http://www.quillstone.org/ovf/machine\">\n"
           "<References>\n" + strRefs + "</References>\n"
           "<DiskSection><Info>List of the virtual disks used in the package</Info>\n" + strDisks + "</DiskSection>\n"
           "<NetworkSection><Info>Logical networks used in the package</Info>"
           "<Network ovf:name=\"NAT\"><Description>Logical network used by this appliance.</Description></Network>"
           "</NetworkSection>\n"
           + strSystems + "</Envelope>\n";
}

/** The appliance of the strong imports: two disks, one on IDE and one on SATA, a DVD drive, NAT. */
std::string packSystem(const std::string &strId = "Pack")
{
    // The instance IDs tie the items together: disk 7 and drive 6 hang on the IDE controller 3,
    // disk 8 on the SATA controller 4 at port 1. The entries and attachments that the first test
    // expects follow from these numbers and from this order.
    return system(strId, cpus(1, "2") + memoryMB(2, "512") + ide(3, 0) + sata(4) + nic(5, "E1000", "NAT") + cdrom(6, 3)
                             + disk(7, 3, 0, "vmdisk1") + disk(8, 4, 1, "vmdisk2") + usb(9));
}

/** The disks of the strong imports: disk1.vmdk of 8 MiB and disk2.vmdk of 4 MiB. */
std::vector<DiskSpec> packDisks()
{
    // The capacities must equal the raw sizes that makePackDisks() writes. They show up again as
    // 8388608 in the disk row and as the weights 8 and 4 of the import's steps; makePackArchive()
    // adjusts the first one when it makes a larger disk.
    return {{"vmdisk1", "disk1.vmdk", 8 << 20}, {"vmdisk2", "disk2.vmdk", 4 << 20}};
}

/**
 * The appliance of the product's machine element: both hard disk attachments name the first
 * image, as some writers did; slot 0 is NAT with its address, slot 1 bridged with its own.
 */
std::string productAppliance()
{
    // The same UUIDs appear on the Disk elements and in the machine's images, which is how the two
    // sections refer to each other. They differ in their last digit alone, so take care when
    // editing one of them.
    char const szUuid1[] = "aaaaaaaa-0000-4000-8000-000000000001", szUuid2[] = "aaaaaaaa-0000-4000-8000-000000000002";
    std::vector<DiskSpec> disks = packDisks();
    disks[0].strUuid = szUuid1;
    disks[1].strUuid = szUuid2;
    // The machine element and the hardware items describe the same machine twice and have to
    // agree: one processor, 256 MB, one SATA controller with two ports. The adapters stand in the
    // machine element alone, with MAC addresses that TheProductsMachineElement looks for after the
    // import.
    std::string const strMachine =
        std::string("<quil:Machine uuid=\"{bbbbbbbb-0000-4000-8000-000000000001}\" name=\"Prod\" OSType=\"Debian_64\">"
                    "<Hardware version=\"2\"><CPU count=\"1\"/><Memory RAMSize=\"256\"/>"
                    "<Network><Adapter slot=\"0\" enabled=\"true\" MACAddress=\"080027AA0001\" type=\"82540EM\"><NAT/></Adapter>"
                    "<Adapter slot=\"1\" enabled=\"true\" MACAddress=\"080027AA0002\" type=\"82540EM\"><BridgedInterface name=\"eth0\"/></Adapter>"
                    "</Network></Hardware>"
                    "<StorageControllers><StorageController name=\"SATA Controller\" type=\"AHCI\" PortCount=\"2\">"
                    "<AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\"><Image uuid=\"{")
        + szUuid1 + "}\"/></AttachedDevice>"
        "<AttachedDevice type=\"HardDisk\" port=\"1\" device=\"0\"><Image uuid=\"{" + szUuid1 + "}\"/></AttachedDevice>"
        "</StorageController></StorageControllers></quil:Machine>\n";
    // In contrast to the machine element, the items name both disks, vmdisk1 at port 0 and vmdisk2
    // at port 1. After the import the second port is expected to hold the content of disk2, so
    // these references decide which source is copied.
    std::string const strItems = cpus(1, "1") + memoryMB(2, "256") + sata(3) + disk(4, 3, 0, "vmdisk1") + disk(5, 3, 1, "vmdisk2");
    return envelope(disks, system("Prod", strItems, "quillstone-2.2", strMachine));
}

// ---- Entries --------------------------------------------------------------------------------

// ---- The fixture ----------------------------------------------------------------------------

class ApplianceImportProcessTest : public ApplianceProcessTest
{
protected:
    // Packages are built in a folder of their own, apart from the machines folder, because the
    // tests list the machines folder exactly and a source file there would count as a leftover.
    // The base goes first, since the rest uses its members.
    void SetUp() override
    {
        ApplianceProcessTest::SetUp();
        m_src = m_folder.path() / "src";
        fs::create_directories(m_src);
    }
    /** Lets the server end and connects to a new one whose host has no USB proxy service. */
    void reconnectWithoutUsbProxy()
    {
        // The reference is dropped before the wait, as a server with a client would not be
        // expected to end. Just m_pRoot is released here, so call this before the test creates an
        // appliance. The variable has to be gone before connect() so that the new server starts
        // without it.
        m_pRoot.setNull();
        ASSERT_TRUE(waitForServerEnd(m_home));
        unsetenv("QUIL_TEST_USB_PROXY");
        connect();
    }

    /** A raw file of pseudo-random bytes and its stream-optimized VMDK beside it (name.vmdk). */
    void makeDisk(const std::string &strName, size_t cb, uint32_t uSeed)
    {
        // A linear congruential generator with wrapping 32-bit arithmetic: the same seed gives the
        // same bytes on every run, and different seeds let a comparison notice swapped disks. The
        // top byte of the state is taken because the low bits of such a generator repeat after
        // short periods. The bytes hardly compress, so the VMDK stays about as large as the raw
        // file.
        std::vector<char> ab(cb);
        uint32_t u = uSeed;
        for (char &ch : ab)
        {
            u = u * 1103515245u + 12345u;
            ch = static_cast<char>(u >> 24);
        }
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before qemu-img opens it. The raw file stays beside the VMDK because
        // imageEquals() compares the imported image with it later.
        std::ofstream(m_src / (strName + ".raw"), std::ios::binary).write(ab.data(), std::streamsize(ab.size()));
        // A failed assertion leaves just this helper, not the test that called it; the test goes
        // on and fails at its next step that needs the disk.
        ASSERT_EQ(shell("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + shellQuoted(m_src / (strName + ".raw"))
                        + " " + shellQuoted(m_src / (strName + ".vmdk")))
                      .rcExit,
                  0);
    }
    /** The two disks of the strong imports (8 and 4 MiB). */
    void makePackDisks()
    {
        // The seeds differ so that an import that copied one source into both images would be
        // noticed by the content and not just by the size.
        makeDisk("disk1", 8 << 20, 1);
        makeDisk("disk2", 4 << 20, 2);
    }
    /** "SHA1 (name)= digest" lines for the files of the source folder, in order. */
    std::string manifestOf(std::initializer_list<std::string> names)
    {
        // The digests are taken from the files in m_src, even when the manifest is meant for a
        // copy in another folder. That works as long as the copy is equal, and it means that the
        // named files must exist there before this is called.
        std::string str;
        for (const std::string &strName : names)
            str += "SHA1 (" + strName + ")= " + sha1Of(m_src / strName) + "\n";
        return str;
    }
    /** Packs the members of the folder, in this order, into the archive (ustar, names as given). */
    static void pack(const fs::path &dir, const fs::path &archive, std::initializer_list<std::string> members)
    {
        // Changing into the folder keeps the member names as given, without the folder's path. The
        // -P switch matters for "../disk2.vmdk": GNU tar would otherwise strip the leading "../"
        // and the archive would hold a harmless name. Members are listed one by one, so the
        // archive may lie in the folder being packed.
        std::string strCommand = "cd " + shellQuoted(dir) + " && tar --format=ustar -P -cf " + shellQuoted(archive);
        for (const std::string &strMember : members)
            strCommand += " " + shellQuoted(strMember);
        ASSERT_EQ(shell(strCommand).rcExit, 0);
    }
    /** A folder of the source folder holding copies of the files named. */
    fs::path folderWith(const std::string &strName, std::initializer_list<std::string> files)
    {
        // An empty list gives an empty folder, which the caller then fills. Copying onto an
        // existing file throws, so a test must use a new folder name for each call.
        fs::path const dir = m_src / strName;
        fs::create_directories(dir);
        for (const std::string &strFile : files)
            fs::copy_file(m_src / strFile, dir / strFile);
        return dir;
    }

    /** A new appliance that read the path: the read's result and text. */
    std::pair<HRESULT, std::string> read(const fs::path &path)
    {
        // Each call works on a new appliance object, so options, descriptions and warnings of an
        // earlier case cannot carry over. A test that wants to keep the earlier appliance must
        // copy m_pAppliance first, as the concurrent imports do.
        m_pAppliance.setNull();
        EXPECT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = m_pAppliance->Read(com::Bstr(path.c_str()).raw(), pProgress.asOutParam());
        // A read can fail in two places: at the call itself, with the text in the error
        // information, or later in its task, with the text in the progress. Both are brought into
        // one pair, so that callers need not know which it was.
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        return finish(pProgress);
    }
    /** Reads and interprets; the interpretation's result and text. */
    std::pair<HRESULT, std::string> interpret(const fs::path &path)
    {
        // The read has to succeed for the interpretation's result to mean anything, but a function
        // that returns a value cannot use ASSERT, so a failed read is recorded and the
        // interpretation is still tried. The text is fetched at once after a failure, before
        // another call could replace it.
        auto const outcome = read(path);
        EXPECT_EQ(outcome.first, S_OK) << outcome.second;
        HRESULT const hrc = m_pAppliance->Interpret();
        return {hrc, FAILED(hrc) ? lastErrorText() : std::string()};
    }
    std::vector<std::string> warnings()
    {
        com::SafeArray<BSTR> texts;
        EXPECT_EQ(m_pAppliance->GetWarnings(texts.outParam()), S_OK);
        std::vector<std::string> list;
        for (size_t i = 0; i < texts.size(); i++)
            list.push_back(str(com::Bstr(texts[i])));
        return list;
    }
    /** Starts the import with the options; its result and text. */
    std::pair<HRESULT, std::string> import(std::vector<ImportOptions> options = {})
    {
        // An empty vector becomes an empty array, which is not the same as the null that some
        // tests pass directly: null leaves the options stored by an earlier call in force, as
        // ImportOptionsAndEdgeCases shows.
        com::SafeArray<ImportOptions> aOptions(options.size());
        std::copy(options.begin(), options.end(), aOptions.raw());
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = m_pAppliance->ImportMachines(aOptions.array(), pProgress.asOutParam());
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        // Set just when a task was started; after a refused call the member still holds the
        // progress of the import before it.
        m_pImport = pProgress;
        return finish(pProgress);
    }
    /** The one machine the import registered. */
    ComPtr<IMachine> importedMachine()
    {
        // The IDs come from the appliance and not from the server's list, so machines of earlier
        // cases in the same test do not disturb the count. Any count other than one is recorded as
        // a failure and gives a null pointer, which callers have to check before use.
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(m_pAppliance->get_Machines(ids.outParam()), S_OK);
        EXPECT_EQ(ids.size(), 1u);
        ComPtr<IMachine> pMachine;
        if (ids.size() == 1)
        {
            EXPECT_EQ(m_pRoot->FindMachine(ids[0], pMachine.asOutParam()), S_OK) << lastErrorText();
        }
        return pMachine;
    }
    /** After a failed import: no machine, no hard disk and nothing in the machines folder. */
    void expectNothingLeft(const std::string &strCase)
    {
        // Usable just while the test has no machine or hard disk of its own registered, since the
        // counts are taken over the whole server. Tests that keep something registered check the
        // counts and the folder's content themselves.
        com::SafeIfaceArray<IMachine> aMachines;
        EXPECT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
        EXPECT_EQ(aMachines.size(), 0u) << strCase;
        com::SafeIfaceArray<IMedium> aDisks;
        EXPECT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
        EXPECT_EQ(aDisks.size(), 0u) << strCase;
        // A machines folder that was never made counts as clean as well. If the folder cannot be
        // listed, is_empty() reports false through the error code and the check fails.
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(m_vms) || fs::is_empty(m_vms, ec)) << strCase;
    }

    // The progress is released before the base ends its part. Left to the member's destructor, the
    // reference would last until after the base's TearDown().
    void TearDown() override
    {
        m_pImport.setNull();
        ApplianceProcessTest::TearDown();
    }

    fs::path m_src;
    ComPtr<IProgress> m_pImport;
};

// ---- Strong imports, one per package form ---------------------------------------------------

TEST_F(ApplianceImportProcessTest, AnOvaWithItsManifestImportsAMachineWithEqualDisks)
{
    // The order of these steps matters: the manifest holds the digests of the descriptor and of
    // the disks, so it is written after them, and the archive is packed last. Here the manifest
    // lies before the disks in the archive; EveryPackageFormImports puts it behind them.
    makePackDisks();
    writeText(m_src / "Pack.ovf", envelope(packDisks(), packSystem()));
    writeText(m_src / "Pack.mf", manifestOf({"Pack.ovf", "disk1.vmdk", "disk2.vmdk"}));
    pack(m_src, m_src / "Pack.ova", {"Pack.ovf", "Pack.mf", "disk1.vmdk", "disk2.vmdk"});

    auto const [hrcRead, strRead] = read(m_src / "Pack.ova");
    ASSERT_EQ(hrcRead, S_OK) << strRead;
    com::SafeArray<BSTR> disks;
    ASSERT_EQ(m_pAppliance->get_Disks(disks.outParam()), S_OK);
    ASSERT_EQ(disks.size(), 2u);
    // The row's fields are separated by tabs. The capacity is the descriptor's number, 8 << 20 =
    // 8388608, followed further on by the format identifier and the href.
    EXPECT_EQ(str(com::Bstr(disks[0])), std::string("vmdisk1\t8388608\t-1\t") + kszStreamVmdk + "\tdisk1.vmdk\t-1\t-1\t");

    ASSERT_EQ(m_pAppliance->Interpret(), S_OK) << lastErrorText();
    auto const descs = descriptions();
    ASSERT_EQ(descs.size(), 1u);
    std::string const strFolder = (m_vms / "Pack").string();
    // An entry reads type, reference, the appliance's value, the value for the machine, extra
    // configuration. The controller in a disk's extra is the zero-based position of the
    // controller's entry in this list and not its instance ID: "14|3|PIIX4" stands at position 7
    // and "15|4|AHCI" at position 8, hence controller=7 and controller=8. An entry added before
    // the controllers therefore shifts these numbers.
    std::vector<std::string> const expected = {
        "2||96|Debian_64|",
        "3||Pack|Pack|",
        "12||2|2|",
        "13||536870912|512|",
        "22||||",
        "21||NAT|3|type=NAT",
        "20||||",
        "14|3|PIIX4|PIIX4|",
        "15|4|AHCI|AHCI|",
        "18|vmdisk1|disk1.vmdk|" + strFolder + "/disk1.vmdk|controller=7;channel=0",
        "18|vmdisk2|disk2.vmdk|" + strFolder + "/disk2.vmdk|controller=8;channel=1",
    };
    EXPECT_EQ(entriesOf(descs[0]), expected);
    EXPECT_TRUE(warnings().empty());

    // The import, watched while it runs: each disk's step shows with the weight planned for it.
    ComPtr<IProgress> pProgress;
    // Called directly and not through import(), which would wait for the end before returning and
    // leave nothing to watch.
    ASSERT_EQ(m_pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
    ULONG cOperations = 0;
    ASSERT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    // One step for the appliance as a whole and one for each of the two disks.
    EXPECT_EQ(cOperations, 3u);
    // Watching comes before finish(), because the steps can be seen just while the task runs. The
    // expected weights are the disks' sizes in MiB, 8 and 4; the first text ends after "#", so its
    // weight is left open.
    std::vector<StepLook> const looks = watchSteps(pProgress);
    EXPECT_EQ(finish(pProgress), std::make_pair(S_OK, std::string())) << readFile(m_home / "QuilSVC.log");
    expectStepsAsPlanned(looks, {"Importing appliance '" + (m_src / "Pack.ova").string() + "' #",
                                 "Importing virtual disk image 'disk1.vmdk' #8",
                                 "Importing virtual disk image 'disk2.vmdk' #4"});

    ComPtr<IMachine> pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), 1u);
    ULONG u = 0;
    EXPECT_EQ(pMachine->get_CPUCount(&u), S_OK);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(pMachine->get_MemorySize(&u), S_OK);
    EXPECT_EQ(u, 512u);
    ComPtr<INetworkAdapter> pNic;
    ASSERT_EQ(pMachine->GetNetworkAdapter(0, pNic.asOutParam()), S_OK);
    BOOL fEnabled = FALSE;
    NetworkAdapterType enmNicType = NetworkAdapterType_Null;
    NetworkAttachmentType enmAttachment = NetworkAttachmentType_Null;
    pNic->get_Enabled(&fEnabled);
    pNic->get_AdapterType(&enmNicType);
    pNic->get_AttachmentType(&enmAttachment);
    EXPECT_TRUE(fEnabled);
    EXPECT_EQ(enmNicType, NetworkAdapterType_I82540EM);
    EXPECT_EQ(enmAttachment, NetworkAttachmentType_NAT);
    ComPtr<IUSBController> pUsb;
    ASSERT_EQ(pMachine->get_USBController(pUsb.asOutParam()), S_OK);
    pUsb->get_Enabled(&fEnabled);
    EXPECT_TRUE(fEnabled);
    com::SafeIfaceArray<IStorageController> aControllers;
    ASSERT_EQ(pMachine->get_StorageControllers(aControllers.outParam()), S_OK);
    // A set of name and numeric type, so that the order in which the server lists the controllers
    // does not matter.
    std::set<std::string> controllers;
    for (size_t i = 0; i < aControllers.size(); i++)
    {
        com::Bstr bstrName;
        StorageControllerType enmType = StorageControllerType_Null;
        aControllers[i]->get_Name(bstrName.asOutParam());
        aControllers[i]->get_ControllerType(&enmType);
        controllers.insert(str(bstrName) + " " + std::to_string(int(enmType)));
    }
    EXPECT_EQ(controllers, (std::set<std::string>{"IDE Controller 5", "SATA Controller 3"}));
    // Each line holds the controller's name, port and device, the device type and, for a disk, the
    // path of its image. The drive has no medium and so no path. The disks' places come from their
    // AddressOnParent, 0 on IDE and 1 on SATA.
    EXPECT_EQ(attachmentsOf(pMachine),
              (std::vector<std::string>{"IDE Controller 0/0 3 " + strFolder + "/disk1.vmdk", "IDE Controller 1/0 2",
                                        "SATA Controller 1/0 3 " + strFolder + "/disk2.vmdk"}));
    // The images in the machine's folder are compared with the raw files the sources were made
    // from, so a copy that ended early or mixed up the disks fails even though the attachments
    // look right.
    EXPECT_TRUE(imageEquals(m_vms / "Pack" / "disk1.vmdk", m_src / "disk1.raw"));
    EXPECT_TRUE(imageEquals(m_vms / "Pack" / "disk2.vmdk", m_src / "disk2.raw"));
}

TEST_F(ApplianceImportProcessTest, EveryPackageFormImports)
{
    // Four packages are made from one descriptor and the same two disks, so a difference in the
    // outcome can come just from the form of the package.
    makePackDisks();
    writeText(m_src / "Pack.ovf", envelope(packDisks(), packSystem()));
    writeText(m_src / "Pack.mf", manifestOf({"Pack.ovf", "disk1.vmdk", "disk2.vmdk"}));
    // An archive's descriptor and manifest are the members of the archive's own base name.
    fs::path const last = folderWith("last", {"disk1.vmdk", "disk2.vmdk"});
    fs::copy_file(m_src / "Pack.ovf", last / "Last.ovf");
    // In "SHA1 (Pack.ovf)= ..." the name begins at offset 6 and is 8 characters long, so
    // replace(6, 8, ...) renames the first line's file. The digest stays right because Last.ovf is
    // a byte-for-byte copy of Pack.ovf.
    writeText(last / "Last.mf", manifestOf({"Pack.ovf", "disk1.vmdk", "disk2.vmdk"}).replace(6, 8, "Last.ovf"));
    pack(last, m_src / "Last.ova", {"Last.ovf", "disk1.vmdk", "disk2.vmdk", "Last.mf"});
    fs::path const bare = folderWith("bare", {"disk1.vmdk", "disk2.vmdk"});
    fs::copy_file(m_src / "Pack.ovf", bare / "Bare.ovf");
    pack(bare, m_src / "Bare.ova", {"Bare.ovf", "disk1.vmdk", "disk2.vmdk"});
    // The copy is needed for the case without a manifest: beside the descriptor in m_src lies
    // Pack.mf, which an import from there would use.
    fs::path const plain = folderWith("plain", {"Pack.ovf", "disk1.vmdk", "disk2.vmdk"});

    struct
    {
        fs::path path;
        const char *pszCase;
    } const aCases[] = {
        {m_src / "Pack.ovf", "plain files with a manifest"},
        {plain / "Pack.ovf", "plain files without a manifest"},
        {m_src / "Last.ova", "an archive with the manifest last"},
        {m_src / "Bare.ova", "an archive without a manifest"},
    };
    // The machines stay registered from case to case, so the interpretation has to find a free
    // name each time. The names come from the system's identifier "Pack" and not from the file,
    // which is why Last.ova and Bare.ova also give a "Pack_" with a number.
    std::set<std::string> names;
    for (const auto &rCase : aCases)
    {
        auto const [hrcInterpret, strInterpret] = interpret(rCase.path);
        ASSERT_EQ(hrcInterpret, S_OK) << rCase.pszCase << ": " << strInterpret;
        auto const [hrc, strText] = import();
        ASSERT_EQ(hrc, S_OK) << rCase.pszCase << ": " << strText;
        ComPtr<IMachine> pMachine = importedMachine();
        ASSERT_TRUE(pMachine) << rCase.pszCase;
        com::Bstr bstrName;
        pMachine->get_Name(bstrName.asOutParam());
        names.insert(str(bstrName));
        // Each import gets a name of its own, and its images lie in its folder.
        EXPECT_TRUE(imageEquals(m_vms / str(bstrName) / "disk2.vmdk", m_src / "disk2.raw")) << rCase.pszCase;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Pack", "Pack_1", "Pack_2", "Pack_3"}));
}

TEST_F(ApplianceImportProcessTest, AStandardDescriptorWithoutProductElementsImports)
{
    // Without a USB controller in the appliance, a host without a USB proxy service imports it.
    reconnectWithoutUsbProxy();
    // Written as the OVF 1.0 standard's example does: an empty disk, no product extensions.
    std::string const strSystem =
        system("Standard", cpus(1, "1") + memoryMB(2, "256") + ide(3, 0) + disk(4, 3, 0, "data"), "vmx-07");
    // The href is empty, so no disk file is needed beside the descriptor. With no file name to
    // take over, the image is named after the machine, Standard.vmdk.
    writeText(m_src / "Standard.ovf", envelope({{"data", "", 3 << 20}}, strSystem));
    ASSERT_EQ(interpret(m_src / "Standard.ovf").first, S_OK);
    auto const [hrc, strText] = import();
    ASSERT_EQ(hrc, S_OK) << strText;
    ComPtr<IMachine> pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    // The empty image has the disk's capacity in bytes.
    com::SafeIfaceArray<IMedium> aDisks;
    ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
    ASSERT_EQ(aDisks.size(), 1u);
    LONG64 cbLogical = 0;
    EXPECT_EQ(aDisks[0]->get_LogicalSize(&cbLogical), S_OK);
    // 3 << 20 is 3145728 bytes; a capacity taken as a number of MB or of sectors would give
    // another size.
    EXPECT_EQ(cbLogical, 3 << 20);
    EXPECT_EQ(attachmentsOf(pMachine),
              (std::vector<std::string>{"IDE Controller 0/0 3 " + (m_vms / "Standard" / "Standard.vmdk").string()}));
}

// ---- Hostile and broken packages ------------------------------------------------------------

TEST_F(ApplianceImportProcessTest, FailedImportsLeaveNothingBehind)
{
    makePackDisks();
    std::string const strPack = envelope(packDisks(), packSystem());
    writeText(m_src / "Pack.ovf", strPack);
    // A wrong digest for the second disk, in a manifest written second.
    fs::path const digest = folderWith("digest", {"Pack.ovf", "disk1.vmdk", "disk2.vmdk"});
    // The false digest has the 40 hex digits of a SHA1, so the manifest itself can be read and the
    // failure is the mismatch. The first disk's digest is right, which places the failure at the
    // second.
    writeText(digest / "Pack.mf",
              manifestOf({"Pack.ovf", "disk1.vmdk"}) + "SHA1 (disk2.vmdk)= 0123456789abcdef0123456789abcdef01234567\n");
    pack(digest, m_src / "Pack.ova", {"Pack.ovf", "Pack.mf", "disk1.vmdk", "disk2.vmdk"});
    // A malformed descriptor inside an archive.
    fs::path const bad = folderWith("bad", {});
    // Half of a valid descriptor ends in the middle of the document, so its elements are not
    // closed and the parser refuses it when the archive is read.
    writeText(bad / "Bad.ovf", strPack.substr(0, strPack.size() / 2));
    pack(bad, m_src / "Bad.ova", {"Bad.ovf"});
    // An archive member that climbs out of the folder.
    fs::path const evil = folderWith("evil", {"disk1.vmdk"});
    writeText(evil / "Evil.ovf", strPack);
    // Seen from the folder "evil", the name leads to m_src/disk2.vmdk, a file that exists, so tar
    // can pack it. The archive is then well formed and has nothing wrong but the member's name.
    pack(evil, m_src / "Evil.ova", {"Evil.ovf", "../disk2.vmdk"});
    // A descriptor pointing at a host file, and one whose second disk file is missing.
    std::vector<DiskSpec> passwd = packDisks();
    // A file that exists on the host, so that the expected refusal can come just from the form of
    // the reference and not from a missing file.
    passwd[1].strHref = "/etc/passwd";
    fs::path const host = folderWith("host", {"disk1.vmdk"});
    writeText(host / "Host.ovf", envelope(passwd, packSystem("Host")));
    fs::path const missing = folderWith("missing", {"Pack.ovf", "disk1.vmdk"});
    // An archive without the second disk's member: the text names the member and the archive.
    fs::path const shortPack = folderWith("short", {"disk1.vmdk"});
    writeText(shortPack / "Short.ovf", strPack);
    pack(shortPack, m_src / "Short.ova", {"Short.ovf", "disk1.vmdk"});
    // The product's element: its machine is registered only after its disks, so never here.
    fs::path const prod = folderWith("prod", {"disk1.vmdk"});
    // The second disk's file is left out of the folder on purpose, so that the import fails while
    // copying disks.
    writeText(prod / "Prod.ovf", productAppliance());
    // A disk file that is a link to the user's other disk, one that is a FIFO (its open would
    // wait for a writer), and a manifest that is a link.
    fs::copy_file(m_src / "disk2.vmdk", m_src / "other.vmdk");
    fs::path const link = folderWith("link", {"Pack.ovf", "disk1.vmdk"});
    fs::create_symlink(m_src / "other.vmdk", link / "disk2.vmdk");
    fs::path const fifo = folderWith("fifo", {"Pack.ovf", "disk1.vmdk"});
    // The FIFO has no writer in the test: a server that opened it for reading in the ordinary way
    // would hang there and the test with it, where the expected result is a refusal.
    ASSERT_EQ(mkfifo((fifo / "disk2.vmdk").c_str(), 0600), 0);
    fs::path const linkedManifest = folderWith("mf", {"Pack.ovf", "disk1.vmdk", "disk2.vmdk"});
    // The manifest behind the link is correct for these files. A server that followed the link
    // would import the appliance, so the expected failure shows that the link itself is refused.
    writeText(m_src / "Other.mf", manifestOf({"Pack.ovf", "disk1.vmdk", "disk2.vmdk"}));
    fs::create_symlink(m_src / "Other.mf", linkedManifest / "Pack.mf");

    struct
    {
        fs::path path;
        // True when the package is already refused by Read(), false when reading and interpreting
        // succeed and the import fails. Disk files are first looked at by the import, so a bad
        // disk file belongs to the second kind.
        bool fReadFails;
        std::string strText; ///< the start of the failure's text
        // The number of IDs the appliance still lists after the failure. The list keeps the ID of
        // a machine that the roll-back has unregistered, so 1 here goes together with an empty
        // server in expectNothingLeft(). The product's element is the exception with 0.
        size_t cRegistered = 1; ///< machines the import registered before it failed
    } const aCases[] = {
        {m_src / "Pack.ova", false,
         "The SHA1 digest of 'disk2.vmdk' does not match the one in 'Pack.mf' (VERR_MANIFEST_DIGEST_MISMATCH"},
        {m_src / "Bad.ova", true, "Error parsing '" + (m_src / "Bad.ova").string() + "': "},
        {m_src / "Evil.ova", true, "Could not open OVA file '" + (m_src / "Evil.ova").string() + "' (VERR_INVALID_NAME"},
        {host / "Host.ovf", false, "Invalid file reference '/etc/passwd' in OVF"},
        {missing / "Pack.ovf", false, "Could not open the medium storage unit '"},
        {m_src / "Short.ova", false,
         "Could not open the medium storage unit 'disk2.vmdk' in '" + (m_src / "Short.ova").string() + "'"},
        {prod / "Prod.ovf", false, "Could not open the medium storage unit '", 0},
        {link / "Pack.ovf", false,
         "The disk file '" + (link / "disk2.vmdk").string() + "' of the appliance is not a plain file of its folder (a symbolic link)"},
        {fifo / "Pack.ovf", false,
         "The disk file '" + (fifo / "disk2.vmdk").string() + "' of the appliance is not a plain file of its folder (a special file"},
        {linkedManifest / "Pack.ovf", false, "Could not read manifest file 'Pack.mf' (VERR_UNEXPECTED_FS_OBJ_TYPE"},
    };
    for (const auto &rCase : aCases)
    {
        std::string const strCase = rCase.path.filename().string();
        if (rCase.fReadFails)
        {
            auto const [hrc, strText] = read(rCase.path);
            EXPECT_EQ(hrc, QUIL_E_FILE_ERROR) << strCase;
            // rfind() with position 0 looks for the text at the very start and nowhere else, so
            // this asks whether the message begins with it. What follows, such as a path or a
            // status code, is left open.
            EXPECT_EQ(strText.rfind(rCase.strText, 0), 0u) << strCase << ": " << strText;
        }
        else
        {
            ASSERT_EQ(interpret(rCase.path).first, S_OK) << strCase;
            auto const [hrc, strText] = import();
            EXPECT_EQ(hrc, QUIL_E_FILE_ERROR) << strCase;
            EXPECT_EQ(strText.rfind(rCase.strText, 0), 0u) << strCase << ": " << strText;
            com::SafeArray<BSTR> ids;
            EXPECT_EQ(m_pAppliance->get_Machines(ids.outParam()), S_OK);
            EXPECT_EQ(ids.size(), rCase.cRegistered) << strCase;
        }
        expectNothingLeft(strCase);
    }
    // The source files are untouched.
    EXPECT_TRUE(fs::exists(digest / "disk2.vmdk"));
    EXPECT_TRUE(fs::exists(m_src / "disk2.vmdk"));
    // other.vmdk was the target of the symbolic link. An equal digest shows that neither the
    // import nor its clean-up wrote through the link.
    EXPECT_EQ(sha1Of(m_src / "other.vmdk"), sha1Of(m_src / "disk2.vmdk"));
}

/** The names of the files in the folder. */
std::set<std::string> filesIn(const fs::path &dir)
{
    // Not recursive, and folders count as well as files: for the machines folder the result is the
    // set of machine folders. A folder that does not exist gives an empty set.
    std::set<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        files.insert(it->path().filename().string());
    return files;
}

/** The server's resident memory in KiB (VmRSS of /proc/<pid>/status), 0 when unknown. */
long residentKiB(pid_t pid)
{
    // A line such as "VmRSS:   12345 kB" loses its six-character label, then stol() skips the
    // blanks and stops at the unit, giving 12345. When the process has ended the file cannot be
    // opened and the result is 0, which would make a difference between two readings meaningless.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::stol(strLine.substr(6));
    return 0;
}

TEST_F(ApplianceImportProcessTest, DisksBeyondTheLargestAreRefusedAndTheServerKeepsNoMemory)
{
    // A disk without a file is made empty at its declared capacity.
    auto const fnAppliance = [&](const std::string &strName, uint64_t cbCapacity) {
        // The name serves three times, as the file's, the system's and through it the machine
        // folder's and the image's. "Huge4" is therefore expected at Huge4/Huge4.vmdk.
        fs::path const path = m_src / (strName + ".ovf");
        writeText(path, envelope({{"vmdisk1", "", cbCapacity}},
                                 system(strName, cpus(1, "1") + memoryMB(2, "256") + sata(3) + disk(4, 3, 0, "vmdisk1"))));
        return path;
    };
    pid_t const pidServer = serverPidOf(m_home);
    ASSERT_GT(pidServer, 0);
    // The first import loads what every import uses.
    ASSERT_EQ(interpret(fnAppliance("Warm", 64 << 20)).first, S_OK);
    // Without this run, memory taken once for libraries and caches would count as growth of the
    // next import. Its machine stays registered and is the one that the later checks allow.
    ASSERT_EQ(import(), std::make_pair(S_OK, std::string()));

    // 1 TiB is made, and its grain tables (64 MiB) do not stay in the server.
    ASSERT_EQ(interpret(fnAppliance("Big", uint64_t(1) << 40)).first, S_OK);
    EXPECT_TRUE(warnings().empty());
    // Taken after the interpretation and right before the import, so the difference covers the
    // import alone.
    long const cKiBBefore = residentKiB(pidServer);
    ASSERT_EQ(import(), std::make_pair(S_OK, std::string()));
    // With the address sanitizer the reading says little, since it holds freed memory back for a
    // time. Otherwise the growth must stay under 8 << 10 KiB, which is 8 MiB and far below the 64
    // MiB of tables. With the usual 64 KiB grains, 1 TiB has 16777216 grains of 4 bytes each in
    // those tables.
    if (!QUIL_TEST_ADDRESS_SANITIZER)
    {
        EXPECT_LT(residentKiB(pidServer) - cKiBBefore, 8 << 10) << "KiB before: " << cKiBBefore;
    }
    ComPtr<IMachine> pBig = importedMachine();
    ASSERT_TRUE(pBig);
    com::SafeIfaceArray<IMedium> aMedia;
    // The big machine is removed together with its image, so that from here on just "Warm" is
    // left. Unregistering comes first: it detaches the disk and returns it, and Delete() needs
    // that list to delete the image too.
    ASSERT_EQ(pBig->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()), S_OK);
    ASSERT_EQ(aMedia.size(), 1u);
    LONG64 cbLogical = 0;
    EXPECT_EQ(aMedia[0]->get_LogicalSize(&cbLogical), S_OK);
    EXPECT_EQ(cbLogical, LONG64(1) << 40);
    ComPtr<IProgress> pDelete;
    ASSERT_EQ(pBig->Delete(aMedia.array(), pDelete.asOutParam()), S_OK);
    EXPECT_EQ(finish(pDelete).first, S_OK);

    // Beyond the largest: a warning, then a refusal before anything is written.
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProperties.asOutParam()), S_OK);
    // The limit is asked from the server and not written down here, so the expected texts follow a
    // change of the limit as long as it stays below 4 TiB.
    LONG64 cbLargest = 0;
    ASSERT_EQ(pProperties->get_InfoVDSize(&cbLargest), S_OK);
    for (unsigned cTiB : {4u, 8u})
    {
        std::string const strName = "Huge" + std::to_string(cTiB);
        SCOPED_TRACE(strName);
        // The size in MB: a TiB has 1 << 20 of them, so 4 TiB is 4194304 MB, the number that the
        // texts name.
        uint64_t const cMB = uint64_t(cTiB) << 20;
        ASSERT_EQ(interpret(fnAppliance(strName, uint64_t(cTiB) << 40)).first, S_OK);
        EXPECT_EQ(warnings(), std::vector<std::string>{"The virtual system \"" + strName
                                                       + "\" declares the disk image \"vmdisk1\" without a file of "
                                                       + std::to_string(cMB) + " MB, but Quillstone creates empty disk "
                                                       "images of max " + std::to_string(cbLargest >> 20) + " MB only."});
        // The allowed growth is just 2 << 10 KiB, or 2 MiB, because the refusal has to come before
        // tables for the image are built.
        long const cKiBHugeBefore = residentKiB(pidServer);
        auto const [hrc, strText] = import();
        EXPECT_EQ(hrc, QUIL_E_FILE_ERROR);
        EXPECT_EQ(strText, "Cannot create the disk image '" + (m_vms / strName / (strName + ".vmdk")).string() + "' of "
                               + std::to_string(cMB) + " MB that the appliance declares without a file: Quillstone "
                               "creates empty disk images of at most " + std::to_string(cbLargest >> 20) + " MB");
        if (!QUIL_TEST_ADDRESS_SANITIZER)
        {
            EXPECT_LT(residentKiB(pidServer) - cKiBHugeBefore, 2 << 10);
        }
        com::SafeIfaceArray<IMachine> aMachines;
        EXPECT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
        EXPECT_EQ(aMachines.size(), 1u) << "the first import's alone";
        EXPECT_EQ(filesIn(m_vms), std::set<std::string>{"Warm"});
    }

    // An image whose header claims 4 TiB, in half a megabyte: its copy is refused before it begins.
    {
        // The image is made with the disk library in the test's own process. It is
        // stream-optimized and has no data written to it, so the file stays small whatever size
        // its header names. The handle is destroyed before the import reads the file.
        PVDISK pDisk = nullptr;
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
        EXPECT_EQ(VDCreateBase(pDisk, "VMDK", (m_src / "claims.vmdk").c_str(), uint64_t(4) << 40,
                               VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  VINF_SUCCESS);
        VDDestroy(pDisk);
    }
    // The descriptor declares 1 MiB, which is within the limits, so the interpretation has no
    // objection. The refusal expected below can come just from the size in the image's own header.
    writeText(m_src / "Claims.ovf", envelope({{"vmdisk1", "claims.vmdk", 1 << 20}},
                                             system("Claims", cpus(1, "1") + memoryMB(2, "256") + sata(3)
                                                                  + disk(4, 3, 0, "vmdisk1"))));
    ASSERT_EQ(interpret(m_src / "Claims.ovf").first, S_OK);
    EXPECT_EQ(import(), std::make_pair(QUIL_E_FILE_ERROR,
                                       "Could not import the medium storage unit '" + (m_src / "claims.vmdk").string()
                                           + "': its disk of 4194304 MB is larger than the "
                                           + std::to_string(cbLargest >> 20) + " MB of the largest disk image Quillstone creates"));
    EXPECT_EQ(filesIn(m_vms), std::set<std::string>{"Warm"});
}

TEST_F(ApplianceImportProcessTest, WhatDisksWithoutFilesMakeInAllIsBounded)
{
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(m_pRoot->get_SystemProperties(pProperties.asOutParam()), S_OK);
    LONG64 cbLargest = 0;
    ASSERT_EQ(pProperties->get_InfoVDSize(&cbLargest), S_OK);
    // Sixteen times the largest single disk, in MB. The multiplication comes before the shift, so
    // nothing is lost to rounding when the largest size is not a whole number of MB.
    uint64_t const cMBAllowed = (uint64_t(16) * uint64_t(cbLargest)) >> 20;
    // Two limits are tried. Seventeen of the largest disks stay below 64 images but exceed the
    // sum; 16 * 30 = 480 disks exceed both; 4 * 16 = 64 small disks lie exactly on the number
    // allowed and pass. The accepted case stands last because its machines and disks stay
    // registered, while expectNothingLeft() needs an empty server after the refused ones.
    struct
    {
        const char *pszCase;
        int cSystems, cDisksEach;
        uint64_t cbEach;
        bool fRefused;
    } const aCases[] = {
        {"16 systems of 30 of the largest disks", 16, 30, uint64_t(cbLargest), true},
        {"17 of the largest disks", 1, 17, uint64_t(cbLargest), true},
        {"64 small disks", 4, 16, 1 << 20, false},
    };
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszCase);
        std::vector<DiskSpec> disks;
        std::string strSystems;
        for (int iSystem = 0; iSystem < rCase.cSystems; iSystem++)
        {
            std::string strItems = cpus(1, "1") + memoryMB(2, "64") + sata(3);
            for (int iDisk = 0; iDisk < rCase.cDisksEach; iDisk++)
            {
                // The disk section is shared by all systems, so the ID carries both numbers, for
                // example "s3d15". The instance IDs may repeat between systems; within one they
                // start at 4, since 1 to 3 are the processor, the memory and the controller.
                std::string const strId = "s" + std::to_string(iSystem) + "d" + std::to_string(iDisk);
                disks.push_back({strId, "", rCase.cbEach});
                strItems += disk(4 + iDisk, 3, iDisk, strId);
            }
            strSystems += system("Many" + std::to_string(iSystem), strItems);
        }
        fs::path const ovf = m_src / (std::string(rCase.pszCase) + ".ovf");
        writeText(ovf, envelope(disks, strSystems));
        ASSERT_EQ(interpret(ovf), std::make_pair(S_OK, std::string()));
        size_t const cDisks = size_t(rCase.cSystems) * size_t(rCase.cDisksEach);
        // Multiplied in bytes first and then turned into MB, in the same way as cMBAllowed. For 64
        // disks of 1 MiB this is 64.
        uint64_t const cMBDeclared = (cDisks * rCase.cbEach) >> 20;
        if (!rCase.fRefused)
        {
            EXPECT_TRUE(warnings().empty());
            EXPECT_EQ(import(), std::make_pair(S_OK, std::string()));
            com::SafeIfaceArray<IMedium> aDisks;
            EXPECT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
            EXPECT_EQ(aDisks.size(), cDisks);
            continue;
        }
        // Warned at the interpretation, refused by the import before anything is written.
        EXPECT_EQ(warnings(), std::vector<std::string>{"The appliance declares " + std::to_string(cDisks)
                                                       + " disk images without a file of " + std::to_string(cMBDeclared)
                                                       + " MB in all, but Quillstone creates at most 64 empty disk images"
                                                         " of at most " + std::to_string(cMBAllowed) + " MB in all in one import."});
        EXPECT_EQ(import(), std::make_pair(HRESULT(QUIL_E_FILE_ERROR),
                                           "Cannot create the " + std::to_string(cDisks) + " disk images of "
                                               + std::to_string(cMBDeclared) + " MB in all that the appliance declares"
                                               " without a file: Quillstone creates at most 64 empty disk images of at"
                                               " most " + std::to_string(cMBAllowed) + " MB in all in one import"));
        expectNothingLeft(rCase.pszCase);
    }
}

TEST_F(ApplianceImportProcessTest, DisksWithoutFilesEachGetAnImageOfTheirOwn)
{
    // Two disks without files, and a third whose file has the name the first would get.
    makeDisk("Two", 4 << 20, 3);
    writeText(m_src / "Two.ovf",
              envelope({{"vmdisk1", "", 16 << 20}, {"vmdisk2", "", 8 << 20}, {"vmdisk3", "Two.vmdk", 4 << 20}},
                       system("Two", cpus(1, "1") + memoryMB(2, "256") + sata(3) + disk(4, 3, 0, "vmdisk1")
                                         + disk(5, 3, 1, "vmdisk2") + disk(6, 3, 2, "vmdisk3"))));
    fs::path const folder = m_vms / "Two";
    ASSERT_EQ(interpret(m_src / "Two.ovf").first, S_OK);
    std::vector<std::string> targets; // the value, the fourth of the entry's fields
    for (const std::string &strLine : entriesOf(descriptions()[0], VirtualSystemDescriptionType_HardDiskImage))
    {
        // Three steps move off behind the third separator, where the fourth field begins; the next
        // separator ends it. In "18|vmdisk1||/x/Two.vmdk|controller=4" this yields "/x/Two.vmdk",
        // and the empty third field needs no special care.
        size_t off = 0;
        for (int i = 0; i < 3; i++)
            off = strLine.find('|', off) + 1;
        targets.push_back(strLine.substr(off, strLine.find('|', off) - off));
    }
    // The names are given out in entry order: the first disk takes Two.vmdk, the second
    // Two_1.vmdk, and the third, although its own file is called Two.vmdk, gets Two_2.vmdk.
    EXPECT_EQ(targets, (std::vector<std::string>{(folder / "Two.vmdk").string(), (folder / "Two_1.vmdk").string(),
                                                 (folder / "Two_2.vmdk").string()}));
    ASSERT_EQ(import(), std::make_pair(S_OK, std::string()));
    ComPtr<IMachine> pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    std::vector<std::string> const attached = attachmentsOf(pMachine);
    ASSERT_EQ(attached.size(), 3u);
    std::set<std::string> images;
    // The path starts at the first blank that is followed by a slash. The slash in the port and
    // device, as in "0/0", has a digit before it and is not taken for the start.
    for (const std::string &strLine : attached)
        images.insert(fs::path(strLine.substr(strLine.find(" /") + 1)).filename().string());
    EXPECT_EQ(images, (std::set<std::string>{"Two.vmdk", "Two_1.vmdk", "Two_2.vmdk"}));
    // The source is found through the entry's disk and not through the target's name, so
    // Two_2.vmdk has to hold the content of the source file Two.vmdk.
    EXPECT_TRUE(imageEquals(folder / "Two_2.vmdk", m_src / "Two.raw"));

    // A client that gives two of them the same target: the second gets a name of its own.
    ASSERT_EQ(interpret(m_src / "Two.ovf").first, S_OK);
    fs::path const same = m_vms / "Same" / "same.vmdk";
    // Counted up just for hard disk entries, because the type is tested first. The first two
    // therefore get the same target and the third keeps the one proposed for it.
    int iImage = 0;
    editEntries(descriptions()[0], [&](VirtualSystemDescriptionType enmType, std::string &strValue, std::string &) {
        if (enmType == VirtualSystemDescriptionType_Name)
            strValue = "Same";
        else if (enmType == VirtualSystemDescriptionType_HardDiskImage && iImage++ < 2)
            strValue = same.string();
        return true;
    });
    ASSERT_EQ(import(), std::make_pair(S_OK, std::string()));
    EXPECT_TRUE(fs::exists(same));
    EXPECT_TRUE(fs::exists(m_vms / "Same" / "same_1.vmdk"));
}

// ---- The interpretation's table -------------------------------------------------------------

TEST_F(ApplianceImportProcessTest, InterpretationAppliesTheLimits)
{
    // A machine named after the guest type makes the nameless system's name unique.
    registerNewMachine("Debian_64");
    std::string const strVms = m_vms.string();
    // This file is never made. Reading and interpreting work from the descriptor alone, so the
    // table needs no disks at all. The folder in the href is dropped from the target:
    // "sub/disk.vmdk" is proposed as disk.vmdk in the machine's folder.
    std::vector<DiskSpec> const oneDisk = {{"d1", "sub/disk.vmdk", 1 << 20}};
    std::string const strBase = cpus(1, "1") + memoryMB(2, "64");
    std::string strTenNics;
    // The instance IDs run from 10 to 19 and so stay clear of the processor and the memory, 1 and
    // 2.
    for (int i = 0; i < 10; i++)
        strTenNics += nic(10 + i, "PCNet32", "NAT");
    // The machine element lacks its UUID, which the settings reader requires. The hardware items
    // beside it are valid, so the failure is the element's.
    std::string const strMachineBad = "<quil:Machine name=\"NoUuid\" OSType=\"Debian_64\"><Hardware/></quil:Machine>\n";

    // A value out of range is moved to the nearest limit with a warning: 64 processors become 32,
    // and 2 MB becomes 4. Memory that is not given at all becomes 384 without a warning. Surplus
    // devices are dropped, so ten adapters leave eight entries and three IDE controllers two. A
    // dropped controller turns into a failure once a disk hangs on it.
    struct
    {
        const char *pszCase;
        std::vector<DiskSpec> disks;
        std::string strSystems;
        VirtualSystemDescriptionType enmType;  ///< the entries compared
        std::vector<std::string> entries;
        // Compared in full, also for the cases that fail: a disk on the third IDE controller gives
        // the warning about the controllers and then the error about the disk.
        std::vector<std::string> warningTexts; ///< the warnings this case adds
        const char *pszError = nullptr;        ///< a text the failure holds, or null
    } const aCases[] = {
        {"no name", {}, system("", strBase), VirtualSystemDescriptionType_Name, {"3|||Debian_64_1|"}, {}},
        {"64 CPUs", {}, system("Cpus", cpus(1, "64") + memoryMB(2, "64")), VirtualSystemDescriptionType_CPU,
         {"12||64|32|"},
         {"The virtual system \"Cpus\" claims support for 64 CPU's, but Quillstone has support for max 32 CPU's only."}},
        {"2 MB", {}, system("Small", cpus(1, "1") + memoryMB(2, "2")), VirtualSystemDescriptionType_Memory,
         {"13||2097152|4|"},
         {"The virtual system \"Small\" claims support for 2 MB RAM size, but Quillstone has support for min 4 & max 2097152 MB RAM size only."}},
        {"no memory", {}, system("NoRam", cpus(1, "1")), VirtualSystemDescriptionType_Memory, {"13||0|384|"}, {}},
        {"ten adapters", {}, system("Nics", strBase + strTenNics), VirtualSystemDescriptionType_NetworkAdapter,
         std::vector<std::string>(8, "21||NAT|1|type=NAT"),
         {"The virtual system \"Nics\" claims support for 10 network adapters, but Quillstone has support for max 8 network adapter only."}},
        {"VM Network", {}, system("Vmnet", strBase + nic(3, "E1000", "VM Network"), "vmx-07"),
         VirtualSystemDescriptionType_NetworkAdapter, {"21||VM Network|5|type=Bridged"}, {}},
        {"e1000 of the product", {}, system("Own", strBase + nic(3, "e1000", "HostOnly"), "Quillstone-2.2"),
         VirtualSystemDescriptionType_NetworkAdapter, {"21||HostOnly|3|type=HostOnly"}, {}},
        {"three IDE controllers", {}, system("Ide3", strBase + ide(3, 0) + ide(4, 1) + ide(5, 1, "PIIX3")),
         VirtualSystemDescriptionType_HardDiskControllerIDE, {"14|3|PIIX4|PIIX4|", "14|4|PIIX4|PIIX4|"},
         {"The virtual \"Ide3\" system requests support for more than two IDE controller channels, but Quillstone supports only two."}},
        {"a disk on the third IDE controller", oneDisk,
         system("Ide3d", strBase + ide(3, 0) + ide(4, 1) + ide(5, 1) + disk(6, 5, 0, "d1")),
         VirtualSystemDescriptionType_HardDiskImage, {},
         {"The virtual \"Ide3d\" system requests support for more than two IDE controller channels, but Quillstone supports only two."},
         "Cannot find hard disk controller with OVF instance ID 5 to which disk \"sub/disk.vmdk\" should be attached"},
        {"two SCSI controllers", {}, system("Scsi2", strBase + scsi(3, "lsilogicsas") + scsi(4, "BusLogic")),
         VirtualSystemDescriptionType_HardDiskControllerSAS, {"17|3|lsilogicsas|LsiLogicSas|"},
         {"The virtual system \"Scsi2\" requests support for an additional SCSI controller of type \"BusLogic\" with ID 4, but Quillstone presently supports only one SCSI controller."}},
        {"an unsupported format", {{"d1", "disk.img", 1 << 20, "http://example.com/raw"}},
         system("Raw", strBase + ide(3, 0) + disk(4, 3, 0, "d1")), VirtualSystemDescriptionType_HardDiskImage, {}, {},
         "Unsupported format for virtual disk image in OVF: \"http://example.com/raw\""},
        {"an href with folders", oneDisk, system("Sub", strBase + scsi(3, "LsiLogic") + disk(4, 3, 2, "d1")),
         VirtualSystemDescriptionType_HardDiskImage,
         {"18|d1|sub/disk.vmdk|" + strVms + "/Sub/disk.vmdk|controller=4;channel=2"}, {}},
        {"a failure in the second system", {{"d1", "disk.img", 1 << 20, "http://example.com/raw"}},
         system("One", strBase) + system("Two", strBase + ide(3, 0) + disk(4, 3, 0, "d1")),
         VirtualSystemDescriptionType_Name, {}, {}, "Unsupported format for virtual disk image in OVF"},
        {"a machine element the settings reader refuses", {}, system("Prod", strBase, "quillstone-2.2", strMachineBad),
         VirtualSystemDescriptionType_Name, {}, {}, "Required Machine/@uuid or @name attributes is missing"},
    };
    for (const auto &rCase : aCases)
    {
        fs::path const path = m_src / (std::string(rCase.pszCase) + ".ovf");
        writeText(path, envelope(rCase.disks, rCase.strSystems));
        auto const [hrc, strText] = interpret(path);
        // Checked before the branch for failures, since warnings are expected to survive a failed
        // interpretation while descriptions are not.
        EXPECT_EQ(warnings(), rCase.warningTexts) << rCase.pszCase;
        if (rCase.pszError)
        {
            // A failed interpretation leaves no description, not even of a system that went well.
            EXPECT_TRUE(FAILED(hrc)) << rCase.pszCase;
            EXPECT_NE(strText.find(rCase.pszError), std::string::npos) << rCase.pszCase << ": " << strText;
            EXPECT_TRUE(descriptions().empty()) << rCase.pszCase;
            continue;
        }
        ASSERT_EQ(hrc, S_OK) << rCase.pszCase << ": " << strText;
        auto const descs = descriptions();
        ASSERT_EQ(descs.size(), 1u) << rCase.pszCase;
        EXPECT_EQ(entriesOf(descs[0], rCase.enmType), rCase.entries) << rCase.pszCase;
    }
    // The settings reader's refusal is a file error.
    EXPECT_EQ(interpret(m_src / "a machine element the settings reader refuses.ovf").first, QUIL_E_FILE_ERROR);
}

// ---- Machine names, one rule wherever they come in -------------------------------------------

TEST_F(ApplianceImportProcessTest, NamesThatLookBlankOrHideWhatTheySayAreRefusedWhereverTheyComeIn)
{
    std::string const strBlank = "A machine name cannot consist of blanks only";
    // Ends in the middle of the message; each case adds the code point and the closing bracket, as
    // in "202E)".
    std::string const strHiding = "A machine name cannot hold text direction controls or line and paragraph separators (U+";
    // The names are UTF-8 bytes. Where the next letter is a hex digit the literal is split, as in
    // "\xae" "cod.exe", because a hex escape runs on as long as hex digits follow; before the "y"
    // of the last case no split is needed. A line separator alone counts as blank, while a
    // paragraph separator between letters is refused as hiding.
    struct
    {
        const char *pszCase;
        std::string strName;
        std::string strText; ///< the refusal's text
    } const aCases[] = {
        {"zero-width space", "\xe2\x80\x8b", strBlank},
        {"byte order mark", "\xef\xbb\xbf", strBlank},
        {"braille blank", "\xe2\xa0\x80", strBlank},
        {"Hangul filler", "\xe3\x85\xa4", strBlank},
        {"soft hyphen", "\xc2\xad", strBlank},
        {"Mongolian vowel separator", "\xe1\xa0\x8e", strBlank},
        {"word joiner among spaces", " \xe2\x81\xa0\xc2\xa0", strBlank},
        {"no-break space", "\xc2\xa0", strBlank},
        {"ideographic and no-break spaces", "\xe3\x80\x80\xc2\xa0", strBlank},
        {"line separator", "\xe2\x80\xa8", strBlank},
        {"right-to-left override", "\xe2\x80\xae" "cod.exe", strHiding + "202E)"},
        {"paragraph separator inside", "a\xe2\x80\xa9" "b", strHiding + "2029)"},
        {"first-strong isolate", "x\xe2\x81\xa8y", strHiding + "2068)"},
    };
    // The machine a session holds for the renames, and an appliance whose description takes
    // the names as final values.
    ComPtr<IMachine> pKept;
    ASSERT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("Kept").raw(), nullptr, nullptr, FALSE, pKept.asOutParam()), S_OK)
        << lastErrorText();
    ASSERT_EQ(m_pRoot->RegisterMachine(pKept), S_OK) << lastErrorText();
    ComPtr<FakeSession> pSession = FakeSession::create();
    // A rename needs the machine that belongs to a session, so the registered one is locked for
    // writing and pSM, not pKept, receives the names in the loop.
    ASSERT_EQ(pKept->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(pSession->get_Machine(pSM.asOutParam()), S_OK);
    std::string const strItems = cpus(1, "1") + memoryMB(2, "64");
    writeText(m_src / "Fine.ovf", envelope({}, system("Fine", strItems)));
    // Each name is tried at five places: creating a machine, composing its file name, renaming,
    // interpreting an appliance and importing an edited description. The same text is expected
    // from all five, so a rule changed in just one of them fails here.
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszCase);
        ComPtr<IMachine> pNone;
        EXPECT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr(rCase.strName.c_str()).raw(), nullptr, nullptr, FALSE,
                                         pNone.asOutParam()),
                  E_INVALIDARG);
        // The text belongs to the call just before it, so it has to be read before the next call
        // is made.
        EXPECT_EQ(lastErrorText(), rCase.strText);
        com::Bstr bstrFile;
        EXPECT_EQ(m_pRoot->ComposeMachineFilename(com::Bstr(rCase.strName.c_str()).raw(), nullptr, bstrFile.asOutParam()),
                  E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), rCase.strText);
        EXPECT_EQ(pSM->put_Name(com::Bstr(rCase.strName.c_str()).raw()), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), rCase.strText);
        // The name a virtual system gives is refused, not taken for no name.
        fs::path const ovf = m_src / (std::string(rCase.pszCase) + ".ovf");
        writeText(ovf, envelope({}, system(rCase.strName, strItems)));
        EXPECT_EQ(interpret(ovf), std::make_pair(HRESULT(E_INVALIDARG), rCase.strText));
        EXPECT_TRUE(descriptions().empty());
        // So is the one a description is given.
        ASSERT_EQ(interpret(m_src / "Fine.ovf").first, S_OK);
        // The description starts from an appliance with a good name, so the bad one reaches the
        // server as a value that the client set and has to be refused by the import itself.
        editEntries(descriptions()[0], [&](VirtualSystemDescriptionType enmType, std::string &rValue, std::string &) {
            if (enmType == VirtualSystemDescriptionType_Name)
                rValue = rCase.strName;
            return true;
        });
        EXPECT_EQ(import(), std::make_pair(HRESULT(E_INVALIDARG), rCase.strText));
    }
    // After all the refused renames the machine must still have its first name.
    com::Bstr bstrName;
    EXPECT_EQ(pSM->get_Name(bstrName.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrName), "Kept");
    // The session's machine is let go before the session is unlocked, as it belongs to the lock
    // that ends there.
    pSM.setNull();
    EXPECT_EQ(pSession->UnlockMachine(), S_OK);
    com::SafeIfaceArray<IMachine> aMachines;
    EXPECT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    EXPECT_EQ(aMachines.size(), 1u);
    // The refused creations and imports must not have made a folder, not even an empty one;
    // filesIn() would list it.
    EXPECT_EQ(filesIn(m_vms), std::set<std::string>{"Kept"});

    // Around a name, what shows nothing goes, as spaces do.
    ComPtr<IMachine> pZed;
    // The machine is created but not registered, so its name is still free for the appliance that
    // follows: the interpretation proposes "Zed" and not "Zed_1". In that entry the appliance's
    // value keeps its invisible characters while the value for the machine is trimmed.
    ASSERT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr("\xe2\x80\x8bZed\xef\xbb\xbf").raw(), nullptr, nullptr, FALSE,
                                     pZed.asOutParam()),
              S_OK)
        << lastErrorText();
    EXPECT_EQ(pZed->get_Name(bstrName.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrName), "Zed");
    writeText(m_src / "Zed.ovf", envelope({}, system("\xe2\xa0\x80Zed\xe3\x85\xa4", strItems)));
    ASSERT_EQ(interpret(m_src / "Zed.ovf").first, S_OK);
    EXPECT_EQ(entriesOf(descriptions()[0], VirtualSystemDescriptionType_Name),
              std::vector<std::string>{"3||\xe2\xa0\x80Zed\xe3\x85\xa4|Zed|"});
}

// ---- The import's table ---------------------------------------------------------------------

TEST_F(ApplianceImportProcessTest, ImportOptionsAndEdgeCases)
{
    // Refusals before any task starts.
    ASSERT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
    EXPECT_EQ(import().second, "Cannot import machines without reading it first (call read() before importMachines())");
    // The two options contradict each other. The appliance has not been read yet either, so the
    // result also shows that the options are checked before the state of the appliance.
    EXPECT_EQ(import({ImportOptions_KeepAllMACs, ImportOptions_KeepNATMACs}).first, E_INVALIDARG);
    // The options were stored although refused: without new ones the next call refuses again.
    ComPtr<IProgress> pNone;
    EXPECT_EQ(m_pAppliance->ImportMachines(nullptr, pNone.asOutParam()), E_INVALIDARG);

    makePackDisks();
    writeText(m_src / "Pack.ovf", envelope(packDisks(), packSystem()));
    // read() makes a new appliance, and with it the refused options stored in the old one are
    // gone.
    ASSERT_EQ(read(m_src / "Pack.ovf").first, S_OK);
    EXPECT_EQ(import(),
              std::make_pair(E_FAIL, std::string("Cannot import machines without interpreting the appliance first (call interpret() before importMachines())")));

    // Final values the client changed: "piix4" is not a type name.
    ASSERT_EQ(interpret(m_src / "Pack.ovf").first, S_OK);
    // The interpretation itself had proposed "PIIX4"; changing just the case of the letters is
    // enough for a refusal, as type names are compared exactly.
    editEntries(descriptions()[0], [](VirtualSystemDescriptionType enmType, std::string &rValue, std::string &) {
        if (enmType == VirtualSystemDescriptionType_HardDiskControllerIDE)
            rValue = "piix4";
        return true;
    });
    EXPECT_EQ(import(), std::make_pair(QUIL_E_FILE_ERROR, std::string("Invalid IDE controller type \"piix4\"")));
    // Has to stand before the disk below is created, since expectNothingLeft() allows no
    // registered hard disk.
    expectNothingLeft("piix4");

    // A registered disk chosen by UUID: the source is copied into it and it is attached; the
    // roll-back of a failed import detaches it and keeps it.
    ComPtr<IMedium> pExisting;
    // The image lies outside the machines folder, so that folder can still be checked for being
    // empty after the failing run.
    std::string const strExisting = (m_folder.path() / "existing.vmdk").string();
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("VMDK").raw(), com::Bstr(strExisting.c_str()).raw(), pExisting.asOutParam()),
              S_OK);
    ComPtr<IProgress> pCreate;
    // The size is that of disk2, whose content is to be copied into it.
    ASSERT_EQ(pExisting->CreateBaseStorage(4 << 20, MediumVariant_Standard, pCreate.asOutParam()), S_OK);
    ASSERT_EQ(finish(pCreate).first, S_OK);
    com::Bstr bstrExistingId;
    ASSERT_EQ(pExisting->get_Id(bstrExistingId.asOutParam()), S_OK);
    // The failing run comes first on purpose: the second run uses the same disk again, which works
    // just if the roll-back left it registered, detached and usable.
    for (bool fFail : {true, false})
    {
        ASSERT_EQ(interpret(m_src / "Pack.ovf").first, S_OK);
        editEntries(descriptions()[0], [&](VirtualSystemDescriptionType enmType, std::string &rValue, std::string &) {
            // Of the two disk entries the one whose target names disk2 is changed; disk1 still
            // gets a new image in the machine's folder.
            if (enmType == VirtualSystemDescriptionType_HardDiskImage && rValue.find("disk2") != std::string::npos)
                rValue = str(bstrExistingId);
            return true;
        });
        // The failing run's manifest check comes after both disks were filled and attached.
        if (fFail)
            writeText(m_src / "Pack.mf", manifestOf({"Pack.ovf", "disk1.vmdk"}) + "SHA1 (disk2.vmdk)= 00\n");
        else
            fs::remove(m_src / "Pack.mf");
        auto const [hrc, strText] = import();
        if (fFail)
        {
            EXPECT_EQ(hrc, QUIL_E_FILE_ERROR) << strText;
            com::SafeIfaceArray<IMedium> aDisks;
            ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
            // The one disk left is the existing one. The image made for disk1 must be gone from
            // the server as well as from the folder.
            EXPECT_EQ(aDisks.size(), 1u);
            EXPECT_TRUE(fs::exists(strExisting));
            std::error_code ec;
            EXPECT_TRUE(!fs::exists(m_vms) || fs::is_empty(m_vms, ec));
            continue;
        }
        ASSERT_EQ(hrc, S_OK) << strText;
        ComPtr<IMachine> pMachine = importedMachine();
        ASSERT_TRUE(pMachine);
        auto const attachments = attachmentsOf(pMachine);
        EXPECT_NE(std::find(attachments.begin(), attachments.end(), "SATA Controller 1/0 3 " + strExisting),
                  attachments.end())
            << ::testing::PrintToString(attachments);
        // The content of the source went into the registered disk itself and not into a copy
        // beside it.
        EXPECT_TRUE(imageEquals(strExisting, m_src / "disk2.raw"));
    }

    // A disk on an "lsilogicsas" controller goes to the SAS controller the entries made.
    writeText(m_src / "Sas.ovf", envelope({{"sas", "", 1 << 20}},
                                          system("Sas", cpus(1, "1") + memoryMB(2, "64") + scsi(3, "lsilogicsas")
                                                            + disk(4, 3, 0, "sas"))));
    ASSERT_EQ(interpret(m_src / "Sas.ovf").first, S_OK);
    ASSERT_EQ(import().first, S_OK);
    ComPtr<IMachine> pSas = importedMachine();
    ASSERT_TRUE(pSas);
    EXPECT_EQ(attachmentsOf(pSas),
              (std::vector<std::string>{"SAS Controller 0/0 3 " + (m_vms / "Sas" / "Sas.vmdk").string()}));
}

TEST_F(ApplianceImportProcessTest, TheProductsMachineElement)
{
    makePackDisks();
    writeText(m_src / "Prod.ovf", productAppliance());

    // The two flags for the addresses say whether the imported adapter has the address from the
    // appliance; where they are false it must have another one. KeepNATMACs keeps that of the NAT
    // adapter alone, KeepAllMACs that of the bridged one too. In the last case no entry addresses
    // slot 0, so that adapter is expected to be off.
    struct
    {
        const char *pszCase;
        std::vector<ImportOptions> options;
        const char *pszSlot0Extra; ///< the first adapter entry's new extra configuration, or null
        bool fNatKept, fBridgedKept, fSlot0Enabled;
    } const aCases[] = {
        {"no option", {}, nullptr, false, false, true},
        {"KeepNATMACs", {ImportOptions_KeepNATMACs}, nullptr, true, false, true},
        {"KeepAllMACs", {ImportOptions_KeepAllMACs}, nullptr, true, true, true},
        {"slot 12 reads slot 1", {}, "slot=12;type=NAT", false, false, false},
    };
    for (const auto &rCase : aCases)
    {
        auto const [hrcInterpret, strInterpret] = interpret(m_src / "Prod.ovf");
        ASSERT_EQ(hrcInterpret, S_OK) << strInterpret;
        auto const descs = descriptions();
        ASSERT_EQ(descs.size(), 1u);
        // The extra configuration carries the slot because these adapters come from the machine
        // element. Adapters read from hardware items, as in the first test, have no slot there.
        EXPECT_EQ(entriesOf(descs[0], VirtualSystemDescriptionType_NetworkAdapter),
                  (std::vector<std::string>{"21||NAT|3|slot=0;type=NAT", "21||Bridged|3|slot=1;type=Bridged"}));
        if (rCase.pszSlot0Extra)
        {
            // Both adapter entries have the same type, so a flag picks the first one, the NAT
            // adapter of slot 0.
            bool fFirst = true;
            editEntries(descs[0], [&](VirtualSystemDescriptionType enmType, std::string &, std::string &rExtra) {
                if (enmType == VirtualSystemDescriptionType_NetworkAdapter && fFirst)
                {
                    rExtra = rCase.pszSlot0Extra;
                    fFirst = false;
                }
                return true;
            });
        }
        auto const [hrc, strText] = import(rCase.options);
        ASSERT_EQ(hrc, S_OK) << rCase.pszCase << ": " << strText;
        ComPtr<IMachine> pMachine = importedMachine();
        ASSERT_TRUE(pMachine);
        com::Bstr bstrMac0, bstrMac1;
        BOOL fEnabled0 = FALSE, fEnabled1 = FALSE;
        ComPtr<INetworkAdapter> pNic0, pNic1;
        ASSERT_EQ(pMachine->GetNetworkAdapter(0, pNic0.asOutParam()), S_OK);
        ASSERT_EQ(pMachine->GetNetworkAdapter(1, pNic1.asOutParam()), S_OK);
        pNic0->get_MACAddress(bstrMac0.asOutParam());
        pNic1->get_MACAddress(bstrMac1.asOutParam());
        pNic0->get_Enabled(&fEnabled0);
        pNic1->get_Enabled(&fEnabled1);
        // Both sides are truth values: the test fails when an address is lost that should be kept
        // and also when one is kept that should be new.
        EXPECT_EQ(str(bstrMac0) == "080027AA0001", rCase.fNatKept) << rCase.pszCase << " " << str(bstrMac0);
        EXPECT_EQ(str(bstrMac1) == "080027AA0002", rCase.fBridgedKept) << rCase.pszCase << " " << str(bstrMac1);
        EXPECT_EQ(bool(fEnabled0), rCase.fSlot0Enabled) << rCase.pszCase;
        EXPECT_TRUE(fEnabled1) << rCase.pszCase;

        // The repeated image became one new image per attachment, in entry order.
        com::Bstr bstrName;
        pMachine->get_Name(bstrName.asOutParam());
        // The folder is built from the name the machine received, as the machines of earlier cases
        // stay registered and the later ones get other names.
        std::string const strFolder = (m_vms / str(bstrName)).string();
        // Both attachments of the machine element name the first image, yet the second port has to
        // show disk2.vmdk with the content of the second source.
        EXPECT_EQ(attachmentsOf(pMachine),
                  (std::vector<std::string>{"SATA Controller 0/0 3 " + strFolder + "/disk1.vmdk",
                                            "SATA Controller 1/0 3 " + strFolder + "/disk2.vmdk"}))
            << rCase.pszCase;
        EXPECT_TRUE(imageEquals(strFolder + "/disk2.vmdk", m_src / "disk2.raw")) << rCase.pszCase;
    }
}

} // namespace applianceimportprocesstest

namespace applianceimportprocesstest {

// ---- Concurrent, unfinished and killed imports ----------------------------------------------

/** The files a machine owns in its folder: its settings file (with its backup) and its disks. */
std::set<std::string> ownFilesOf(IMachine *pMachine)
{
    // The result is a list of what may lie in the folder and not of what must: the backup of the
    // settings is included whether or not it exists. Attachments without a path, such as an empty
    // drive, add nothing.
    com::Bstr bstrSettings;
    EXPECT_EQ(pMachine->get_SettingsFilePath(bstrSettings.asOutParam()), S_OK);
    fs::path const settings = str(bstrSettings);
    std::set<std::string> files{settings.filename().string(), settings.filename().string() + "-prev"};
    for (const std::string &strLine : attachmentsOf(pMachine))
        if (size_t const off = strLine.find(" /"); off != std::string::npos)
            files.insert(fs::path(strLine.substr(off + 1)).filename().string());
    return files;
}

// Adds what the tests of interrupted and parallel imports share: one archive, a check that
// whatever is registered is complete, and a clean-up that frees the names for the next round.
class ApplianceImportSafetyTest : public ApplianceImportProcessTest
{
protected:
    /** Pack.ova with the two disks of the strong imports, disk1 of cbDisk1 bytes. */
    void makePackArchive(size_t cbDisk1 = 8 << 20)
    {
        // The capacity in the descriptor is changed along with the size of the raw file. The
        // archive has no manifest, so nothing but the copied content shows whether an import was
        // complete.
        makeDisk("disk1", cbDisk1, 1);
        makeDisk("disk2", 4 << 20, 2);
        std::vector<DiskSpec> disks = packDisks();
        disks[0].cbCapacity = cbDisk1;
        writeText(m_src / "Pack.ovf", envelope(disks, packSystem()));
        pack(m_src, m_src / "Pack.ova", {"Pack.ovf", "disk1.vmdk", "disk2.vmdk"});
    }
    /** Every registered machine is whole: its folder holds only its own files and equal disks. */
    void expectOnlyWholeMachines(const std::string &strCase)
    {
        // Three things are compared: no import marker is left, each machine's folder holds nothing
        // beyond its own files, and the folders are exactly those of the registered machines. With
        // no machine registered, the machines folder therefore has to be empty or absent.
        EXPECT_TRUE(importMarkersIn(m_vms).empty()) << strCase;
        com::SafeIfaceArray<IMachine> aMachines;
        ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
        std::set<std::string> folders;
        for (size_t i = 0; i < aMachines.size(); i++)
        {
            com::Bstr bstrName;
            aMachines[i]->get_Name(bstrName.asOutParam());
            fs::path const dir = m_vms / str(bstrName);
            folders.insert(dir.filename().string());
            std::set<std::string> const own = ownFilesOf(aMachines[i]);
            for (const std::string &strFile : filesIn(dir))
                EXPECT_TRUE(own.count(strFile)) << strCase << ": " << (dir / strFile);
            // The second disk comes last in the archive, so equal content there is a good sign
            // that the import ran to its end. This requires that each registered machine was
            // imported with a disk2.vmdk.
            EXPECT_TRUE(imageEquals(dir / "disk2.vmdk", m_src / "disk2.raw")) << strCase << ": " << dir;
        }
        EXPECT_EQ(filesIn(m_vms), folders) << strCase;
    }
    /** Unregisters and deletes every machine with its disks. */
    void deleteAllMachines()
    {
        com::SafeIfaceArray<IMachine> aMachines;
        ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
        for (size_t i = 0; i < aMachines.size(); i++)
        {
            com::SafeIfaceArray<IMedium> aMedia;
            // The hard disks are detached and returned, and Delete() then removes their files
            // along with the machine. An image left here would be found as an unknown folder or
            // file by the next check.
            ASSERT_EQ(aMachines[i]->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()), S_OK);
            ComPtr<IProgress> pDelete;
            ASSERT_EQ(aMachines[i]->Delete(aMedia.array(), pDelete.asOutParam()), S_OK);
            EXPECT_EQ(finish(pDelete).first, S_OK);
        }
    }
};

TEST_F(ApplianceImportSafetyTest, ConcurrentImportsOfOneApplianceEachGetANameOfTheirOwn)
{
    makePackArchive();
    // Six appliances interpreted before any imports: every description says "Pack".
    std::vector<ComPtr<IAppliance>> appliances;
    // interpret() replaces m_pAppliance each time, so the vector holds the earlier appliances
    // alive. No import starts before the last one is interpreted, or the later ones would propose
    // other names.
    for (int i = 0; i < 6; i++)
    {
        ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
        appliances.push_back(m_pAppliance);
    }
    std::vector<ComPtr<IProgress>> imports;
    // All imports are started before the first is waited for, which is what makes them overlap.
    for (ComPtr<IAppliance> &pAppliance : appliances)
    {
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
        imports.push_back(pProgress);
    }
    for (ComPtr<IProgress> &pProgress : imports)
        EXPECT_EQ(finish(pProgress), std::make_pair(S_OK, std::string()));
    com::SafeIfaceArray<IMachine> aMachines;
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    // Which import gets which number depends on timing, so the names are compared as a set: one
    // "Pack" and the numbers 1 to 5, without a gap or a repetition.
    std::set<std::string> names;
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstrName;
        aMachines[i]->get_Name(bstrName.asOutParam());
        names.insert(str(bstrName));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Pack", "Pack_1", "Pack_2", "Pack_3", "Pack_4", "Pack_5"}));
    expectOnlyWholeMachines("six at once");

    // Two more interpreted before either imports: both propose "Pack_6", and the second takes
    // the next number of the appliance's own name.
    appliances.clear();
    for (int i = 0; i < 2; i++)
    {
        ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
        appliances.push_back(m_pAppliance);
    }
    // In contrast to the six above, these run one after the other: the first one has registered
    // "Pack_6" by the time the second begins, and the second must move on to "Pack_7" although its
    // description is out of date.
    for (ComPtr<IAppliance> &pAppliance : appliances)
    {
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress), std::make_pair(S_OK, std::string()));
    }
    names.clear();
    aMachines.setNull();
    ASSERT_EQ(m_pRoot->get_Machines(aMachines.outParam()), S_OK);
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstrName;
        aMachines[i]->get_Name(bstrName.asOutParam());
        names.insert(str(bstrName));
    }
    EXPECT_EQ(names.count("Pack_6"), 1u);
    EXPECT_EQ(names.count("Pack_7"), 1u);
    // Six machines from the first round and two from this one.
    EXPECT_EQ(names.size(), 8u);
    expectOnlyWholeMachines("two interpreted before either imported");
}

TEST_F(ApplianceImportSafetyTest, AnUnfinishedImportsFolderIsTakenOverAndAnyOtherFolderKept)
{
    makePackArchive();
    // Interpreted while the folder does not exist yet, so the description says "Pack" and the
    // import is the one that meets the leftovers.
    ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
    // Meanwhile: what a server that ended during an import left (its marker and a partial
    // image), and a folder of the user's that holds such a marker beside a file of its own.
    fs::create_directories(m_vms / "Pack");
    // The marker names the files that the import meant to make, one on each line: the settings
    // file and the images. Pack.quil-tmp, written below, is not named but must go as well, since
    // expectOnlyWholeMachines() accepts no unknown file.
    writeText(m_vms / "Pack" / ".quil-import-unfinished", "Pack.quil\ndisk1.vmdk\ndisk2.vmdk\n");
    writeText(m_vms / "Pack" / "disk1.vmdk", "partial");
    writeText(m_vms / "Pack" / "Pack.quil-tmp", "<partial");
    ASSERT_EQ(import().first, S_OK);
    ComPtr<IMachine> pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    com::Bstr bstrName;
    pMachine->get_Name(bstrName.asOutParam());
    EXPECT_EQ(str(bstrName), "Pack");
    EXPECT_TRUE(imageEquals(m_vms / "Pack" / "disk1.vmdk", m_src / "disk1.raw"));
    EXPECT_NE(readFile(m_home / "QuilSVC.log").find("removed the leftovers of an unfinished import in '"
                                                    + (m_vms / "Pack").string() + "'"),
              std::string::npos);
    expectOnlyWholeMachines("taken over");

    fs::create_directories(m_vms / "Pack_1");
    writeText(m_vms / "Pack_1" / ".quil-import-unfinished", "Pack_1.quil\n");
    // This file is not named in the marker, which makes the folder the user's and not a mere
    // leftover.
    writeText(m_vms / "Pack_1" / "notes.txt", "mine");
    ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
    ASSERT_EQ(import().first, S_OK);
    pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    pMachine->get_Name(bstrName.asOutParam());
    // Interpreted as "Pack_1" beside the registered "Pack"; that folder is not the import's,
    // which takes the next number of the appliance's name.
    EXPECT_EQ(str(bstrName), "Pack_2");
    // Both files stay, the marker included: a folder that is not taken over is not touched at all.
    // For that reason expectOnlyWholeMachines() cannot be used at this point.
    EXPECT_EQ(filesIn(m_vms / "Pack_1"), (std::set<std::string>{".quil-import-unfinished", "notes.txt"}));
    EXPECT_TRUE(imageEquals(m_vms / "Pack_2" / "disk2.vmdk", m_src / "disk2.raw"));
}

TEST_F(ApplianceImportSafetyTest, AFolderAnImportWasStillMakingGoesAtTheNextStart)
{
    // What a server killed while an import made its folder leaves: the folder under its
    // reserving name, empty or with the marker (or the marker's temporary file) alone. A
    // reserving name with a file of another kind in it stays.
    for (const char *pszName : {".quil-import-Pack", ".quil-import-Pack_1", ".quil-import-Pack_2", ".quil-import-Mine"})
        fs::create_directories(m_vms / pszName);
    writeText(m_vms / ".quil-import-Pack_1" / ".quil-import-unfinished-tmp", "Pack_1.quil\n");
    writeText(m_vms / ".quil-import-Pack_2" / ".quil-import-unfinished", "Pack_2.quil\n");
    writeText(m_vms / ".quil-import-Mine" / "notes.txt", "mine");
    pid_t const pidServer = serverPidOf(m_home);
    ASSERT_GT(pidServer, 0);
    // SIGKILL cannot be caught, so the server has no chance to tidy up. The folders above were
    // made by the test while it ran, and just a new server can be what removes them.
    ASSERT_EQ(::kill(pidServer, SIGKILL), 0);
    m_pAppliance.setNull();
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));
    connect();
    // Checked right after connect(), before any import, so the removal has to be part of the
    // server's start.
    EXPECT_EQ(filesIn(m_vms), std::set<std::string>{".quil-import-Mine"});
    EXPECT_EQ(filesIn(m_vms / ".quil-import-Mine"), std::set<std::string>{"notes.txt"});
    EXPECT_NE(readFile(m_home / "QuilSVC.log").find("removed the folder '" + (m_vms / ".quil-import-Pack_1").string()),
              std::string::npos);

    // The next import takes the appliance's own name, and its folder shows no reserving name.
    makePackArchive();
    ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
    ASSERT_EQ(import().first, S_OK);
    ComPtr<IMachine> pMachine = importedMachine();
    ASSERT_TRUE(pMachine);
    com::Bstr bstrName;
    pMachine->get_Name(bstrName.asOutParam());
    EXPECT_EQ(str(bstrName), "Pack");
    EXPECT_EQ(filesIn(m_vms), (std::set<std::string>{".quil-import-Mine", "Pack"}));
}

TEST_F(ApplianceImportSafetyTest, AnImportKilledAnywhereLeavesNothingTheNextImportTripsOver)
{
    // The first disk is made larger than usual, 48 MiB of data that hardly compresses, so that the
    // import lasts long enough to be killed between its stages.
    makePackArchive(48 << 20);
    fs::path const pack = m_vms / "Pack";
    // Each point is recognised by a file that the import makes, in the order in which the import
    // is expected to reach them. The paths name the folder "Pack", so that name has to be free at
    // the start of each round.
    struct
    {
        const char *pszCase;
        std::function<bool()> fnReached;
    } const aPoints[] = {
        {"folder made", [&] { return fs::exists(pack / ".quil-import-unfinished"); }},
        {"settings written", [&] { return fs::exists(pack / "Pack.quil"); }},
        {"first image begun", [&] { return fs::exists(pack / "disk1.vmdk"); }},
        {"second image begun", [&] { return fs::exists(pack / "disk2.vmdk"); }},
    };
    for (const auto &rPoint : aPoints)
    {
        ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK) << rPoint.pszCase;
        pid_t const pidServer = serverPidOf(m_home);
        ASSERT_GT(pidServer, 0);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK);
        // Looks every 200 microseconds so that the kill falls close to the stage. If the stage is
        // missed, the loop gives up after 60 seconds and the kill still happens; the checks that
        // follow hold for a finished import as well.
        for (auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !rPoint.fnReached() && std::chrono::steady_clock::now() < tsEnd;)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(::kill(pidServer, SIGKILL), 0);
        // The references to the dead server are dropped before the new one is connected to;
        // interpret() makes a new appliance there.
        pProgress.setNull();
        m_pAppliance.setNull();
        m_pRoot.setNull();
        ASSERT_TRUE(waitForServerEnd(m_home));

        // The next server: the import either finished or left nothing, and a new one succeeds.
        connect();
        expectOnlyWholeMachines(std::string(rPoint.pszCase) + ", after the restart");
        ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
        auto const [hrc, strText] = import();
        EXPECT_EQ(hrc, S_OK) << rPoint.pszCase << ": " << strText;
        expectOnlyWholeMachines(std::string(rPoint.pszCase) + ", after the next import");
        // Needed for the next round: it looks for files in "Pack", and a machine still registered
        // under that name would send the import to another folder.
        deleteAllMachines();
        // A failed ASSERT inside a helper ends just the helper. This check ends the test, so that
        // later rounds do not run on a state that is already wrong.
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST_F(ApplianceImportSafetyTest, ACancelAnywhereInAnImportLeavesNothingAndTheServerLives)
{
    // An image read from a file and one made empty, so that a cancel meets both kinds of disk
    // task at their start, in a plain package and in an archive.
    makeDisk("disk1", 16 << 20, 1);
    makeDisk("disk2", 4 << 20, 2);
    std::vector<DiskSpec> disks = packDisks();
    disks[0].cbCapacity = 16 << 20;
    // The disk without a file is attached between the two with files, so the import goes from
    // copying to creating and back to copying.
    disks.push_back({"vmdisk3", "", 32 << 20});
    std::string const strSystem = system("Pack", cpus(1, "1") + memoryMB(2, "256") + ide(3, 0) + sata(4)
                                                     + disk(5, 3, 0, "vmdisk1") + disk(6, 4, 0, "vmdisk3")
                                                     + disk(7, 4, 1, "vmdisk2"));
    writeText(m_src / "Pack.ovf", envelope(disks, strSystem));
    pack(m_src, m_src / "Pack.ova", {"Pack.ovf", "disk1.vmdk", "disk2.vmdk"});
    pid_t const pidServer = serverPidOf(m_home);
    ASSERT_GT(pidServer, 0);

    // A whole import first: the run the random cancel points are spread over.
    ASSERT_EQ(interpret(m_src / "Pack.ova").first, S_OK);
    // Measured on this machine and build, so the random points below cover the run whether the
    // host is fast or slow.
    auto const tsStart = std::chrono::steady_clock::now();
    ASSERT_EQ(import(), std::make_pair(S_OK, std::string()));
    auto const cUsWhole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tsStart).count();
    deleteAllMachines();

    // The seed differs from run to run. It is put into the trace so that a failure names it and
    // the same cancel points can be drawn again.
    unsigned const uSeed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(uSeed));
    std::mt19937 rng(uSeed);
    // In microseconds: the first range covers the first 50 milliseconds, where the import makes
    // its folder and starts its disks, the second the whole measured run.
    std::uniform_int_distribution<long> early(0, 50000), anywhere(0, long(cUsWhole));
    unsigned cCancelled = 0;
    for (int i = 0; i < 40; i++)
    {
        // The first 20 rounds cancel early and the other 20 anywhere. Even rounds use the archive
        // and odd ones the plain files, so both forms occur in both halves.
        long const cUs = i < 20 ? early(rng) : anywhere(rng);
        fs::path const source = m_src / (i % 2 ? "Pack.ovf" : "Pack.ova");
        std::string const strCase = source.filename().string() + ", cancel at " + std::to_string(cUs) + " us";
        ASSERT_EQ(interpret(source).first, S_OK) << strCase;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << strCase;
        std::this_thread::sleep_for(std::chrono::microseconds(cUs));
        // The result is kept and judged later, because whether the cancel came in time is known
        // just after finish(). The two must agree: a failed import with an accepted cancel, or a
        // finished one with a refused cancel.
        HRESULT const hrcCancel = pProgress->Cancel();
        auto const [hrc, strText] = finish(pProgress);
        // The same process ID shows that the server did not crash and get started anew, which the
        // calls alone might not reveal.
        ASSERT_EQ(serverPidOf(m_home), pidServer) << strCase;
        BOOL fCanceled = FALSE;
        EXPECT_EQ(pProgress->get_Canceled(&fCanceled), S_OK);
        if (FAILED(hrc))
        {
            // Cancelled in time: nothing of the import is left.
            cCancelled++;
            EXPECT_EQ(hrcCancel, S_OK) << strCase;
            EXPECT_TRUE(fCanceled) << strCase << ": " << strText;
            // Relies on the end of each earlier round, which either left nothing or deleted its
            // machine; a machine still registered would be counted here.
            expectNothingLeft(strCase + ": " + strText);
            EXPECT_TRUE(importMarkersIn(m_vms).empty()) << strCase;
        }
        else
        {
            // Too late: the import refused the cancel and keeps its machine, whole.
            EXPECT_EQ(hrcCancel, QUIL_E_INVALID_OBJECT_STATE) << strCase;
            EXPECT_FALSE(fCanceled) << strCase;
            expectOnlyWholeMachines(strCase);
            deleteAllMachines();
        }
        ASSERT_FALSE(HasFatalFailure());
    }
    // If no cancel had come in time, the rounds would have checked just finished imports and shown
    // nothing about the clean-up.
    EXPECT_GT(cCancelled, 0u);
    // The server still imports.
    ASSERT_EQ(interpret(m_src / "Pack.ovf").first, S_OK);
    EXPECT_EQ(import(), std::make_pair(S_OK, std::string()));
    expectOnlyWholeMachines("after the cancels");
}

} // namespace applianceimportprocesstest
