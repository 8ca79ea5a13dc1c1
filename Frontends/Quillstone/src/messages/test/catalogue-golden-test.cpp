// Every message of the catalogue called with fixed arguments, one golden file per group:
// media, attachments, downloads and the new-version check, packages, networks and shared
// folders. Rows whose parent is "given, else the main window" are called without a parent,
// rows that take the given parent as it is with one.
#include "catalogue-test.h"
#include "golden.h"

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

// The path holds &, < and >, which have a meaning in rich text, so a change in how a message
// escapes its arguments shows in the golden file. It is UTF-16 because the fake objects take such
// strings; calls that want a QString get it through fromUtf16().
constexpr const char16_t *g_pszDisk = u"/vms/a&b/disk <1>.vdi";

// Like the other tests here, makes its calls in a row and compares them as one list at the end.
// Adding, removing or moving a call therefore means changing the golden file too.
TEST_F(CatalogueTest, MediaMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    const QString strDisk = QString::fromUtf16(g_pszDisk);
    // failing() gives the wrapper the result and error chain of a failed call, which is where the
    // message finds its details.
    r.cannotChangeMediumType(nullptr, failing(medium(g_pszDisk)), KMediumType_Normal, KMediumType_Immutable);
    r.cannotOverwriteHardDiskStorage(&m_given, strDisk);
    // Here the medium itself is in order and the error comes from the progress, with a single
    // record.
    r.cannotDeleteHardDiskStorage(&m_given, medium(g_pszDisk), failedProgress());
    // Both sources carry an error in this call: the medium its chain of three records, the
    // progress its one.
    r.cannotCreateHardDiskStorage(&m_given, root(), strDisk, failing(medium(g_pszDisk)), failedProgress());
    r.cannotDetachDevice(nullptr, failing(machine()), QuilDefs::MediumType_DVD, strDisk,
                         StorageSlot(KStorageBus_IDE, 1, 0));
    r.cannotOpenMedium(nullptr, failing(root()), QuilDefs::MediumType_DVD, strDisk);
    r.cannotCloseMedium(&m_given, image(QuilDefs::MediumType_Floppy, g_pszDisk), COMCallResult(failing(machine())));
    // The error is produced by the accessibility check, which uncheckable() has already run
    // through queryState().
    r.cannotDetermineMediumAccessibility(uncheckable(g_pszDisk));
    r.cannotDownloadGuestAdditions("https://download.quillstone.org/a?x=1&y=2", "Host <unreachable>");
    r.cannotInsertGuestAdditions("<b>x");
    r.cannotDownloadUserManual("https://download.quillstone.org/a?x=1&y=2", "Host <unreachable>");
    // The quote in the address would end a quoted attribute early if it went into a link
    // unescaped.
    r.notifyAboutUserManualSaved("https://download.quillstone.org/m\"q", "/home/u/.Quillstone/Quillstone.chm");
    r.cannotSaveUserManual("https://download.quillstone.org/m", "/home/u/a&b.chm");
    // takeShown() empties the recorder, so it has to come after the last call.
    expectGolden("messages-media.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(CatalogueTest, AttachmentMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    const QString strDisk = QString::fromUtf16(g_pszDisk);
    r.sltCannotAttachDevice(failing(machine()), QuilDefs::MediumType_HardDisk, strDisk,
                            StorageSlot(KStorageBus_SATA, 3, 0), nullptr);
    // The two remount calls differ in medium, flags and parent: a host drive with both flags true
    // and a given parent, then an image with both false and no parent.
    r.cannotRemountMedium(&m_given, failing(machine()),
                          QuilMedium(hostDrive(u"/dev/sr0"), QuilDefs::MediumType_DVD, KMediumState_Created), true,
                          true);
    r.cannotRemountMedium(nullptr, failing(machine()), image(QuilDefs::MediumType_DVD, g_pszDisk), false, false);
    r.confirmReleaseMedium(&m_given, image(QuilDefs::MediumType_HardDisk, g_pszDisk), "<b>x, y");
    // The file capability is set on this medium, unlike the one in the release question before it.
    r.confirmRemoveMedium(&m_given, image(QuilDefs::MediumType_HardDisk, g_pszDisk, KMediumFormatCapabilities_File));
    r.confirmDeleteHardDiskStorage(&m_given, strDisk);
    r.confirmAddingHardDisk(&m_given, "SATA <1>");
    r.confirmAddingDVD(&m_given, "SATA <1>");
    r.confirmAddingFloppy(&m_given, "Floppy & more");
    r.confirmRemovingOfLastDVDDevice();
    r.remindAboutInaccessibleMedia();
    expectGolden("messages-attachments.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(CatalogueTest, DownloadAndUpdateMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    r.showUpdateSuccess(&m_given, "4.2.0 <beta>", "https://download.quillstone.org/4.2.0/?a=1&b=2");
    r.showUpdateFailure(nullptr, "Host <unreachable>");
    r.showUpdateNotFound(&m_given);
    r.cannotFindGuestAdditions("/usr/share/quillstone/Additions.iso", "/home/u/.Quillstone/Additions <1>.iso");
    // 4294967295 is the largest unsigned 32-bit value; passed through a signed 32-bit integer it
    // would come out as -1.
    r.confirmDownloadAdditions("https://download.quillstone.org/4.1.0/Additions.iso?x&y", 4294967295ul);
    r.confirmMountAdditions("https://download.quillstone.org/4.1.0/Additions.iso", "/home/u/a&b.iso");
    r.cannotFindUserManual("/opt/quil/Quillstone <de>.chm");
    r.cannotShowUserManual("/opt/quil/Quillstone <de>.chm");
    r.confirmUserManualDownload("https://download.quillstone.org/quillstone/Quillstone.chm?a&b", 1234);
    expectGolden("messages-downloads.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(CatalogueTest, PackageMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    // This appliance carries two warnings besides its error chain, so the message has both to draw
    // on.
    CAppliance read = failing(appliance(u"/exports/a&b.ova", {u"Unknown <element>", u"Bad disk"}));
    // A wrapper without an object behind it. The messages that receive it must cope with having no
    // appliance to ask for a path.
    CAppliance none;
    r.cannotImportAppliance(&read);
    r.cannotImportAppliance(&none, &m_given);
    CAppliance imported = appliance(u"/exports/a&b.ova");
    // The appliance has no error of its own; the failure is in the progress.
    r.cannotImportAppliance(failedProgress(), &imported, &m_given);
    r.cannotCheckFiles(failedProgress());
    r.cannotRemoveFiles(failedProgress(), &m_given);
    CAppliance prepared = failing(appliance(u"/exports/c.ovf"));
    r.cannotExportAppliance(&prepared);
    r.cannotExportAppliance(&none);
    // The error sits in the machine, while the appliance is passed without one. The next call
    // turns to a machine without an error and an empty appliance.
    r.cannotExportAppliance(failing(machine()), &imported, &m_given);
    r.cannotExportAppliance(machine(), &none);
    r.cannotExportAppliance(failedProgress(), &imported);
    r.confirmExportMachinesInSaveState({"<b>x", "y", "z&1"});
    r.confirmOverridingFile("/exports/a&b.ova", &m_given);
    r.confirmOverridingFiles({"/exports/a&b.ova", "/exports/disk <1>.vmdk"}, &m_given);
    r.cannotOpenExtPack("/tmp/Pack <1>.quil-extpack", failing(extPackManager()));
    // The reason text comes from the package file object; the install failure that follows uses a
    // file without one and takes its error from the progress.
    r.badExtPackFile("/tmp/Pack.quil-extpack", extPackFile(u"The signature of 'x' <is> wrong"), &m_given);
    r.cannotInstallExtPack("/tmp/Pack.quil-extpack", extPackFile(), failedProgress());
    r.cannotUninstallExtPack("Pack <1>", extPackManager(), failedProgress(), &m_given);
    r.notifyAboutExtPackInstalled("Pack <1>");
    r.confirmInstallingPackage("Pack <1>", "4.1.0r77", "USB 2.0 & more");
    // The three replace questions cover the possible orders of the versions: 4.1.1r80 over
    // 4.1.0r77 is newer, 4.0.0r10 is older, and 4.1.0r77 over itself is equal.
    r.confirmReplacePackage("Pack <1>", "4.1.1r80", "4.1.0r77", "USB 2.0 & more", &m_given);
    r.confirmReplacePackage("Pack <1>", "4.0.0r10", "4.1.0r77", "USB 2.0 & more");
    r.confirmReplacePackage("Pack <1>", "4.1.0r77", "4.1.0r77", "USB 2.0 & more");
    r.confirmRemovingPackage("Pack <1>", &m_given);
    r.sltRemindAboutUnsupportedUSB2("Pack <1>", nullptr);
    expectGolden("messages-packages.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(CatalogueTest, NetworkAndSharedFolderMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    // Creating and removing an interface can each fail in the call on the host or later in its
    // progress, so both are tested once per error source.
    r.cannotCreateHostInterface(failing(host()));
    r.cannotCreateHostInterface(failedProgress(), &m_given);
    r.cannotRemoveHostInterface(failing(host()), hostInterface(u"quilnet<0>"), &m_given);
    r.cannotRemoveHostInterface(failedProgress(), hostInterface(u"quilnet<0>"));
    r.confirmDeletingHostInterface("quilnet<0>", &m_given);
    r.warnAboutIncorrectPort(&m_given);
    r.confirmCancelingPortForwardingDialog(&m_given);
    // The shared folder messages exist for a machine and for a console. Each pair is called once
    // with a parent and once without, the other way round for the console.
    r.cannotCreateSharedFolder(failing(machine()), "share&1", "/home/u/<docs>");
    r.cannotRemoveSharedFolder(failing(machine()), "share&1", "/home/u/<docs>", &m_given);
    r.cannotCreateSharedFolder(failing(console()), "share&1", "/home/u/<docs>", &m_given);
    r.cannotRemoveSharedFolder(failing(console()), "share&1", "/home/u/<docs>");
    // Both windows go along with the records, since some calls above name m_given and others leave
    // the parent out.
    expectGolden("messages-network.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

} // namespace
