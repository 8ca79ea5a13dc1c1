// The OVF descriptor reader: the two forms of one appliance, every rule a descriptor can break
// (exact text and line), and what untrusted text cannot make the parser do.
#include <ovf/ovf-reader.h>
#include <ovf/ovf-formats.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ovfreadertest {

// Feeds small OVF descriptors to ovf::EnvelopeReader and checks either the records it builds or
// the exception it throws. The helpers nest: item writes one line of hardware, systemWithItems
// puts such lines into a system, and envelope adds the root element, so the line numbers in the
// expected errors follow from the newlines these helpers write. readText passes the result to the
// reader from memory; the reader parses in its constructor, so a bad descriptor shows up as an
// exception there. Broken OVF rules are expected as OVFLogicError, and text that the XML layer
// refuses as XmlError. The appliance test reads its descriptors from g_strFiles and compares whole
// readers through dump.
const std::string g_strFiles = QUIL_OVF_FILES_DIR;

// Binary mode hands the parser the bytes as they are stored. A file that cannot be opened gives an
// empty string instead of an error here; the reader refuses empty text (the "empty" case further
// down), so a missing fixture still fails the test that wanted it.
std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The name stands in for a path and comes back in the error texts, which is why the expected
// strings below say "test.ovf". An exception from the constructor passes straight through to the
// caller, and then no reader is returned.
std::unique_ptr<ovf::EnvelopeReader> readText(const std::string &strText, const char *pszName = "test.ovf")
{
    return std::make_unique<ovf::EnvelopeReader>(strText.data(), strText.size(), RTCString(pszName));
}

/** The first line of every test descriptor; what follows starts on line 2. */
const char g_szEnvelope[] =
    "<Envelope xmlns=\"http://schemas.dmtf.org/ovf/envelope/1\" xmlns:ovf=\"http://schemas.dmtf.org/ovf/envelope/1\""
    " xmlns:rasd=\"urn:rasd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:quil=\"urn:quil\">\n";

/** An envelope around the body. */
std::string envelope(const std::string &strBody)
{
    // The expected line numbers rely on g_szEnvelope holding exactly one newline, at its end; a
    // second one would push each of them down by one.
    return g_szEnvelope + strBody + "</Envelope>\n";
}

/** A system whose hardware section holds the items, one per line from line 4 on. */
std::string systemWithItems(const std::string &strItems, const std::string &strBefore = "")
{
    return envelope(strBefore + "<VirtualSystem ovf:id=\"vm\">\n<VirtualHardwareSection>\n" + strItems
                    + "</VirtualHardwareSection>\n</VirtualSystem>\n");
}

// Ends with the only newline it writes itself, so one call is one line of the descriptor as long
// as strMore has no newline. pszAttrs is pasted directly behind "<Item" and must therefore begin
// with a space; strMore is put in as raw XML after the resource type and is not escaped.
std::string item(uint32_t idInstance, uint32_t uType, const std::string &strMore = "", const char *pszAttrs = "")
{
    return "<Item" + std::string(pszAttrs) + "><rasd:InstanceID>" + std::to_string(idInstance)
           + "</rasd:InstanceID><rasd:ResourceType>" + std::to_string(uType) + "</rasd:ResourceType>" + strMore
           + "</Item>\n";
}

/** Everything of a reader's records, one value per line, for comparing two readers. */
std::string dump(const ovf::EnvelopeReader &r)
{
    // The reader's path is left out on purpose of the comparison: one caller compares a reader
    // made from a file with one named "a.ovf", and these would differ in nothing else. A field
    // added to the records has to be added here too, or a difference in it goes unnoticed.
    std::ostringstream o;
    for (const auto &[strId, d] : r.disks)
        o << "disk " << strId.c_str() << ' ' << d.diskId.c_str() << ' ' << d.capacity << ' ' << d.populatedSize << ' '
          << d.format.c_str() << ' ' << d.quilUuid.c_str() << ' ' << d.href.c_str() << ' ' << d.fileSize << ' '
          << d.chunkSize << ' ' << d.compression.c_str() << ' ' << d.suggestedSizeMB << '\n';
    for (const ovf::VirtualSystemRecord &v : r.virtualSystems)
    {
        // The three device flags are printed without separators, as three digits such as 011 for a
        // system with a CD-ROM drive and a USB controller but no floppy drive. For the machine
        // element only its presence is printed, since a pointer into one reader's document could
        // never equal a pointer into another's.
        o << "system " << v.id.c_str() << '|' << v.annotation.c_str() << '|' << v.cimOsType << '|'
          << v.osDescription.c_str() << '|' << v.quilOsType.c_str() << '|' << v.virtualSystemType.c_str() << '|'
          << v.memoryBytes << '|' << v.cpuCount << '|' << v.hasFloppyDrive << v.hasCdromDrive << v.hasUsbController
          << '|' << v.soundCardType.c_str() << '|' << v.licenseText.c_str() << '|' << v.product.c_str() << '|'
          << v.vendor.c_str() << '|' << v.version.c_str() << '|' << v.productUrl.c_str() << '|' << v.vendorUrl.c_str()
          << '|' << (v.quilMachineElement != nullptr) << '\n';
        // The key is printed beside the item's own instanceId, so an item filed under the wrong
        // number shows up in the text.
        for (const auto &[id, i] : v.items)
            o << " item " << id << ' ' << i.instanceId << ' ' << i.resourceType << ' ' << i.resourceSubType.c_str()
              << ' ' << i.resourceRequired << ' ' << i.parent << ' ' << i.address.c_str() << ' ' << i.addressNumber
              << ' ' << i.addressOnParent.c_str() << ' ' << i.virtualQuantity << ' ' << i.connection.c_str() << ' '
              << i.caption.c_str() << ' ' << i.automaticAllocation << '\n';
        for (const ovf::EthernetAdapterRecord &a : v.ethernetAdapters)
            o << " nic " << a.adapterType.c_str() << ' ' << a.networkName.c_str() << '\n';
        for (const auto &[id, c] : v.controllers)
            o << " controller " << id << ' ' << c.instanceId << ' ' << c.system << ' ' << c.controllerType.c_str()
              << ' ' << c.address << ' ' << c.primary << '\n';
        for (const auto &[strId, vd] : v.virtualDisks)
            o << " vdisk " << strId.c_str() << ' ' << vd.controllerInstanceId << ' ' << vd.addressOnParent << ' '
              << vd.diskId.c_str() << '\n';
    }
    return o.str();
}

// First compares the two forms as a whole through dump, then checks one of them value by value.
// The second half is needed because two readers that made the same mistake would still have equal
// dumps.
TEST(OvfReader, BothFormsOfOneApplianceGiveTheSameRecords)
{
    std::string const str10 = readFile(g_strFiles + "/appliance-1.0.ovf");
    std::string const str09 = readFile(g_strFiles + "/appliance-0.9.ovf");
    // Both texts get the same name, so nothing but their content can set the two readers apart.
    auto p10 = readText(str10, "a.ovf");
    auto p09 = readText(str09, "a.ovf");
    EXPECT_EQ(dump(*p10), dump(*p09));
    // The file constructor reads the same.
    ovf::EnvelopeReader FromFile(RTCString((g_strFiles + "/appliance-1.0.ovf").c_str()));
    EXPECT_EQ(dump(FromFile), dump(*p10));
    EXPECT_STREQ(FromFile.path.c_str(), (g_strFiles + "/appliance-1.0.ovf").c_str());

    // The values need checking on one reader only, as the comparisons above have tied the other
    // two to it.
    const ovf::EnvelopeReader &r = *p10;
    // A failed ASSERT leaves the test at once, whereas a failed EXPECT lets it go on. The counts
    // are asserted wherever code below relies on them: front() and back() on an empty container
    // would be undefined behaviour.
    ASSERT_EQ(r.disks.size(), 3u);
    const ovf::DiskRecord &d1 = r.disks.at("vmdisk1");
    EXPECT_EQ(d1.capacity, 4294967296);
    EXPECT_EQ(d1.populatedSize, 1924145152);
    EXPECT_STREQ(d1.format.c_str(), ovf::g_pcszVmdkStreamOptimized);
    EXPECT_STREQ(d1.quilUuid.c_str(), "4c2a3c1e-7d1f-4f7b-9a1c-0a4f5e6d7c8b");
    EXPECT_STREQ(d1.href.c_str(), "web-disk1.vmdk");
    EXPECT_EQ(d1.fileSize, 180114671);
    // The suggested size is the capacity in units of 1048576 bytes: 4294967296 / 1048576 = 4096.
    EXPECT_EQ(d1.suggestedSizeMB, 4096u);
    EXPECT_STREQ(r.disks.at("vmdisk2").compression.c_str(), "gzip");
    // -1 marks a size that the descriptor does not give, which keeps it apart from a real size of
    // 0. The file size of "scratch" below follows the same rule.
    EXPECT_EQ(r.disks.at("vmdisk2").populatedSize, -1);
    // A disk without a file: no href, no file size.
    EXPECT_STREQ(r.disks.at("scratch").href.c_str(), "");
    EXPECT_EQ(r.disks.at("scratch").fileSize, -1);

    // Nested collections flatten in document order.
    ASSERT_EQ(r.virtualSystems.size(), 2u);
    const ovf::VirtualSystemRecord &web = r.virtualSystems.front();
    const ovf::VirtualSystemRecord &db = r.virtualSystems.back();
    EXPECT_STREQ(web.id.c_str(), "web");
    EXPECT_STREQ(db.id.c_str(), "db");

    EXPECT_EQ(web.cimOsType, 94u);
    EXPECT_STREQ(web.osDescription.c_str(), "Ubuntu 64-bit");
    EXPECT_STREQ(web.quilOsType.c_str(), "Ubuntu_64");
    EXPECT_STREQ(web.virtualSystemType.c_str(), "vmx-07");
    EXPECT_STREQ(web.product.c_str(), "Web Appliance");
    EXPECT_STREQ(web.vendorUrl.c_str(), "http://www.example.com");
    EXPECT_STREQ(web.licenseText.c_str(), "Use at your own risk.");
    EXPECT_STREQ(web.annotation.c_str(), "The front end.");
    EXPECT_EQ(web.cpuCount, 2);
    // The record holds bytes, not megabytes: 1024 shifted left by 20 bits is 1073741824. The ull
    // suffix makes the shift happen in 64 bits.
    EXPECT_EQ(web.memoryBytes, 1024ull << 20);
    EXPECT_TRUE(web.hasCdromDrive);
    EXPECT_TRUE(web.hasUsbController);
    EXPECT_FALSE(web.hasFloppyDrive);
    EXPECT_STREQ(web.soundCardType.c_str(), "ensoniq1371");
    EXPECT_EQ(web.quilMachineElement, nullptr);
    // The DVD item that is not required is ignored but kept as an item.
    EXPECT_FALSE(web.items.at(13).resourceRequired);

    // Adapters in InstanceID order (8 before 9), not document order.
    ASSERT_EQ(web.ethernetAdapters.size(), 2u);
    EXPECT_STREQ(web.ethernetAdapters.front().adapterType.c_str(), "E1000");
    EXPECT_STREQ(web.ethernetAdapters.front().networkName.c_str(), "Backend");
    EXPECT_STREQ(web.ethernetAdapters.back().adapterType.c_str(), "PCNet32");

    // IDE at address 1 first, address 0 later: the later one is primary.
    ASSERT_EQ(web.controllers.size(), 3u);
    EXPECT_FALSE(web.controllers.at(3).primary);
    EXPECT_TRUE(web.controllers.at(4).primary);
    // The SATA controller is primary although IDE controller 4 is primary as well, so a system can
    // have more than one controller with the flag set.
    EXPECT_EQ(web.controllers.at(5).system, ovf::ControllerSystem_SATA);
    EXPECT_TRUE(web.controllers.at(5).primary);

    // Virtual disks are keyed by the id of the disk they refer to, which is the same id that keys
    // r.disks, so one id leads from the attachment to the image.
    ASSERT_EQ(web.virtualDisks.size(), 2u);
    // Disks name their controller by InstanceID, so 4 and 5 here are the keys of web.controllers
    // checked above and not positions in a list.
    EXPECT_EQ(web.virtualDisks.at("vmdisk1").controllerInstanceId, 4u);
    EXPECT_EQ(web.virtualDisks.at("scratch").controllerInstanceId, 5u);
    EXPECT_EQ(web.virtualDisks.at("scratch").addressOnParent, 1u);

    EXPECT_EQ(db.cimOsType, 1u);
    EXPECT_EQ(db.cpuCount, 1);
    EXPECT_EQ(db.memoryBytes, 512ull << 20);
    EXPECT_EQ(db.controllers.at(2).system, ovf::ControllerSystem_SCSI);
    EXPECT_STREQ(db.controllers.at(2).controllerType.c_str(), "LsiLogic");
    EXPECT_TRUE(db.hasFloppyDrive);
    EXPECT_EQ(db.virtualDisks.at("vmdisk2").controllerInstanceId, 2u);
}

// One broken descriptor and the complete error text it must produce.
struct OvfErrorCase
{
    // Label for the failure output; it tells which row of the table went wrong.
    const char *pszWhat;
    // Owns its text, because most rows are put together at run time by the helpers and a pointer
    // into such a temporary would dangle once the table is built.
    std::string strText;
    // Compared in full, so the file name, the wording and the line number are all fixed by it.
    const char *pszError;
};

TEST(OvfReader, EveryRuleFailsWithItsTextAndLine)
{
    // Declares disk d1 for the last two rows, so that their hard disk items fail on the parent or
    // on the form of the host resource and not because the disk is unknown.
    std::string const strDisk = "<DiskSection>\n<Disk ovf:diskId=\"d1\" ovf:format=\"f\" ovf:capacity=\"1048576\"/>\n</DiskSection>\n";
    OvfErrorCase const aCases[] = {
        {"root", "<Other/>", "Root element in OVF file must be \"Envelope\"."},
        {"untyped section in a system", envelope("<VirtualSystem>\n<Section/>\n</VirtualSystem>\n"),
         "Error reading \"test.ovf\": element \"Section\" has no \"type\" attribute, line 3"},
        {"disk without capacity", envelope("<DiskSection>\n<Disk ovf:diskId=\"d\" ovf:format=\"f\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": missing or invalid attribute 'capacity' in 'DiskSection' element, line 3"},
        {"capacity not a number",
         envelope("<DiskSection>\n<Disk ovf:diskId=\"d\" ovf:format=\"f\" ovf:capacity=\"${size}\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": missing or invalid attribute 'capacity' in 'DiskSection' element, line 3"},
        {"disk without id", envelope("<DiskSection>\n\n<Disk ovf:format=\"f\" ovf:capacity=\"1\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": missing or invalid attribute 'diskId' in 'DiskSection' element, line 4"},
        {"fileRef naming no File",
         envelope("<References>\n<File ovf:id=\"f1\" ovf:href=\"a.vmdk\"/>\n</References>\n<DiskSection>\n"
                  "<Disk ovf:diskId=\"d\" ovf:format=\"f\" ovf:capacity=\"1\" ovf:fileRef=\"f2\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": cannot find References/File element for ID 'f2' referenced by 'Disk' element, line 6"},
        {"fileRef without References",
         envelope("<DiskSection>\n<Disk ovf:diskId=\"d\" ovf:format=\"f\" ovf:capacity=\"1\" ovf:fileRef=\"f1\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": cannot find References/File element for ID 'f1' referenced by 'Disk' element, line 3"},
        {"File without href",
         envelope("<References>\n<File ovf:id=\"f1\" ovf:size=\"5\"/>\n</References>\n<DiskSection>\n"
                  "<Disk ovf:diskId=\"d\" ovf:format=\"f\" ovf:capacity=\"1\" ovf:fileRef=\"f1\"/>\n</DiskSection>\n"),
         "Error reading \"test.ovf\": missing or invalid attribute 'href' in 'File' element, line 3"},
        {"bad OS id", envelope("<VirtualSystem>\n<OperatingSystemSection ovf:id=\"linux\"/>\n</VirtualSystem>\n"),
         "Error reading \"test.ovf\": missing or invalid 'ovf:id' attribute in operating system section element, line 3"},
        {"OS id missing", envelope("<VirtualSystem>\n<OperatingSystemSection/>\n</VirtualSystem>\n"),
         "Error reading \"test.ovf\": missing or invalid 'ovf:id' attribute in operating system section element, line 3"},
        {"unknown element under Item", systemWithItems(item(1, 3, "<rasd:Foo>1</rasd:Foo>")),
         "Error reading \"test.ovf\": unknown element \"Foo\" under Item element, line 4"},
        {"CPU 65536", systemWithItems(item(1, 3, "<rasd:VirtualQuantity>65536</rasd:VirtualQuantity>")),
         "Error reading \"test.ovf\": CPU count 65536 is larger than 65535, line 4"},
        {"CPU -5", systemWithItems(item(1, 3, "<rasd:VirtualQuantity>-5</rasd:VirtualQuantity>")),
         "Error reading \"test.ovf\": CPU count -5 is negative, line 4"},
        {"memory -5",
         systemWithItems(item(1, 4, "<rasd:AllocationUnits>MB</rasd:AllocationUnits><rasd:VirtualQuantity>-5</rasd:VirtualQuantity>")),
         "Error reading \"test.ovf\": memory size -5 MB is negative, line 4"},
        {"memory beyond 64 bits of bytes",
         systemWithItems(item(1, 4, "<rasd:AllocationUnits>MB</rasd:AllocationUnits>"
                                    "<rasd:VirtualQuantity>12345678901234567</rasd:VirtualQuantity>")),
         "Error reading \"test.ovf\": memory size 12345678901234567 MB is larger than 17592186044415 MB, line 4"},
        {"memory in mb",
         systemWithItems(item(1, 4, "<rasd:AllocationUnits>mb</rasd:AllocationUnits><rasd:VirtualQuantity>5</rasd:VirtualQuantity>")),
         "Error reading \"test.ovf\": Invalid allocation unit \"mb\" specified with memory size item, line 4"},
        {"memory in GiB",
         systemWithItems("\n" + item(1, 4, "<rasd:AllocationUnits>byte * 2^30</rasd:AllocationUnits>")),
         "Error reading \"test.ovf\": Invalid allocation unit \"byte * 2^30\" specified with memory size item, line 5"},
        {"memory without units", systemWithItems(item(1, 4)),
         "Error reading \"test.ovf\": Invalid allocation unit \"\" specified with memory size item, line 4"},
        {"required DVD drive", systemWithItems(item(1, 16)),
         "Error reading \"test.ovf\": Unknown resource type 16 in hardware item, line 4"},
        {"SATA with LsiLogic",
         systemWithItems(item(1, 20, "<rasd:Caption>sataController0</rasd:Caption><rasd:ResourceSubType>LsiLogic</rasd:ResourceSubType>")),
         "Error reading \"test.ovf\": Host resource of type \"Other Storage Device (20)\" is supported with SATA AHCI controllers only, line 4"},
        {"disk with a bad parent",
         systemWithItems(item(1, 5) + item(2, 17, "<rasd:Parent>7</rasd:Parent><rasd:HostResource>ovf:/disk/d1</rasd:HostResource>"),
                         strDisk),
         "Error reading \"test.ovf\": Hard disk item with instance ID 2 specifies invalid parent 7, line 8"},
        {"host resource of another form",
         systemWithItems(item(1, 5) + item(2, 17, "<rasd:Parent>1</rasd:Parent><rasd:HostResource>disk/d1</rasd:HostResource>"),
                         strDisk),
         "Error reading \"test.ovf\": Hard disk item with instance ID 2 specifies invalid host resource \"disk/d1\", line 8"},
    };
    for (const OvfErrorCase &rCase : aCases)
    {
        try
        {
            readText(rCase.strText);
            // Reached only if the constructor did not throw. ADD_FAILURE records the failure
            // without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << rCase.pszWhat << ": accepted";
        }
        catch (const ovf::OVFLogicError &rErr)
        {
            // Other exception types are not caught here; one of those would end the whole test,
            // and the rows after it would not be tried.
            EXPECT_STREQ(rErr.what(), rCase.pszError) << rCase.pszWhat;
        }
    }
}

TEST(OvfReader, DiskSectionAfterTheSystemLeavesItsDisksUnknown)
{
    std::string const strText = envelope("<VirtualSystem>\n<VirtualHardwareSection>\n" + item(1, 5)
                                         + item(2, 17, "<rasd:Parent>1</rasd:Parent><rasd:HostResource>ovf:/disk/d1</rasd:HostResource>")
                                         + "</VirtualHardwareSection>\n</VirtualSystem>\n<DiskSection>\n"
                                           "<Disk ovf:diskId=\"d1\" ovf:format=\"f\" ovf:capacity=\"1\"/>\n</DiskSection>\n");
    try
    {
        readText(strText);
        ADD_FAILURE() << "accepted";
    }
    catch (const ovf::OVFLogicError &rErr)
    {
        EXPECT_STREQ(rErr.what(), "Error reading \"test.ovf\": Hard disk item with instance ID 2 specifies invalid host "
                                  "resource \"ovf:/disk/d1\", line 5");
    }
}

// Collects input that has to be accepted, the counterpart of the error table, in a single
// descriptor. An exception from any part of it fails the whole test, so the checks after the read
// only have to look at the resulting values.
TEST(OvfReader, BoundariesAndLenientCases)
{
    // Directly under Envelope an untyped Section is skipped; CPU 65535 and "MB" are accepted; a
    // DVD item that is not required is ignored; the later of two items or disks with one id wins.
    std::string const strText = envelope(
        "<Section/>\n"
        "<DiskSection>\n"
        "<Disk ovf:diskId=\"small\" ovf:format=\"f\" ovf:capacity=\"1048575\"/>\n"
        "<Disk ovf:diskId=\"one\" ovf:format=\"f\" ovf:capacity=\"7\"/>\n"
        "<Disk ovf:diskId=\"one\" ovf:format=\"g\" ovf:capacity=\"1048576\"/>\n"
        "<Disk ovf:diskId=\"zero\" ovf:format=\"f\" ovf:capacity=\"0\"/>\n"
        "</DiskSection>\n"
        "<VirtualSystem>\n<VirtualHardwareSection>\n"
        + item(1, 3, "<rasd:VirtualQuantity>65535</rasd:VirtualQuantity>")
        + item(2, 4, "<rasd:AllocationUnits>MB</rasd:AllocationUnits><rasd:VirtualQuantity>512</rasd:VirtualQuantity>")
        + item(3, 16, "", " ovf:required=\"false\"")
        + item(4, 10, "<rasd:ResourceSubType>first</rasd:ResourceSubType>")
        + item(4, 10, "<rasd:ResourceSubType>second</rasd:ResourceSubType>")
        + item(5, 5, "<rasd:Address>0</rasd:Address>") + item(6, 5, "<rasd:Address>1</rasd:Address>")
        + item(7, 20, "<rasd:Caption>SATACONTROLLER1</rasd:Caption><rasd:ResourceSubType>ahci</rasd:ResourceSubType>")
        + item(8, 99, "<rasd:VirtualQuantity>many</rasd:VirtualQuantity>", " required=\"false\"")
        + "</VirtualHardwareSection>\n</VirtualSystem>\n");
    auto p = readText(strText);
    // 1048575 bytes is one short of a megabyte and would come to 0 MB, so the suggestion is 10000
    // instead; capacity 0, checked below, gets the same value. A capacity of exactly 1048576 gives
    // 1.
    EXPECT_EQ(p->disks.at("small").suggestedSizeMB, 10000u);
    // Comes from the second disk called "one". The first has a capacity of 7 bytes and would have
    // given 10000.
    EXPECT_EQ(p->disks.at("one").suggestedSizeMB, 1u);
    EXPECT_STREQ(p->disks.at("one").format.c_str(), "g");
    EXPECT_EQ(p->disks.at("zero").suggestedSizeMB, 10000u);
    ASSERT_EQ(p->virtualSystems.size(), 1u);
    const ovf::VirtualSystemRecord &v = p->virtualSystems.front();
    EXPECT_EQ(v.cpuCount, 65535);
    EXPECT_EQ(v.memoryBytes, 536870912u);
    // Items 4 and 4 leave a single adapter, so the replaced item adds none of its own.
    ASSERT_EQ(v.ethernetAdapters.size(), 1u);
    EXPECT_STREQ(v.ethernetAdapters.front().adapterType.c_str(), "second");
    // Controllers 5 and 6 are both IDE; the one at address 0 is primary and the one at address 1
    // is not.
    EXPECT_TRUE(v.controllers.at(5).primary);
    EXPECT_FALSE(v.controllers.at(6).primary);
    // The caption is in capitals and the subtype is "ahci" in small letters, yet this still counts
    // as a SATA AHCI controller: letter case does not decide it.
    EXPECT_EQ(v.controllers.at(7).system, ovf::ControllerSystem_SATA);
    // Item 8 also writes its attribute as plain required, without the ovf prefix that item 3 uses,
    // and that spelling is accepted too.
    EXPECT_EQ(v.items.at(8).virtualQuantity, 0u) << "a text that is no number leaves the default";

    // Two IDE controllers at one address: the lower InstanceID is primary.
    auto pSame = readText(systemWithItems(item(3, 5, "<rasd:Address>0</rasd:Address>")
                                          + item(2, 5, "<rasd:Address>0</rasd:Address>")));
    // The item with InstanceID 3 comes first in the text, so this shows that the number breaks the
    // tie and not the document order.
    EXPECT_TRUE(pSame->virtualSystems.front().controllers.at(2).primary);
    EXPECT_FALSE(pSame->virtualSystems.front().controllers.at(3).primary);
}

// These inputs must fail before any OVF rule is looked at. The hostile case plants a real file
// with known content, so that a parser which did resolve the entity would have something to give
// away.
TEST(OvfReader, MalformedAndHostileTextFailInTheXmlLayer)
{
    // An entity that would pull in a local file: the DOCTYPE is refused before anything is read.
    char szSecret[] = "/tmp/quil-ovf-secret-XXXXXX";
    // mkstemp replaces the XXXXXX in the array with the name it picked. The array must therefore
    // be writable, and strHostile may be built only after this call, or it would name a file that
    // does not exist.
    int const fd = mkstemp(szSecret);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "TOPSECRET", 9), 9);
    close(fd);
    std::string const strHostile = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE Envelope [\n<!ENTITY x SYSTEM \"file://")
                                   + szSecret + "\">\n]>\n<Envelope><References><File ovf:id=\"&x;\"/></References></Envelope>";
    // pszError is only the start of the message here. What follows "Error parsing 'test.ovf': " in
    // the other two rows is the parser's own wording, which the test leaves open.
    struct
    {
        const char *pszWhat;
        std::string strText;
        const char *pszError;
    } const aCases[] = {
        {"unclosed", envelope("<VirtualSystem>\n"), "Error parsing 'test.ovf': "},
        {"external entity", strHostile,
         "Error parsing 'test.ovf': Documents with a DOCTYPE declaration are not accepted (line 2)"},
        {"empty", "", "Error parsing 'test.ovf': "},
    };
    for (const auto &rCase : aCases)
    {
        try
        {
            readText(rCase.strText);
            ADD_FAILURE() << rCase.pszWhat << ": accepted";
        }
        catch (const xml::XmlError &rErr)
        {
            std::string const strWhat = rErr.what();
            // rfind with position 0 can match only at the very beginning, so a result of 0 means
            // that the text starts with the expected prefix.
            EXPECT_EQ(strWhat.rfind(rCase.pszError, 0), 0u) << rCase.pszWhat << ": " << strWhat;
            // Checked for each row, as the error text is a way by which file content could reach
            // the caller. The temporary file's name has "secret" in small letters and cannot set
            // this off.
            EXPECT_EQ(strWhat.find("TOPSECRET"), std::string::npos);
        }
    }
    // Removed only after the loop: the file has to exist while the hostile text is parsed, or its
    // content would be absent for a reason that proves nothing.
    std::remove(szSecret);

    // Size is bounded before parsing.
    std::string strHuge(ovf::EnvelopeReader::s_cbMaxDescriptor + 1, ' ');
    try
    {
        readText(strHuge);
        ADD_FAILURE() << "accepted";
    }
    catch (const ovf::OVFLogicError &rErr)
    {
        EXPECT_STREQ(rErr.what(), "Error reading \"test.ovf\": the descriptor is larger than 64 MiB");
    }

    // The file constructor on a missing file: the runtime's failure, nothing half read.
    EXPECT_THROW(ovf::EnvelopeReader(RTCString("/nonexistent/x.ovf")), xml::EZRTFailure);
}

} // namespace ovfreadertest
