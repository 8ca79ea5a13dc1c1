// Exporting appliances through the server program: machines built through the API with disks
// of known content, exported into descriptions, written as OVA archives and plain packages in
// both OVF forms, checked with the outside tools (tar, bsdtar, sha1sum, xmllint, qemu-img) and
// imported again; then the table of the export's and the writer's edge cases, and packages
// written to, read from and imported from S3 storage (a stand-in service on 127.0.0.1).
#include "appliance-process-support.h"
#include "fake-session.h"
#include "s3-stand-in.h"

#include <ddu/vd.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/s3.h>
#include <rt/thread.h>

#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <regex>
#include <set>
#include <thread>

#include <signal.h>

namespace applianceexportprocesstest {

namespace fs = std::filesystem;
using namespace applianceprocess;

/** A disk on the SATA controller: its size and how much of it, from offData on, holds pseudo-random bytes. */
struct ExportDiskSpec
{
    // The size the guest would see. The image file itself is usually smaller, and the ".raw"
    // reference file gets exactly this length.
    uint64_t cbSize;
    // Zero leaves the disk empty. The range from offData to offData + cbData has to lie within
    // cbSize.
    uint64_t cbData;
    uint64_t cbFile = 0; ///< when set, zeros pad the image file to this size
    const char *pszController = "SATA";
    LONG lPort = -1; ///< -1: the disk's position among the machine's disks
    uint64_t offData = 0;
    bool fDataInDiff = false; ///< the data in a differencing image on the disk, attached in its place
    bool fRaw = false; ///< a RAW image made through the server (which keeps its UUID), not a QDI image
};

/** A storage controller a machine has besides the implicit IDE and SATA ones. */
struct ExportControllerSpec
{
    const char *pszName;
    StorageBus enmBus;
    StorageControllerType enmType;
};

/** What a test machine has; the defaults are a machine with nothing but the basics. */
struct ExportMachineSpec
{
    std::string strName;
    ULONG cCpus = 1;
    ULONG cMB = 128;
    std::string strDescription;
    bool fDvd = false; ///< an IDE controller (PIIX4) with an empty DVD drive at 1/0
    /** With controllers named, there is no implicit SATA controller. */
    std::vector<ExportControllerSpec> controllers;
    // The position decides three things: entry i gets the file "<name>-<i + 1>.qdi", the random
    // seed i + 1 and, unless lPort says otherwise, port i.
    std::vector<ExportDiskSpec> disks;
    const char *pszFloppyController = nullptr; ///< an empty floppy drive at 0/0 of that controller
    // The position is the adapter slot; slots past the end of the list are switched off. There are
    // eight slots, so further entries would have no effect.
    std::vector<std::pair<NetworkAttachmentType, NetworkAdapterType>> nics;
    bool fUsb = false;
    bool fAudio = false;
};

/** The occurrences of the pattern's first group in the text, in order. */
std::vector<std::string> matchesOf(const std::string &strText, const char *pszPattern)
{
    std::vector<std::string> list;
    // The iterator keeps a pointer to the expression, so it has to be a named object that lives as
    // long as the loop.
    std::regex const re(pszPattern);
    // A pattern needs at least one group, as a missing group would yield empty strings. Callers
    // that just count matches therefore put brackets around some part of the pattern.
    for (auto it = std::sregex_iterator(strText.begin(), strText.end(), re); it != std::sregex_iterator(); ++it)
        list.push_back((*it)[1].str());
    return list;
}

/** The member names of the archive as a lister prints them (its last column). */
std::vector<std::string> membersOf(const char *pszLister, const fs::path &archive)
{
    std::vector<std::string> names;
    std::istringstream lines(shell(std::string(pszLister) + " -tvf " + shellQuoted(archive)).strStdout);
    for (std::string strLine; std::getline(lines, strLine);)
        names.push_back(strLine.substr(strLine.rfind(' ') + 1));
    // The last column is what follows the last blank, which works because the package's file names
    // contain none. A line without a blank is taken whole, since npos + 1 is 0.
    return names;
}

// A test builds machines with makeMachine, describes them in m_pAppliance with exportTo, writes
// that appliance with write, and reads the package back with reimport, which uses an appliance of
// its own. makeDisk leaves a ".raw" file beside each image it fills; that file is the reference
// against which exported and imported images are compared, so it has to stay unchanged while a
// test runs.
class ApplianceExportProcessTest : public ApplianceProcessTest
{
protected:
    void SetUp() override
    {
        ApplianceProcessTest::SetUp();
        m_out = m_folder.path() / "out";
        fs::create_directories(m_out);
    }

    /**
     * A QDI image whose cbData bytes from offData on are pseudo-random and the rest zero, and
     * the raw file of what the library reads back from it (path + ".raw", sparse). Given a
     * differencing image on the image at path, the data go into that one (and its raw file).
     */
    void makeDisk(const fs::path &path, const ExportDiskSpec &spec, uint32_t uSeed, const fs::path &diff = {})
    {
        PVDISK pDisk = nullptr;
        // A failing ASSERT leaves just this helper: the caller goes on, and the failure is
        // recorded.
        ASSERT_EQ(VDCreate(nullptr, VDTYPE_HDD, &pDisk), VINF_SUCCESS);
        if (spec.fRaw)
        {
            // The server has already created this image, so it is opened and filled rather than
            // created: a new one would not be the disk the server knows.
            ASSERT_EQ(VDOpen(pDisk, "RAW", path.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr), VINF_SUCCESS);
        }
        else if (diff.empty())
        {
            fs::create_directories(path.parent_path());
            VDGEOMETRY geo{0, 0, 0};
            ASSERT_EQ(VDCreateBase(pDisk, "QDI", path.c_str(), spec.cbSize, VD_IMAGE_FLAGS_NONE, "", &geo, &geo,
                                   nullptr, VD_OPEN_FLAGS_NORMAL, nullptr, nullptr),
                      VINF_SUCCESS);
        }
        else
        {
            // The chain is opened from the bottom up: the base first and read-only, then the
            // differencing image, which takes the writes. Reads go through both.
            ASSERT_EQ(VDOpen(pDisk, "QDI", path.c_str(), VD_OPEN_FLAGS_READONLY, nullptr), VINF_SUCCESS);
            ASSERT_EQ(VDOpen(pDisk, "QDI", diff.c_str(), VD_OPEN_FLAGS_NORMAL, nullptr), VINF_SUCCESS);
        }
        // The raw file is named after the image that took the data, for example
        // "Weighed-1.diff.qdi.raw" for a differencing image, and holds what the whole chain reads
        // as.
        fs::path const written = diff.empty() ? path : diff;
        std::vector<char> ab(1 << 20);
        // The same seed gives the same bytes on every run, while disks of one machine get
        // different seeds, so that two swapped images are noticed.
        uint32_t u = uSeed;
        for (uint64_t off = 0; off < spec.cbData; off += ab.size())
        {
            for (char &ch : ab)
            {
                u = u * 1103515245u + 12345u;
                // The top byte is taken because the low bits of such a generator repeat after few
                // steps. With seed 1 the first value is 1103527590, whose top byte is 65. The
                // result hardly compresses, so the exported images are about as large as their
                // data.
                ch = static_cast<char>(u >> 24);
            }
            // Pieces of 1 MiB, the last one cut to what is left: a disk with 64 KiB of data gets a
            // single write of 65536 bytes.
            ASSERT_EQ(VDWrite(pDisk, spec.offData + off, ab.data(),
                              size_t(std::min<uint64_t>(ab.size(), spec.cbData - off))),
                      VINF_SUCCESS);
        }
        {
            // A new image reads zeros outside what was written: the raw file is sparse there.
            std::ofstream raw(written.string() + ".raw", std::ios::binary);
            // Seeking past the end leaves a hole: with offData at 3 MiB the first 3 MiB take no
            // space and read as zeros.
            raw.seekp(std::streamoff(spec.offData));
            for (uint64_t off = spec.offData; off < spec.offData + spec.cbData; off += ab.size())
            {
                size_t const cb = size_t(std::min<uint64_t>(ab.size(), spec.offData + spec.cbData - off));
                // Read back through the library instead of reusing the generated bytes, so the
                // reference is what a reader of the image gets.
                ASSERT_EQ(VDRead(pDisk, off, ab.data(), cb), VINF_SUCCESS);
                raw.write(ab.data(), std::streamsize(cb));
            }
        }
        // Extends the file with zeros to the full disk size. For a disk without data the file was
        // empty until here and becomes all zeros.
        fs::resize_file(written.string() + ".raw", spec.cbSize);
        // The image is closed before its file is padded below, so that the library no longer has
        // it open when its length changes.
        VDDestroy(pDisk);
        if (spec.cbFile)
            fs::resize_file(written, spec.cbFile);
    }

    /**
     * Creates and registers the machine and fills it through a write-locked session; its disks
     * are "<name>-<n>.qdi" in the disks folder. The machine as the root object lists it.
     */
    ComPtr<IMachine> makeMachine(const ExportMachineSpec &spec)
    {
        // The machine is created, registered and locked, filled through the session's own object,
        // saved and unlocked. A null result means that creating it or reaching the session's
        // machine failed, so tests assert the returned pointer.
        ComPtr<IMachine> pMachine;
        fs::path const settings = m_folder.path() / "machines" / spec.strName / (spec.strName + ".quil");
        EXPECT_EQ(m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(spec.strName.c_str()).raw(),
                                         com::Bstr("Debian_64").raw(), nullptr, FALSE, pMachine.asOutParam()),
                  S_OK)
            << lastErrorText();
        if (!pMachine)
            return pMachine;
        EXPECT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
        ComPtr<FakeSession> pSession = FakeSession::create();
        EXPECT_EQ(pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
        ComPtr<IMachine> pMutable;
        // Settings are changed through this object, which belongs to the session. The one returned
        // to the test is the root object's view of the machine.
        EXPECT_EQ(pSession->get_Machine(pMutable.asOutParam()), S_OK);
        if (!pMutable)
            return {};
        fill(pMutable, spec);
        // Saved before the lock is given up, because the mutable machine is not used past the end
        // of the session.
        EXPECT_EQ(pMutable->SaveSettings(), S_OK) << lastErrorText();
        EXPECT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();
        return pMachine;
    }
    // A failing ASSERT in here ends just the filling. makeMachine still saves and unlocks, so a
    // half-filled machine can come back together with the recorded failure.
    void fill(IMachine *pMachine, const ExportMachineSpec &spec)
    {
        EXPECT_EQ(pMachine->put_CPUCount(spec.cCpus), S_OK) << lastErrorText();
        EXPECT_EQ(pMachine->put_MemorySize(spec.cMB), S_OK) << lastErrorText();
        EXPECT_EQ(pMachine->put_Description(com::Bstr(spec.strDescription.c_str()).raw()), S_OK) << lastErrorText();
        if (spec.fDvd)
        {
            ComPtr<IStorageController> pIde;
            EXPECT_EQ(pMachine->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, pIde.asOutParam()), S_OK)
                << lastErrorText();
            EXPECT_EQ(pIde->put_ControllerType(StorageControllerType_PIIX4), S_OK) << lastErrorText();
            // No medium means an empty drive. Port 1, device 0 is the place the later checks rely
            // on, as "IDE 1/0 2" after an import and as the second IDE entry in the export.
            EXPECT_EQ(pMachine->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, nullptr), S_OK)
                << lastErrorText();
        }
        for (const ExportControllerSpec &ctl : spec.controllers)
        {
            ComPtr<IStorageController> pCtl;
            EXPECT_EQ(pMachine->AddStorageController(com::Bstr(ctl.pszName).raw(), ctl.enmBus, pCtl.asOutParam()), S_OK)
                << lastErrorText();
            EXPECT_EQ(pCtl->put_ControllerType(ctl.enmType), S_OK) << lastErrorText();
        }
        // A machine without disks gets no SATA controller at all, which keeps the description of a
        // basic machine down to five entries.
        if (!spec.disks.empty() && spec.controllers.empty())
        {
            ComPtr<IStorageController> pSata;
            EXPECT_EQ(pMachine->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()),
                      S_OK)
                << lastErrorText();
            // Disks without a port of their own use their position, so the controller needs at
            // least as many ports as there are disks: ten disks get ten ports, one disk still gets
            // two.
            EXPECT_EQ(pSata->put_PortCount(ULONG(std::max<size_t>(spec.disks.size(), 2))), S_OK) << lastErrorText();
        }
        for (size_t i = 0; i < spec.disks.size(); i++)
        {
            fs::path const disk = diskPath(spec.strName, i + 1);
            const ExportDiskSpec &rDisk = spec.disks[i];
            // The same disk without data, for a base image whose content goes into a differencing
            // image later.
            ExportDiskSpec empty = rDisk;
            empty.cbData = 0;
            ComPtr<IMedium> pMedium;
            if (rDisk.fRaw)
            {
                fs::create_directories(disk.parent_path());
                // The server makes the image itself and so knows it from the start. The file keeps
                // its ".qdi" name although its format is RAW.
                ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("RAW").raw(), com::Bstr(disk.c_str()).raw(),
                                                  pMedium.asOutParam()),
                          S_OK)
                    << lastErrorText();
                ComPtr<IProgress> pProgress;
                ASSERT_EQ(pMedium->CreateBaseStorage(LONG64(rDisk.cbSize), MediumVariant_Fixed, pProgress.asOutParam()),
                          S_OK)
                    << lastErrorText();
                // The server has to be done with the file before makeDisk opens and fills it.
                ASSERT_EQ(finish(pProgress), std::make_pair(S_OK, std::string()));
                makeDisk(disk, rDisk, uint32_t(i + 1));
            }
            else
            {
                makeDisk(disk, rDisk.fDataInDiff ? empty : rDisk, uint32_t(i + 1));
                // Opened after makeDisk has closed the image, so the server finds it complete.
                EXPECT_EQ(m_pRoot->OpenMedium(com::Bstr(disk.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite,
                                              FALSE, pMedium.asOutParam()),
                          S_OK)
                    << lastErrorText();
            }
            if (rDisk.fDataInDiff && pMedium)
            {
                fs::path const diff = fs::path(disk).replace_extension(".diff.qdi");
                ComPtr<IMedium> pDiff;
                ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(diff.c_str()).raw(),
                                                  pDiff.asOutParam()),
                          S_OK)
                    << lastErrorText();
                ComPtr<IProgress> pProgress;
                MediumState enmState = MediumState_NotCreated;
                // The base stays locked for reading until the differencing image is finished, so
                // that nobody writes to it meanwhile.
                ASSERT_EQ(pMedium->LockRead(&enmState), S_OK) << lastErrorText();
                ASSERT_EQ(pMedium->CreateDiffStorage(pDiff, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
                ASSERT_EQ(finish(pProgress).first, S_OK);
                ASSERT_EQ(pMedium->UnlockRead(&enmState), S_OK) << lastErrorText();
                // Same data and same seed as a plain disk would get, written into the differencing
                // image; the base is just opened for reading.
                makeDisk(disk, rDisk, uint32_t(i + 1), diff);
                // The test has written to the image behind the server's back, so the server is
                // told to look at it again.
                EXPECT_EQ(pDiff->RefreshState(&enmState), S_OK) << lastErrorText();
                // From here on the differencing image takes the base's place and is what gets
                // attached.
                pMedium = pDiff;
            }
            EXPECT_EQ(pMachine->AttachDevice(com::Bstr(rDisk.pszController).raw(), rDisk.lPort < 0 ? LONG(i) : rDisk.lPort,
                                             0, DeviceType_HardDisk, pMedium),
                      S_OK)
                << lastErrorText();
        }
        if (spec.pszFloppyController)
        {
            EXPECT_EQ(pMachine->AttachDevice(com::Bstr(spec.pszFloppyController).raw(), 0, 0, DeviceType_Floppy, nullptr),
                      S_OK)
                << lastErrorText();
        }
        // Each slot is set explicitly, so that the adapters a new machine comes with do not reach
        // the exported description.
        for (ULONG uSlot = 0; uSlot < 8; uSlot++)
        {
            ComPtr<INetworkAdapter> pNic;
            EXPECT_EQ(pMachine->GetNetworkAdapter(uSlot, pNic.asOutParam()), S_OK);
            bool const fEnabled = uSlot < spec.nics.size();
            EXPECT_EQ(pNic->put_Enabled(fEnabled), S_OK) << lastErrorText();
            if (!fEnabled)
                continue;
            auto const [enmAttachment, enmType] = spec.nics[uSlot];
            EXPECT_EQ(pNic->put_AdapterType(enmType), S_OK) << lastErrorText();
            if (enmAttachment == NetworkAttachmentType_Internal)
            {
                // The network's name goes in before the switch of the attachment type, so the
                // adapter is at no time on an internal network without its name.
                EXPECT_EQ(pNic->put_InternalNetwork(com::Bstr("intnet").raw()), S_OK) << lastErrorText();
            }
            EXPECT_EQ(pNic->put_AttachmentType(enmAttachment), S_OK) << lastErrorText();
        }
        ComPtr<IUSBController> pUsb;
        EXPECT_EQ(pMachine->get_USBController(pUsb.asOutParam()), S_OK);
        EXPECT_EQ(pUsb->put_Enabled(spec.fUsb), S_OK) << lastErrorText();
        ComPtr<IAudioAdapter> pAudio;
        EXPECT_EQ(pMachine->get_AudioAdapter(pAudio.asOutParam()), S_OK);
        EXPECT_EQ(pAudio->put_Enabled(spec.fAudio), S_OK) << lastErrorText();
        EXPECT_EQ(pAudio->put_AudioController(AudioControllerType_AC97), S_OK) << lastErrorText();
    }
    // Disks count from 1, as in the exported "Pack-disk1.vmdk". The ".raw" reference of a disk
    // without a differencing image is this path with ".raw" appended.
    fs::path diskPath(const std::string &strMachine, size_t iDisk) const
    {
        return m_folder.path() / "disks" / (strMachine + "-" + std::to_string(iDisk) + ".qdi");
    }

    /** Alpha of the strong checks: two CPUs, 256 MB, a DVD drive, two disks on SATA, two adapters, USB and audio. */
    ComPtr<IMachine> makeAlpha()
    {
        // These values reappear as literals in expectAlphaAgain and in the list of entries the OVA
        // test expects (256 MB as 268435456 bytes, for instance), so a change here has to be made
        // there too.
        ExportMachineSpec spec;
        spec.strName = "Alpha";
        spec.cCpus = 2;
        spec.cMB = 256;
        spec.strDescription = "The first machine";
        spec.fDvd = true;
        spec.disks = {{32 << 20, 16 << 20}, {16 << 20, 8 << 20}};
        spec.nics = {{NetworkAttachmentType_NAT, NetworkAdapterType_I82540EM},
                     {NetworkAttachmentType_Internal, NetworkAdapterType_Am79C970A}};
        spec.fUsb = true;
        spec.fAudio = true;
        return makeMachine(spec);
    }

    /** A new appliance into which each machine is exported for the target; the export's results and texts. */
    std::vector<std::pair<HRESULT, std::string>> exportTo(std::initializer_list<IMachine *> machines,
                                                          const fs::path &target)
    {
        // The appliance stays in m_pAppliance for a following write. Starting anew keeps the
        // descriptions of earlier exports out of the package.
        m_pAppliance.setNull();
        EXPECT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
        std::vector<std::pair<HRESULT, std::string>> results;
        for (IMachine *pMachine : machines)
        {
            ComPtr<IVirtualSystemDescription> pDesc;
            HRESULT const hrc = pMachine->Export(m_pAppliance, com::Bstr(target.c_str()).raw(), pDesc.asOutParam());
            // The text is fetched right after the failing call, before the next export can replace
            // it. One result per machine, in the order given.
            results.emplace_back(hrc, FAILED(hrc) ? lastErrorText() : std::string());
        }
        return results;
    }
    /** Starts the write; the start's or the task's result and text. */
    std::pair<HRESULT, std::string> write(const char *pszFormat, const fs::path &target, bool fManifest = true)
    {
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = m_pAppliance->Write(com::Bstr(pszFormat).raw(), fManifest, com::Bstr(target.c_str()).raw(),
                                                pProgress.asOutParam());
        // A refused start returns here, so m_strLastStep keeps the value of an earlier write.
        if (FAILED(hrc))
            return {hrc, lastErrorText()};
        auto const outcome = finish(pProgress);
        com::Bstr bstrStep;
        ULONG uWeight = 0;
        pProgress->get_OperationDescription(bstrStep.asOutParam());
        pProgress->get_OperationWeight(&uWeight);
        // Once the write has finished, the progress still shows its last operation. The text reads
        // like "Exporting to disk image 'Pack-disk1.vmdk' #9", the number being the weight.
        m_strLastStep = str(bstrStep) + " #" + std::to_string(uWeight);
        return outcome;
    }

    /** Reads, interprets and imports the package with a new appliance; the machine it made. */
    ComPtr<IMachine> reimport(const fs::path &package)
    {
        // Reading and importing are separate helpers, so that a test can import several times from
        // one appliance or change its descriptions in between.
        ComPtr<IAppliance> pAppliance = readAndInterpret(package);
        return pAppliance ? importMachineOf(pAppliance) : ComPtr<IMachine>();
    }
    /** A new appliance that read and interpreted the package. */
    ComPtr<IAppliance> readAndInterpret(const fs::path &package)
    {
        ComPtr<IAppliance> pAppliance;
        EXPECT_EQ(m_pRoot->CreateAppliance(pAppliance.asOutParam()), S_OK);
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(pAppliance->Read(com::Bstr(package.c_str()).raw(), pProgress.asOutParam()), S_OK) << lastErrorText();
        if (!pProgress)
            return {};
        auto const read = finish(pProgress);
        // A failed read is recorded but the appliance is still returned; null stands just for a
        // read that handed out no progress.
        EXPECT_EQ(read.first, S_OK) << read.second;
        EXPECT_EQ(pAppliance->Interpret(), S_OK) << lastErrorText();
        return pAppliance;
    }
    /** Imports the appliance's one machine; the machine it made. */
    ComPtr<IMachine> importMachineOf(IAppliance *pAppliance)
    {
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
        if (!pProgress)
            return {};
        auto const imported = finish(pProgress);
        EXPECT_EQ(imported.first, S_OK) << imported.second;
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(pAppliance->get_Machines(ids.outParam()), S_OK);
        ComPtr<IMachine> pMachine;
        // The list has to hold exactly one machine, also after a second import with the same
        // appliance: it names the machines of the latest import, not of all of them. Otherwise the
        // result is null and the caller's check fails.
        if (ids.size() == 1)
        {
            EXPECT_EQ(m_pRoot->FindMachine(ids[0], pMachine.asOutParam()), S_OK) << lastErrorText();
        }
        return pMachine;
    }

    /** Checks the imported machine against Alpha: hardware, drives and the disks' bytes. */
    void expectAlphaAgain(IMachine *pMachine, const std::string &strCase)
    {
        ASSERT_TRUE(pMachine) << strCase;
        ULONG u = 0;
        EXPECT_EQ(pMachine->get_CPUCount(&u), S_OK);
        EXPECT_EQ(u, 2u) << strCase;
        EXPECT_EQ(pMachine->get_MemorySize(&u), S_OK);
        EXPECT_EQ(u, 256u) << strCase;
        com::SafeIfaceArray<IStorageController> aControllers;
        ASSERT_EQ(pMachine->get_StorageControllers(aControllers.outParam()), S_OK);
        std::set<std::string> controllers;
        for (size_t i = 0; i < aControllers.size(); i++)
        {
            com::Bstr bstrName;
            StorageBus enmBus = StorageBus_Null;
            StorageControllerType enmType = StorageControllerType_Null;
            aControllers[i]->get_Name(bstrName.asOutParam());
            aControllers[i]->get_Bus(&enmBus);
            aControllers[i]->get_ControllerType(&enmType);
            // Bus number, blank, type number. Collected in a set, so the order in which the
            // controllers are listed does not matter.
            controllers.insert(std::to_string(int(enmBus)) + " " + std::to_string(int(enmType)));
        }
        EXPECT_EQ(controllers, (std::set<std::string>{"1 5", "2 3"})) << strCase;
        // "IDE 1/0 2", then the disks as "SATA <port>/0 3 <location>".
        auto const attachments = attachmentsOf(pMachine);
        ASSERT_EQ(attachments.size(), 3u) << strCase;
        EXPECT_EQ(attachments[0], "IDE 1/0 2") << strCase;
        for (size_t i = 1; i <= 2; i++)
        {
            // For the first disk the prefix is "SATA 0/0 3 ", and what follows it is the path of
            // the imported image. Searching with rfind from position 0 tests for a beginning.
            std::string const strPrefix = "SATA " + std::to_string(i - 1) + "/0 3 ";
            ASSERT_EQ(attachments[i].rfind(strPrefix, 0), 0u) << attachments[i];
            EXPECT_TRUE(imageEquals(attachments[i].substr(strPrefix.size()), diskPath("Alpha", i).string() + ".raw"))
                << strCase;
        }
        std::vector<std::string> nics;
        // Two slots were exported; the third is looked at to see that the import switched on no
        // further adapter.
        for (ULONG uSlot = 0; uSlot < 3; uSlot++)
        {
            ComPtr<INetworkAdapter> pNic;
            ASSERT_EQ(pMachine->GetNetworkAdapter(uSlot, pNic.asOutParam()), S_OK);
            BOOL fEnabled = FALSE;
            NetworkAdapterType enmType = NetworkAdapterType_Null;
            NetworkAttachmentType enmAttachment = NetworkAttachmentType_Null;
            pNic->get_Enabled(&fEnabled);
            pNic->get_AdapterType(&enmType);
            pNic->get_AttachmentType(&enmAttachment);
            nics.push_back(fEnabled ? std::to_string(int(enmType)) + "/" + std::to_string(int(enmAttachment)) : "off");
        }
        // Adapter type, then attachment: 3 and 1 are the same type numbers that the exported
        // entries carry for the NAT and the internal adapter.
        EXPECT_EQ(nics, (std::vector<std::string>{"3/1", "1/3", "off"})) << strCase;
    }

    /**
     * The checks of a written package's files in the folder: the manifest with sha1sum, the
     * descriptor with xmllint, each image with qemu-img against its source disk.
     */
    void expectPackageFiles(const fs::path &dir, const std::string &strBase, size_t cDisks, const std::string &strMachine)
    {
        // Run from inside the folder, because the manifest names its files without a path.
        ProgramResult const sums = shell("cd " + shellQuoted(dir) + " && sha1sum -c " + strBase + ".mf");
        EXPECT_EQ(sums.rcExit, 0) << sums.strStdout;
        // This tests that the descriptor is well-formed XML, not that it follows a schema.
        // Messages go to the standard output so that a failure shows them.
        ProgramResult const lint = shell("xmllint --noout " + shellQuoted(dir / (strBase + ".ovf")) + " 2>&1");
        EXPECT_EQ(lint.rcExit, 0) << lint.strStdout;
        for (size_t i = 1; i <= cDisks; i++)
        {
            fs::path const image = dir / (strBase + "-disk" + std::to_string(i) + ".vmdk");
            EXPECT_EQ(shell("qemu-img check " + shellQuoted(image)).rcExit, 0) << image;
            EXPECT_NE(shell("qemu-img info " + shellQuoted(image)).strStdout.find("create type: streamOptimized"),
                      std::string::npos)
                << image;
            // The format of the reference is stated, as a raw file has no header to tell it by;
            // the exported image's format is detected. The comparison covers the whole disk, empty
            // stretches included.
            ProgramResult const cmp = shell("qemu-img compare -f raw " + shellQuoted(diskPath(strMachine, i).string() + ".raw")
                                            + " " + shellQuoted(image));
            EXPECT_EQ(cmp.rcExit, 0) << image << ": " << cmp.strStdout;
            EXPECT_NE(cmp.strStdout.find("Images are identical."), std::string::npos) << cmp.strStdout;
        }
    }

    /** The embedded machine names each new image by the UUID of its Disk element, and no DVD image. */
    static void expectEmbeddedMachineNamesTheImages(const std::string &strOvf, size_t cDvdDrives = 1)
    {
        // Both lists are in document order and compared as such, so the embedded machine must name
        // its images in the order of the Disk elements. The fixed count of two limits this check
        // to machines with two disks.
        std::vector<std::string> const diskUuids = matchesOf(strOvf, "<Disk [^>]*quil:uuid=\"([^\"]+)\"");
        std::vector<std::string> imageUuids = matchesOf(strOvf, "<Image uuid=\"\\{([^}]+)\\}\"");
        EXPECT_EQ(diskUuids.size(), 2u);
        EXPECT_EQ(imageUuids, diskUuids);
        EXPECT_EQ(strOvf.find("<DVDImages"), std::string::npos);
        // The drive itself has to survive even though no DVD image is named: one for Alpha, none
        // for a machine without a DVD drive.
        EXPECT_EQ(matchesOf(strOvf, "(<AttachedDevice[^>]*type=\"DVD\")").size(), cDvdDrives);
    }

    // Everything the tests write goes here, so a look at this folder shows what a write left
    // behind.
    fs::path m_out;
    /** The last operation of the last write, with its weight. */
    std::string m_strLastStep;
};

// ---- Strong round trips ---------------------------------------------------------------------

TEST_F(ApplianceExportProcessTest, AnOvaOfAlphaPassesTheOutsideToolsAndImportsAgain)
{
    ComPtr<IMachine> pAlpha = makeAlpha();
    ASSERT_TRUE(pAlpha);
    fs::path const ova = m_out / "Pack.ova";
    auto const exported = exportTo({pAlpha}, ova);
    ASSERT_EQ(exported[0], std::make_pair(S_OK, std::string()));

    auto const descs = descriptions();
    ASSERT_EQ(descs.size(), 1u);
    std::string const strDisk1 = diskPath("Alpha", 1).string(), strDisk2 = diskPath("Alpha", 2).string();
    // The second field is the number other entries refer to, the entry's position counted from 0.
    // Five entries come first, so the two IDE channels are 5 and 6 and SATA is 7. The DVD drive at
    // port 1 therefore names controller 6, and the disks name controller 7 with their port as
    // channel.
    std::vector<std::string> const expected = {
        "2||96|Debian_64|",
        "3||Alpha|Alpha|",
        "9||The first machine|The first machine|",
        "12||2|2|",
        "13||268435456|268435456|",
        "14|5|PIIX4|PIIX4|",
        "14|6|PIIX4|PIIX4|",
        "15|7|AHCI|AHCI|",
        "20||||controller=6;channel=0",
        "18|Pack-disk1.vmdk|Pack-disk1.vmdk|" + strDisk1 + "|controller=7;channel=0",
        "18|Pack-disk2.vmdk|Pack-disk2.vmdk|" + strDisk2 + "|controller=7;channel=1",
        "21||NAT|3|type=NAT",
        "21||Internal|1|type=Internal",
        "22||||",
        "23||ensoniq1371|0|",
    };
    EXPECT_EQ(entriesOf(descs[0]), expected);

    // The write, watched while it runs: each step seen shows with its disk's weight.
    ComPtr<IProgress> pProgress;
    // Started directly instead of through the write helper, which would wait for the end and miss
    // the steps in between.
    ASSERT_EQ(m_pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(ova.c_str()).raw(), pProgress.asOutParam()),
              S_OK)
        << lastErrorText();
    ULONG cOperations = 0;
    ASSERT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    std::vector<StepLook> const looks = watchSteps(pProgress);
    ASSERT_EQ(finish(pProgress), std::make_pair(S_OK, std::string())) << readFile(m_home / "QuilSVC.log");
    // The weight is the size of the source image's file in whole MiB, rounded down, not the size
    // of the disk.
    std::string const strWeight1 = std::to_string(fs::file_size(diskPath("Alpha", 1)) >> 20);
    std::string const strWeight2 = std::to_string(fs::file_size(diskPath("Alpha", 2)) >> 20);
    std::vector<std::string> const planned = {"Export appliance '" + ova.string() + "' #",
                                              "Exporting to disk image 'Pack-disk1.vmdk' #" + strWeight1,
                                              "Exporting to disk image 'Pack-disk2.vmdk' #" + strWeight2,
                                              "Creating manifest file 'Pack.mf' #0"};
    EXPECT_EQ(cOperations, planned.size());
    expectStepsAsPlanned(looks, planned);
    com::Bstr bstrDescription;
    pProgress->get_Description(bstrDescription.asOutParam());
    EXPECT_EQ(str(bstrDescription), "Export appliance '" + ova.string() + "'");

    // The order counts: the descriptor comes first and the manifest, which holds the digests of
    // the others, last. Two listers read the archive, so that agreement does not hang on one
    // tool's leniency.
    std::vector<std::string> const members = {"Pack.ovf", "Pack-disk1.vmdk", "Pack-disk2.vmdk", "Pack.mf"};
    EXPECT_EQ(membersOf("tar", ova), members);
    EXPECT_EQ(membersOf("bsdtar", ova), members);
    fs::path const dir = m_out / "extracted";
    fs::create_directories(dir);
    ASSERT_EQ(shell("cd " + shellQuoted(dir) + " && tar -xf " + shellQuoted(ova)).rcExit, 0);
    expectPackageFiles(dir, "Pack", 2, "Alpha");
    std::string const strOvf = readFile(dir / "Pack.ovf");
    expectEmbeddedMachineNamesTheImages(strOvf);
    EXPECT_EQ(matchesOf(strOvf, "<File ovf:href=\"([^\"]+)\""),
              (std::vector<std::string>{"Pack-disk1.vmdk", "Pack-disk2.vmdk"}));
    EXPECT_EQ(matchesOf(strOvf, "ovf:format=\"([^\"]+)\"").size(), 2u);
    EXPECT_NE(strOvf.find("ovf:format=\"http://www.vmware.com/interfaces/specifications/vmdk.html#streamOptimized\""),
              std::string::npos);

    // Imported from the archive itself, not from the extracted copy the tools have looked at.
    expectAlphaAgain(reimport(ova), "ova");
}

TEST_F(ApplianceExportProcessTest, PlainPackagesInBothFormsImportAgain)
{
    ComPtr<IMachine> pAlpha = makeAlpha();
    ASSERT_TRUE(pAlpha);
    for (const char *pszFormat : {"ovf-1.0", "ovf-0.9"})
    {
        // One folder per form, because both packages use the same names and a plain write refuses
        // a descriptor that exists.
        fs::path const dir = m_out / pszFormat;
        fs::create_directories(dir);
        fs::path const ovf = dir / "Pack.ovf";
        ASSERT_EQ(exportTo({pAlpha}, ovf)[0].first, S_OK);
        ASSERT_EQ(write(pszFormat, ovf), std::make_pair(S_OK, std::string())) << pszFormat;
        std::set<std::string> files;
        for (const auto &entry : fs::directory_iterator(dir))
            files.insert(entry.path().filename().string());
        // The set is exact, so a temporary file left behind would fail here.
        EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack-disk1.vmdk", "Pack-disk2.vmdk", "Pack.mf"}));
        expectPackageFiles(dir, "Pack", 2, "Alpha");
        std::string const strOvf = readFile(ovf);
        expectEmbeddedMachineNamesTheImages(strOvf);
        bool const f09 = std::string(pszFormat) == "ovf-0.9";
        // Comparing with f09 checks both directions at once: the element must be there in the 0.9
        // form and absent in the 1.0 form. For ElementName it is the other way round.
        EXPECT_EQ(strOvf.find("<rasd:InstanceId>") != std::string::npos, f09) << pszFormat;
        EXPECT_EQ(strOvf.find("<rasd:BusNumber>") != std::string::npos, f09) << pszFormat;
        EXPECT_EQ(strOvf.find("<rasd:ElementName>") != std::string::npos, !f09) << pszFormat;
        EXPECT_EQ(strOvf.find(f09 ? "xsi:type=\"ovf:VirtualHardwareSection_Type\"" : "<VirtualHardwareSection>")
                      != std::string::npos,
                  true)
            << pszFormat;
        EXPECT_NE(strOvf.find(f09 ? "<vssd:VirtualSystemType>vmx-6<" : "<vssd:VirtualSystemType>quillstone-2.2<"),
                  std::string::npos);
        expectAlphaAgain(reimport(ovf), pszFormat);
    }
}

TEST_F(ApplianceExportProcessTest, AMachineWithARawDiskExportsAndOneApplianceImportsItAgainAndAgain)
{
    ExportMachineSpec spec;
    spec.strName = "Raw";
    spec.disks = {{8 << 20, 2 << 20}, {4 << 20, 1 << 20}};
    spec.disks[0].fRaw = true;
    // The data of the RAW disk lie from 3 to 5 MiB of its 8, so an image whose content was shifted
    // or cut would differ from the reference.
    spec.disks[0].offData = 3 << 20;
    ComPtr<IMachine> pMachine = makeMachine(spec);
    ASSERT_TRUE(pMachine);
    // The disks of a machine the import made: on SATA in order, each with its source's bytes.
    auto const expectDisksOfRaw = [&](IMachine *pAgain, const std::string &strCase) {
        ASSERT_TRUE(pAgain) << strCase;
        auto const attachments = attachmentsOf(pAgain);
        ASSERT_EQ(attachments.size(), 2u) << strCase;
        for (size_t i = 1; i <= 2; i++)
        {
            std::string const strPrefix = "SATA " + std::to_string(i - 1) + "/0 3 ";
            ASSERT_EQ(attachments[i - 1].rfind(strPrefix, 0), 0u) << attachments[i - 1];
            EXPECT_TRUE(imageEquals(attachments[i - 1].substr(strPrefix.size()), diskPath("Raw", i).string() + ".raw"))
                << strCase << " " << i;
        }
    };
    // All four are written before the first is imported, because the machine is gone by the time
    // the "gone/" ones are read. Those must stay at the end of the list.
    const char * const apszPackages[] = {"Pack.ova", "plain/Pack.ovf", "gone/Pack.ova", "gone/Pack.ovf"};
    for (const char *pszPackage : apszPackages)
    {
        fs::path const package = m_out / pszPackage;
        fs::create_directories(package.parent_path());
        ASSERT_EQ(exportTo({pMachine}, package)[0].first, S_OK);
        ASSERT_EQ(write("ovf-1.0", package), std::make_pair(S_OK, std::string())) << pszPackage;
        if (package.extension() == ".ovf")
        {
            expectPackageFiles(package.parent_path(), "Pack", 2, "Raw");
            expectEmbeddedMachineNamesTheImages(readFile(package), 0);
        }
    }
    for (const char *pszPackage : apszPackages)
    {
        fs::path const package = m_out / pszPackage;
        // The last ones imported with the machine and its disks gone, as on another host.
        if (std::string(pszPackage).rfind("gone/", 0) == 0 && pMachine)
        {
            com::SafeIfaceArray<IMedium> aMedia;
            // Detaching hands the hard disks back, and each is closed so that the server no longer
            // knows it. The ".raw" files are the test's own and remain for the comparison.
            ASSERT_EQ(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()), S_OK);
            for (size_t i = 0; i < aMedia.size(); i++)
                EXPECT_EQ(aMedia[i]->Close(), S_OK) << lastErrorText();
            pMachine.setNull();
        }
        // One appliance imported three times: a failed import (the second image's target lies
        // under a file), its retry and a second copy; each import that succeeds makes a machine
        // of its own, with disks of its own.
        ComPtr<IAppliance> pAppliance = readAndInterpret(package);
        ASSERT_TRUE(pAppliance);
        com::SafeIfaceArray<IVirtualSystemDescription> aDescs;
        ASSERT_EQ(pAppliance->get_VirtualSystemDescriptions(aDescs.outParam()), S_OK);
        ASSERT_EQ(aDescs.size(), 1u);
        fs::path const blocker = m_out / "a file";
        writeText(blocker, "not a folder");
        std::string strSecondTarget;
        auto const setSecondTarget = [&](const std::string &strTarget) {
            int iDisk = 0;
            editEntries(aDescs[0], [&](VirtualSystemDescriptionType enmType, std::string &strValue, std::string &) {
                // Counts hard disk entries from 0, so the second one is changed. Its previous
                // value is kept for the caller.
                if (enmType == VirtualSystemDescriptionType_HardDiskImage && iDisk++ == 1)
                {
                    strSecondTarget = strValue;
                    strValue = strTarget;
                }
                return true;
            });
        };
        // The path leads through a regular file, so no folder can be made for the image, while the
        // first image's target stays usable.
        setSecondTarget((blocker / "disk2.vmdk").string());
        // This has to be a copy. The function takes its target by reference and overwrites
        // strSecondTarget before it uses the target, so passing strSecondTarget itself would put
        // the blocked path back.
        std::string const strWanted = strSecondTarget;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
        // The start succeeded; the failure shows in the progress, since the import has to reach
        // the second image first.
        EXPECT_NE(finish(pProgress).first, S_OK) << pszPackage;
        setSecondTarget(strWanted);
        ComPtr<IMachine> pFirst = importMachineOf(pAppliance);
        expectDisksOfRaw(pFirst, pszPackage);
        ComPtr<IMachine> pSecond = importMachineOf(pAppliance);
        expectDisksOfRaw(pSecond, std::string(pszPackage) + ", the second import");
        if (pFirst && pSecond)
        {
            // The attachments include the image paths, so equal lists would mean that both
            // machines share their disks.
            EXPECT_NE(attachmentsOf(pFirst), attachmentsOf(pSecond)) << pszPackage;
        }
    }
}

// ---- Edge cases -----------------------------------------------------------------------------

TEST_F(ApplianceExportProcessTest, EdgeCasesOfExportAndWrite)
{
    // The machines are made once and shared by all cases below, so a case that damages one affects
    // the cases after it.
    ExportMachineSpec basics;
    basics.strName = "Basics";
    basics.cMB = 1024;
    ComPtr<IMachine> pBasics = makeMachine(basics);
    ExportMachineSpec nets;
    nets.strName = "Nets";
    nets.nics = {{NetworkAttachmentType_NAT, NetworkAdapterType_Virtio},
                 {NetworkAttachmentType_NAT, NetworkAdapterType_I82540EM}};
    ComPtr<IMachine> pNets = makeMachine(nets);
    ExportMachineSpec ten;
    ten.strName = "Ten";
    // Ten disks are the smallest number for which text order and numeric order differ when
    // counting from 1.
    for (int i = 0; i < 10; i++)
        ten.disks.push_back({1 << 20, 64 << 10});
    ComPtr<IMachine> pTen = makeMachine(ten);
    ExportMachineSpec two;
    two.strName = "Two";
    two.disks = {{4 << 20, 2 << 20}, {4 << 20, 2 << 20}};
    ComPtr<IMachine> pTwo = makeMachine(two);
    ExportMachineSpec odd;
    odd.strName = "Odd";
    // The file is padded to one byte less than 10 MiB, to show how the weight is rounded.
    odd.disks = {{16 << 20, 1 << 20, 10485759}};
    ComPtr<IMachine> pOdd = makeMachine(odd);
    // SCSI and SAS share one index; a floppy controller has no entry.
    ExportMachineSpec mixed;
    mixed.strName = "Mixed";
    // Controllers are named in the order in which they are to appear in the description. The disks
    // deliberately come in another order, with ports that are not their positions.
    mixed.controllers = {{"SATA", StorageBus_SATA, StorageControllerType_IntelAhci},
                         {"SCSI", StorageBus_SCSI, StorageControllerType_BusLogic},
                         {"SAS", StorageBus_SAS, StorageControllerType_LsiLogicSas},
                         {"FDC", StorageBus_Floppy, StorageControllerType_I82078}};
    mixed.disks = {{1 << 20, 0, 0, "SCSI", 0}, {1 << 20, 0, 0, "SAS", 2}, {1 << 20, 0, 0, "SATA", 1}};
    mixed.pszFloppyController = "FDC";
    ComPtr<IMachine> pMixed = makeMachine(mixed);
    ASSERT_TRUE(pBasics && pNets && pTen && pTwo && pOdd && pMixed);

    /** Lists the out folder's files, so a case can say that nothing was left. */
    auto const outFiles = [&]() {
        std::set<std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(m_out))
            files.insert(entry.path().lexically_relative(m_out).string());
        return files;
    };

    // One write and what it must leave. The loop below empties the folder, exports the machines
    // for the target, runs fnBefore if there is one, writes, compares the result and calls
    // fnCheck, which each case has to supply.
    struct Case
    {
        const char *pszName;
        // Plain pointers: the machines are kept alive by the variables above.
        std::vector<IMachine *> machines;
        const char *pszTarget;
        const char *pszFormat;
        /** Runs before the write (after the exports); may change the descriptions. */
        std::function<void()> fnBefore;
        HRESULT hrcWrite;
        // Left empty, the text is not compared, which also lets a case leave the wording of a
        // failure open.
        std::string strText;
        /** Runs after the write; the out folder's files as it left them. */
        std::function<void(const std::set<std::string> &)> fnCheck;
        bool fManifest = true;
    };
    std::string const strPack = (m_out / "Pack.ovf").string();
    // The order matters at the end: the last two cases rely on the damage that the first of them
    // does to the second disk of "Two".
    std::vector<Case> const cases = {
        {"basics: five entries, 1024 MB in bytes", {pBasics}, "Pack.ovf", "ovf-1.0",
         [&]() {
             // 1024 * 1048576 = 1073741824: the entries hold bytes, whereas the descriptor checked
             // below is back to MB.
             EXPECT_EQ(entriesOf(descriptions()[0]),
                       (std::vector<std::string>{"2||96|Debian_64|", "3||Basics|Basics|", "9||||", "12||1|1|",
                                                 "13||1073741824|1073741824|"}));
         },
         S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack.mf"}));
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             EXPECT_NE(strOvf.find("<rasd:Caption>1024 MB of memory</rasd:Caption>"), std::string::npos);
             EXPECT_NE(strOvf.find("<rasd:VirtualQuantity>1024</rasd:VirtualQuantity>"), std::string::npos);
             // The manifest lists the descriptor but not itself, so for a machine without disks it
             // is a single line.
             EXPECT_EQ(readFile(m_out / "Pack.mf"), "SHA1 (Pack.ovf)= " + sha1Of(m_out / "Pack.ovf") + "\n");
         }},
        {"an adapter of type 6 has no subtype; two NAT adapters make one network", {pNets}, "Pack.ovf", "ovf-1.0",
         nullptr, S_OK, "",
         [&](const std::set<std::string> &) {
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             EXPECT_EQ(matchesOf(strOvf, "<Network ovf:name=\"([^\"]+)\""), (std::vector<std::string>{"NAT"}));
             // Two adapters, but one subtype: the virtio adapter contributes none. The captions
             // below confirm that both are written.
             EXPECT_EQ(matchesOf(strOvf, "<rasd:ResourceSubType>([^<]+)</rasd:ResourceSubType>"),
                       (std::vector<std::string>{"E1000"}));
             EXPECT_EQ(matchesOf(strOvf, "<rasd:Caption>(Ethernet adapter on 'NAT')</rasd:Caption>").size(), 2u);
         }},
        {"ten disks sort as vmdisk1, vmdisk10, vmdisk2 ...", {pTen}, "Pack.ova", "ovf-1.0", nullptr, S_OK, "",
         [&](const std::set<std::string> &) {
             // The identifiers sort as text, so "vmdisk10" comes before "vmdisk2". Archive
             // members, File and Disk elements and the manifest's lines all have to follow this
             // one order.
             std::vector<std::string> order = {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
             std::vector<std::string> members = {"Pack.ovf"}, lines;
             for (const std::string &strN : order)
                 members.push_back("Pack-disk" + strN + ".vmdk");
             members.push_back("Pack.mf");
             EXPECT_EQ(membersOf("tar", m_out / "Pack.ova"), members);
             fs::path const dir = m_out / "x";
             fs::create_directories(dir);
             ASSERT_EQ(shell("cd " + shellQuoted(dir) + " && tar -xf ../Pack.ova").rcExit, 0);
             std::string const strOvf = readFile(dir / "Pack.ovf");
             std::vector<std::string> ids, hrefs;
             for (const std::string &strN : order)
             {
                 ids.push_back("vmdisk" + strN);
                 hrefs.push_back("Pack-disk" + strN + ".vmdk");
             }
             EXPECT_EQ(matchesOf(strOvf, "<Disk [^>]*ovf:diskId=\"([^\"]+)\""), ids);
             EXPECT_EQ(matchesOf(strOvf, "<File ovf:href=\"([^\"]+)\""), hrefs);
             // The manifest names each member but the last, which is the manifest itself.
             EXPECT_EQ(matchesOf(readFile(dir / "Pack.mf"), "SHA1 \\(([^)]+)\\)"),
                       std::vector<std::string>(members.begin(), members.end() - 1));
             EXPECT_EQ(shell("cd " + shellQuoted(dir) + " && sha1sum -c Pack.mf").rcExit, 0);
         }},
        // Without a manifest the last operation is the last image's, weighing its size.
        {"a base image of 10485759 bytes weighs 9 MB", {pOdd}, "Pack.ovf", "ovf-1.0", nullptr, S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack-disk1.vmdk"}));
             // 10485759 / 1048576 is just below 10 and is rounded down to 9.
             EXPECT_EQ(m_strLastStep, "Exporting to disk image 'Pack-disk1.vmdk' #9");
         },
         false},
        {"SCSI and SAS share an index, a floppy is 0/0", {pMixed}, "Pack.ovf",
         "ovf-1.0",
         [&]() {
             // Builds the entry expected for disk i, whose image name and source path both carry
             // its number.
             auto const disk = [&](int i, const char *pszExtra) {
                 std::string const strName = "Pack-disk" + std::to_string(i) + ".vmdk";
                 return "18|" + strName + "|" + strName + "|" + diskPath("Mixed", size_t(i)).string() + "|" + pszExtra;
             };
             // After five basic entries SATA is 5, SCSI 6 and SAS 7. The disk on the SCSI
             // controller still names 7, because SAS came later and took over the shared index.
             // The floppy controller has no entry, so its drive names controller 0.
             EXPECT_EQ(entriesOf(descriptions()[0]),
                       (std::vector<std::string>{"2||96|Debian_64|", "3||Mixed|Mixed|", "9||||", "12||1|1|",
                                                 "13||134217728|134217728|", "15|5|AHCI|AHCI|",
                                                 "16|6|BusLogic|BusLogic|", "17|7|LsiLogicSas|LsiLogicSas|",
                                                 disk(1, "controller=7;channel=0"), disk(2, "controller=7;channel=2"),
                                                 disk(3, "controller=5;channel=1"), "19||||controller=0;channel=0"}));
         },
         S_OK, "",
         [&](const std::set<std::string> &) {
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             // The SAS item, noted last, is the parent of the disks on either.
             EXPECT_EQ(matchesOf(strOvf, "<rasd:ResourceSubType>([^<]+)</rasd:ResourceSubType>"),
                       (std::vector<std::string>{"AHCI", "buslogic", "lsilogicsas"}));
             // The descriptor numbers its items differently from the description's entries: what
             // was controller 7 is item 5 here, and the SATA controller, entry 5, is item 3. The
             // order is that of the disks.
             EXPECT_EQ(matchesOf(strOvf, "<rasd:Parent>([^<]+)</rasd:Parent>"),
                       (std::vector<std::string>{"5", "5", "3"}));
             EXPECT_EQ(matchesOf(strOvf, "<rasd:AddressOnParent>0</rasd:AddressOnParent>\\s*"
                                         "<rasd:AutomaticAllocation>false</rasd:AutomaticAllocation>\\s*"
                                         "<rasd:Caption>(floppy0)</rasd:Caption>")
                           .size(),
                       1u);
         }},
        {"a vendor alone makes a product section", {pBasics}, "Pack.ovf", "ovf-1.0",
         [&]() {
             EXPECT_EQ(descriptions()[0]->AddDescription(VirtualSystemDescriptionType_Vendor, com::Bstr("ACME").raw(),
                                                         com::Bstr("").raw()),
                       S_OK);
         },
         S_OK, "",
         [&](const std::set<std::string> &) {
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             EXPECT_NE(strOvf.find("<ProductSection>"), std::string::npos);
             EXPECT_NE(strOvf.find("<Vendor>ACME</Vendor>"), std::string::npos);
             // The closing bracket belongs to the search text: without it "<ProductSection>" would
             // match.
             EXPECT_EQ(strOvf.find("<Product>"), std::string::npos);
         }},
        {"a disk naming no controller", {pTwo}, "Pack.ovf", "ovf-1.0",
         [&]() {
             editEntries(descriptions()[0], [](VirtualSystemDescriptionType enmType, std::string &, std::string &rExtra) {
                 if (enmType == VirtualSystemDescriptionType_HardDiskImage)
                     rExtra = "controller=99;channel=0";
                 return true;
             });
         },
         QUIL_E_NOT_SUPPORTED, "Missing or bad extra config string in hard disk image: \"controller=99;channel=0\"",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"a SATA controller of another kind", {pTwo}, "Pack.ova", "ovf-1.0",
         [&]() {
             editEntries(descriptions()[0], [](VirtualSystemDescriptionType enmType, std::string &rValue, std::string &) {
                 if (enmType == VirtualSystemDescriptionType_HardDiskControllerSATA)
                     rValue = "ICH";
                 return true;
             });
         },
         QUIL_E_NOT_SUPPORTED, "Invalid config string \"ICH\" in SATA controller",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"no machine: the sections alone and the descriptor's line", {}, "Pack.ovf", "ovf-1.0", nullptr, S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack.mf"}));
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             // Without a closing bracket the search also covers "<VirtualSystemCollection", so
             // neither form of machine element may appear.
             EXPECT_EQ(strOvf.find("<VirtualSystem"), std::string::npos);
             EXPECT_NE(strOvf.find("<DiskSection>"), std::string::npos);
             EXPECT_NE(strOvf.find("<NetworkSection>"), std::string::npos);
             EXPECT_EQ(readFile(m_out / "Pack.mf"), "SHA1 (Pack.ovf)= " + sha1Of(m_out / "Pack.ovf") + "\n");
         }},
        {"two machines with OVF 0.9", {pBasics, pNets}, "Pack.ovf", "ovf-0.9", nullptr, QUIL_E_FILE_ERROR,
         "Cannot export more than one virtual system with OVF 0.9, use OVF 1.0",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"two machines with OVF 1.0 sit in one collection", {pBasics, pNets}, "Pack.ovf", "ovf-1.0", nullptr, S_OK, "",
         [&](const std::set<std::string> &) {
             std::string const strOvf = readFile(m_out / "Pack.ovf");
             EXPECT_NE(strOvf.find("<VirtualSystemCollection ovf:name=\"ExportedQuillstoneMachines\">"),
                       std::string::npos);
             EXPECT_EQ(matchesOf(strOvf, "<VirtualSystem ovf:id=\"([^\"]+)\""),
                       (std::vector<std::string>{"Basics", "Nets"}));
         }},
        {"the format in capitals", {pBasics}, "Pack.ovf", "OVF-1.0", nullptr, QUIL_E_FILE_ERROR,
         "Invalid format \"OVF-1.0\" specified", [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"an extension in capitals writes an archive", {pBasics}, "Pack.OVA", "ovf-1.0", nullptr, S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.OVA"}));
             // The case of the extension is ignored when the kind of package is chosen, while the
             // archive keeps the name it was given and its members get lower-case extensions.
             EXPECT_EQ(membersOf("tar", m_out / "Pack.OVA"), (std::vector<std::string>{"Pack.ovf", "Pack.mf"}));
         }},
        {"a plain target that exists", {pBasics}, "Pack.ovf", "ovf-1.0",
         [&]() { writeText(m_out / "Pack.ovf", "mine"); }, QUIL_E_FILE_ERROR,
         "Could not create OVF file '" + strPack + "' (VERR_ALREADY_EXISTS)",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf"}));
             EXPECT_EQ(readFile(m_out / "Pack.ovf"), "mine");
         }},
        {"an archive that exists", {pBasics}, "Pack.ova", "ovf-1.0", [&]() { writeText(m_out / "Pack.ova", "mine"); },
         QUIL_E_FILE_ERROR, "Could not create OVA file '" + (m_out / "Pack.ova").string() + "' (VERR_ALREADY_EXISTS)",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ova"}));
             EXPECT_EQ(readFile(m_out / "Pack.ova"), "mine");
         }},
        // Asked to replace, a write keeps the old files until its own are whole, then puts
        // them in their place; what it could not place keeps the old package.
        {"an archive replaced", {pTwo}, "Pack.ova", "ovf-1.0;replace", [&]() { writeText(m_out / "Pack.ova", "mine"); },
         S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ova"}));
             EXPECT_EQ(membersOf("tar", m_out / "Pack.ova"),
                       (std::vector<std::string>{"Pack.ovf", "Pack-disk1.vmdk", "Pack-disk2.vmdk", "Pack.mf"}));
         }},
        {"a plain package replaced, a file beside it kept", {pTwo}, "Pack.ovf", "ovf-0.9;replace",
         [&]() {
             // Some of the package's names exist and "Pack-disk1.vmdk" does not, so one write both
             // replaces files and adds new ones.
             for (const char *pszName : {"Pack.ovf", "Pack.mf", "Pack-disk2.vmdk", "other"})
                 writeText(m_out / pszName, "mine");
         },
         S_OK, "",
         [&](const std::set<std::string> &files) {
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack.mf", "Pack-disk1.vmdk", "Pack-disk2.vmdk", "other"}));
             EXPECT_EQ(shell("cd " + shellQuoted(m_out) + " && sha1sum -c Pack.mf").rcExit, 0);
             EXPECT_EQ(readFile(m_out / "other"), "mine");
         }},
        {"a replaced plain package whose image name is a folder", {pTwo}, "Pack.ovf", "ovf-1.0;replace",
         [&]() {
             writeText(m_out / "Pack.ovf", "mine");
             writeText(m_out / "Pack.mf", "mine too");
             // A folder with something in it cannot give way to a file. It stands in the place of
             // the second image, so the other files of the package are affected by a failure that
             // is not their own.
             fs::create_directories(m_out / "Pack-disk2.vmdk" / "inside");
         },
         QUIL_E_FILE_ERROR, "Could not create file '" + (m_out / "Pack-disk2.vmdk").string() + "' (VERR_IS_A_DIRECTORY)",
         [&](const std::set<std::string> &files) {
             // No "Pack-disk1.vmdk" in the set: a new file that had no predecessor must go again
             // when the package as a whole fails.
             EXPECT_EQ(files, (std::set<std::string>{"Pack.ovf", "Pack.mf", "Pack-disk2.vmdk", "Pack-disk2.vmdk/inside"}));
             EXPECT_EQ(readFile(m_out / "Pack.ovf"), "mine");
             EXPECT_EQ(readFile(m_out / "Pack.mf"), "mine too");
         }},
        {"an option the write does not know", {pBasics}, "Pack.ova", "ovf-1.0;overwrite", nullptr, QUIL_E_FILE_ERROR,
         "Invalid format \"ovf-1.0;overwrite\" specified",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"a disabled name", {pBasics}, "Pack.ova", "ovf-1.0",
         [&]() {
             editEntries(descriptions()[0], [](VirtualSystemDescriptionType enmType, std::string &, std::string &) {
                 // Returning false switches an entry off; the other edits return true to keep
                 // theirs.
                 return enmType != VirtualSystemDescriptionType_Name;
             });
         },
         QUIL_E_NOT_SUPPORTED, "Missing VM name",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        {"the second conversion fails: an archive", {pTwo}, "Pack.ova", "ovf-1.0",
         [&]() { fs::resize_file(diskPath("Two", 2), 4096); }, QUIL_E_FILE_ERROR, "",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
        // Exported again after the damage, the disk is known to be unreadable: its open fails.
        {"the second conversion fails: a plain package", {pTwo}, "Pack.ovf", "ovf-1.0", nullptr, E_FAIL, "",
         [&](const std::set<std::string> &files) { EXPECT_TRUE(files.empty()); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case starts with an empty folder, otherwise the files of the case before would be
        // in its way and in its file list.
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        std::vector<std::pair<HRESULT, std::string>> exported;
        m_pAppliance.setNull();
        // Done here instead of with exportTo, so that a case whose export fails stops the test
        // with the text of that export.
        ASSERT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
        for (IMachine *pMachine : c.machines)
        {
            ComPtr<IVirtualSystemDescription> pDesc;
            ASSERT_EQ(pMachine->Export(m_pAppliance, com::Bstr((m_out / c.pszTarget).c_str()).raw(), pDesc.asOutParam()),
                      S_OK)
                << lastErrorText();
        }
        if (c.fnBefore)
            c.fnBefore();
        auto const [hrc, strText] = write(c.pszFormat, m_out / c.pszTarget, c.fManifest);
        EXPECT_EQ(hrc, c.hrcWrite) << strText;
        if (!c.strText.empty())
        {
            EXPECT_EQ(strText, c.strText);
        }
        c.fnCheck(outFiles());
    }

    // The appliance is idle again after the failed conversion: a new write starts.
    ComPtr<IProgress> pProgress;
    // The appliance is still the one from the last case, and its disk is still damaged. So it is
    // just the start that has to succeed, not the write's result.
    EXPECT_EQ(m_pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr((m_out / "Again.ovf").c_str()).raw(),
                                  pProgress.asOutParam()),
              S_OK)
        << lastErrorText();
    if (pProgress)
        finish(pProgress);
}

TEST_F(ApplianceExportProcessTest, AnAppliancesOwnDescriptionsWriteWithoutAMachineElement)
{
    ExportMachineSpec basics;
    basics.strName = "Basics";
    ComPtr<IMachine> pBasics = makeMachine(basics);
    ASSERT_TRUE(pBasics);
    ASSERT_EQ(exportTo({pBasics}, m_out / "Pack.ovf")[0].first, S_OK);
    ASSERT_EQ(write("ovf-1.0", m_out / "Pack.ovf"), std::make_pair(S_OK, std::string()));
    // The counterpart for the check below: a package written from a machine does carry the
    // element.
    EXPECT_NE(readFile(m_out / "Pack.ovf").find("<quil:Machine"), std::string::npos);

    // Read and interpreted, the descriptions have no machine: the package carries none.
    m_pAppliance.setNull();
    // The write helper works on m_pAppliance, so the appliance that reads the package has to take
    // its place.
    ASSERT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pAppliance->Read(com::Bstr((m_out / "Pack.ovf").c_str()).raw(), pProgress.asOutParam()), S_OK);
    ASSERT_EQ(finish(pProgress).first, S_OK);
    ASSERT_EQ(m_pAppliance->Interpret(), S_OK) << lastErrorText();
    ASSERT_EQ(write("ovf-1.0", m_out / "Again.ovf"), std::make_pair(S_OK, std::string()));
    std::string const strAgain = readFile(m_out / "Again.ovf");
    EXPECT_EQ(strAgain.find("<quil:Machine"), std::string::npos);
    // The quote is left open on purpose: "Basics" is registered already, so the interpreted name
    // has something appended to it.
    EXPECT_NE(strAgain.find("<VirtualSystem ovf:id=\"Basics"), std::string::npos) << strAgain; // a unique name
    m_pAppliance.setNull();
    ASSERT_EQ(m_pRoot->CreateAppliance(m_pAppliance.asOutParam()), S_OK);
    pProgress.setNull();
    // The second package is read once more by a new appliance, to show that a package without the
    // machine element is still complete enough to interpret.
    ASSERT_EQ(m_pAppliance->Read(com::Bstr((m_out / "Again.ovf").c_str()).raw(), pProgress.asOutParam()), S_OK);
    EXPECT_EQ(finish(pProgress).first, S_OK);
    EXPECT_EQ(m_pAppliance->Interpret(), S_OK) << lastErrorText();
}

TEST_F(ApplianceExportProcessTest, AnAttachmentTheExportCannotPlaceAddsNoDescription)
{
    // IDE has two channels of two devices; a settings file can still hold a third port.
    ExportMachineSpec spec;
    spec.strName = "Odd";
    spec.fDvd = true;
    ComPtr<IMachine> pOdd = makeMachine(spec);
    ASSERT_TRUE(pOdd);
    fs::path const settings = m_folder.path() / "machines/Odd/Odd.quil";
    pOdd.setNull();
    // All references are given up so that the server ends. The settings file is edited after that,
    // when no server has the machine loaded, and the next server reads the edited text.
    m_pRoot.setNull();
    ASSERT_TRUE(waitForServerEnd(m_home));
    std::string strSettings = readFile(settings);
    size_t const off = strSettings.find("port=\"1\" device=\"0\"");
    ASSERT_NE(off, std::string::npos) << strSettings;
    // The 8 characters replaced are port="1" with its quotes. The DVD drive is the machine's one
    // attached device, so the first match is the right one.
    strSettings.replace(off, 8, "port=\"2\"");
    writeText(settings, strSettings);
    connectRoot();
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr("Odd").raw(), pOdd.asOutParam()), S_OK) << lastErrorText();

    // The machine is exported twice into one appliance, so the first failure must neither leave a
    // description behind nor change how the second export fails.
    auto const exported = exportTo({pOdd, pOdd}, m_out / "Pack.ovf");
    for (const auto &[hrc, strText] : exported)
    {
        EXPECT_EQ(hrc, QUIL_E_NOT_SUPPORTED);
        EXPECT_EQ(strText, "Cannot handle medium attachment: channel is 2, device is 0");
    }
    EXPECT_TRUE(descriptions().empty());
}

// ---- S3 storage -----------------------------------------------------------------------------

/**
 * The export fixture with an S3 stand-in that knows the key pair "key"/"secret", and a
 * temporary folder of the server's own, so that left-over "quil-ovf-" folders can be seen.
 */
// ---- Writes that end early ------------------------------------------------------------------

/** The names of the files in the folder. */
std::set<std::string> namesIn(const fs::path &dir)
{
    std::set<std::string> names;
    // Errors end the walk instead of throwing: the server may rename or remove files while the
    // folder is being read, and a folder that is not there gives an empty set.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

bool onlyTemporaryFiles(const std::set<std::string> &names)
{
    // True for an empty folder too, so a write killed before it had made a file passes.
    return std::all_of(names.begin(), names.end(), [](const std::string &strName) { return strName.ends_with("-tmp"); });
}

TEST_F(ApplianceExportProcessTest, AWriteKilledOrCanceledNeverLeavesAFileUnderAPackagesName)
{
    ExportMachineSpec spec;
    spec.strName = "Big";
    // 64 MiB of data take long enough to write that a kill or cancel can arrive while the write is
    // under way.
    spec.disks = {{96 << 20, 64 << 20}};
    ASSERT_TRUE(makeMachine(spec));
    // The machine is looked up anew each time, since the object from a killed server is of no more
    // use.
    auto const fnBig = [&] {
        ComPtr<IMachine> pBig;
        EXPECT_EQ(m_pRoot->FindMachine(com::Bstr("Big").raw(), pBig.asOutParam()), S_OK);
        return pBig;
    };
    // How much the write has put into its temporary files so far.
    auto const fnTempSize = [&] {
        std::error_code ec;
        uintmax_t cb = 0;
        for (const std::string &strName : namesIn(m_out))
            if (strName.ends_with("-tmp"))
                cb += fs::file_size(m_out / strName, ec);
        return cb;
    };
    struct
    {
        const char *pszTarget;
        uintmax_t cbWritten; ///< the kill comes once the temporary files hold this much
    } const aPoints[] = {{"Pack.ova", 1}, {"Pack.ova", 4 << 20}, {"Pack.ovf", 1}, {"Pack.ovf", 4 << 20}};
    for (const auto &rPoint : aPoints)
    {
        std::string const strCase = std::string(rPoint.pszTarget) + " after " + std::to_string(rPoint.cbWritten);
        fs::path const target = m_out / rPoint.pszTarget;
        ASSERT_EQ(exportTo({fnBig()}, target)[0].first, S_OK);
        pid_t const pidServer = serverPidOf(m_home);
        ASSERT_GT(pidServer, 0);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(target.c_str()).raw(),
                                      pProgress.asOutParam()),
                  S_OK);
        // Looks every 200 microseconds, so that the kill follows closely on the wanted size. After
        // 60 seconds the loop gives up and the kill comes regardless.
        for (auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             fnTempSize() < rPoint.cbWritten && std::chrono::steady_clock::now() < tsEnd;)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // SIGKILL cannot be handled, so the server gets no chance to remove its temporary files.
        // What is in the folder is what a crash would leave.
        ASSERT_EQ(::kill(pidServer, SIGKILL), 0);
        pProgress.setNull();
        m_pAppliance.setNull();
        // The objects of the dead server are dropped before a new connection is made, which then
        // reaches a new server.
        m_pRoot.setNull();
        ASSERT_TRUE(waitForServerEnd(m_home));
        connect();
        EXPECT_TRUE(onlyTemporaryFiles(namesIn(m_out))) << strCase << ": " << ::testing::PrintToString(namesIn(m_out));

        // The next write of the package replaces what the killed one left, and imports again.
        ASSERT_EQ(exportTo({fnBig()}, target)[0].first, S_OK);
        // The plain format without ";replace" has to do: leftovers under temporary names must not
        // count as an existing package.
        ASSERT_EQ(write("ovf-1.0", target), std::make_pair(S_OK, std::string())) << strCase;
        EXPECT_TRUE(fs::exists(target));
        std::set<std::string> const names = namesIn(m_out);
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string &strName) { return strName.ends_with("-tmp"); }))
            << strCase << ": " << ::testing::PrintToString(names);
        EXPECT_TRUE(reimport(target)) << strCase;
        // The next point may use the same target, and a write without ";replace" would refuse it
        // if it existed.
        for (const std::string &strName : namesIn(m_out))
            fs::remove(m_out / strName);
    }

    // A canceled write leaves nothing at all.
    ASSERT_EQ(exportTo({fnBig()}, m_out / "Pack.ova")[0].first, S_OK);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr((m_out / "Pack.ova").c_str()).raw(),
                                  pProgress.asOutParam()),
              S_OK);
    // The cancel waits for the first bytes, so that there is something to be removed.
    waitFor([&] { return fnTempSize() > 0; }, std::chrono::seconds(60));
    ASSERT_EQ(pProgress->Cancel(), S_OK);
    EXPECT_NE(finish(pProgress).first, S_OK);
    EXPECT_TRUE(namesIn(m_out).empty()) << ::testing::PrintToString(namesIn(m_out));
}

TEST_F(ApplianceExportProcessTest, TheWritesProgressRisesWithTheBytesWritten)
{
    // A disk whose data lies behind a long empty stretch, in a differencing image on its empty
    // base, then a sparse one with a little data in its middle: the empty stretches are passed
    // quickly and must not count as written, and the disk weighs what its whole chain holds. A
    // plain package, whose files grow as they are written (an archive takes each member whole
    // when it is complete).
    ExportMachineSpec spec;
    spec.strName = "Weighed";
    // The first disk's 64 MiB stand at the very end of its 8 GiB and the second's 2 MiB in the
    // middle of 1 GiB. A progress that counted positions instead of data would show nearly 100
    // percent of the first disk with hardly anything written.
    spec.disks = {{.cbSize = uint64_t(8) << 30,
                   .cbData = 64 << 20,
                   .offData = (uint64_t(8) << 30) - (64 << 20),
                   .fDataInDiff = true},
                  {.cbSize = uint64_t(1) << 30, .cbData = 2 << 20, .offData = uint64_t(512) << 20}};
    ComPtr<IMachine> pMachine = makeMachine(spec);
    ASSERT_TRUE(pMachine);
    fs::path const target = m_out / "Pack.ovf";
    ASSERT_EQ(exportTo({pMachine}, target)[0].first, S_OK);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(target.c_str()).raw(),
                                  pProgress.asOutParam()),
              S_OK)
        << lastErrorText();

    // The package's bytes are read between two readings of the percentage, after its
    // operation's number: whatever the write does meanwhile, they lie between the two.
    struct Sample
    {
        // uBefore has to be read before the bytes are counted and uAfter afterwards, as the two
        // checks below need a lower and an upper bound.
        ULONG uOperation, uBefore, uAfter;
        uintmax_t cbWritten;
    };
    std::vector<Sample> samples;
    // Each file is written under its name with "-tmp" appended and renamed once the package is
    // whole: looked for under that name first, it is found under one of the two.
    std::initializer_list<const char *> const files = {"Pack.ovf", "Pack-disk1.vmdk", "Pack-disk2.vmdk", "Pack.mf"};
    auto const fnWritten = [&] {
        uintmax_t cb = 0;
        for (const char *pszFile : files)
        {
            std::error_code ec;
            uintmax_t cbFile = fs::file_size(m_out / (std::string(pszFile) + "-tmp"), ec);
            if (ec)
                cbFile = fs::file_size(m_out / pszFile, ec);
            // A file found under neither name has not been started yet and counts as nothing.
            cb += ec ? 0 : cbFile;
        }
        return cb;
    };
    for (BOOL fCompleted = FALSE; !fCompleted;)
    {
        Sample sample{};
        // Asked before the readings, so the round that sees the completion still takes a sample,
        // and the finished state with 100 percent is checked as well.
        ASSERT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
        ASSERT_EQ(pProgress->get_Operation(&sample.uOperation), S_OK);
        ASSERT_EQ(pProgress->get_Percent(&sample.uBefore), S_OK);
        sample.cbWritten = fnWritten();
        ASSERT_EQ(pProgress->get_Percent(&sample.uAfter), S_OK);
        samples.push_back(sample);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto const outcome = finish(pProgress);
    ASSERT_EQ(outcome, std::make_pair(S_OK, std::string()));
    uintmax_t const cbWhole = fnWritten();
    // The pseudo-random bytes hardly shrink when packed, so the package is larger than the 64 MiB
    // of the first disk. A smaller one would mean that data were lost.
    ASSERT_GT(cbWhole, uintmax_t(64) << 20);

    // The operations write the package's files in order (descriptor, disks, manifest): the
    // share of the bytes before each.
    std::vector<uintmax_t> cbBefore{0};
    for (const char *pszFile : files)
        cbBefore.push_back(cbBefore.back() + fs::file_size(m_out / pszFile));
    ASSERT_EQ(cbBefore.back(), cbWhole);
    EXPECT_EQ(namesIn(m_out), std::set<std::string>(files.begin(), files.end()));

    // The progress never runs ahead of the bytes, and once an operation begins it shows all the
    // bytes of those before it. What stands between the bytes handed to the write and those in
    // the files (the digest's ring, the grains being packed, the copy's piece) is about 4 MiB:
    // within 10 points of the 66 MiB. Within a disk the progress may lag behind its copy (it
    // looks at the copy now and then), never run ahead.
    unsigned const cMargin = 10;
    size_t cDuring = 0;
    for (const Sample &sample : samples)
    {
        unsigned const uWritten = unsigned(sample.cbWritten * 100 / cbWhole);
        std::string const strSample = std::to_string(sample.uBefore) + " to " + std::to_string(sample.uAfter)
                                    + " percent in operation " + std::to_string(sample.uOperation) + " with "
                                    + std::to_string(sample.cbWritten) + " of " + std::to_string(cbWhole)
                                    + " bytes written";
        // With 33 of 66 MiB in the files uWritten is 50, and a progress of more than 60 fails.
        EXPECT_LE(sample.uBefore, uWritten + cMargin) << strSample;
        // Stops the test before an operation number outside the four planned ones is used as an
        // index.
        ASSERT_LT(sample.uOperation, cbBefore.size() - 1) << strSample;
        // The margin is added on the left because the values are unsigned: subtracting 10 from a
        // small share on the right would wrap around to a huge number.
        EXPECT_GE(sample.uAfter + cMargin, unsigned(cbBefore[sample.uOperation] * 100 / cbWhole)) << strSample;
        if (sample.uBefore == 100)
        {
            // No margin at the end: 100 percent may be shown when all bytes are in the files and
            // not before.
            EXPECT_EQ(sample.cbWritten, cbWhole) << strSample;
        }
        // Counts the samples taken well inside the first disk, more than 4 MiB after its beginning
        // and before its end.
        if (sample.cbWritten > cbBefore[1] + (4 << 20) && sample.cbWritten < cbBefore[2])
            cDuring++;
    }
    // Readings fell while the first disk's data were written, not only before and after.
    EXPECT_GE(cDuring, 5u);
}

TEST_F(ApplianceExportProcessTest, ACancelAnywhereInAWriteEndsItCancelledAndLeavesWhatWasThere)
{
    ExportMachineSpec spec;
    spec.strName = "Two";
    spec.disks = {{48 << 20, 32 << 20}, {32 << 20, 24 << 20}};
    ComPtr<IMachine> pTwo = makeMachine(spec);
    ASSERT_TRUE(pTwo);
    fs::path const target = m_out / "Pack.ova";
    fs::path const temp = m_out / "Pack.ova-tmp";
    // A whole write first: the size the cancels are spread over.
    ASSERT_EQ(exportTo({pTwo}, target)[0].first, S_OK);
    ASSERT_EQ(write("ovf-1.0", target), std::make_pair(S_OK, std::string()));
    std::error_code ec;
    uintmax_t const cbWhole = fs::file_size(target, ec);
    ASSERT_GT(cbWhole, uintmax_t(24 << 20));
    // The writes that do not replace would refuse an existing archive.
    fs::remove(target);
    pid_t const pidServer = serverPidOf(m_home);
    ASSERT_GT(pidServer, 0);

    unsigned const uSeed = std::random_device()();
    // The seed is shown with each failure, so the same series of cancel points can be run again.
    SCOPED_TRACE("seed " + std::to_string(uSeed));
    std::mt19937 rng(uSeed);
    // Both ends are included, so the largest point is one byte short of the whole archive.
    std::uniform_int_distribution<uintmax_t> point(0, cbWhole - 1);
    unsigned cCancelled = 0;
    for (int i = 0; i < 10; i++)
    {
        // The first cancel comes before the archive holds anything; every second write
        // replaces an archive that is there.
        uintmax_t const cbCancel = i == 0 ? 0 : point(rng);
        // The odd rounds, five of the ten, replace an archive; round 0 with its early cancel does
        // not.
        bool const fReplace = i % 2 == 1;
        std::string const strCase = "cancel after " + std::to_string(cbCancel) + " bytes" + (fReplace ? ", replacing" : "");
        if (fReplace)
            writeText(target, "the old one");
        ASSERT_EQ(exportTo({pTwo}, target)[0].first, S_OK);
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(m_pAppliance->Write(com::Bstr(fReplace ? "ovf-1.0;replace" : "ovf-1.0").raw(), TRUE,
                                      com::Bstr(target.c_str()).raw(), pProgress.asOutParam()),
                  S_OK);
        waitFor([&] {
            BOOL fCompleted = FALSE;
            pProgress->get_Completed(&fCompleted);
            return fCompleted || fs::file_size(temp, ec) >= cbCancel;
        });
        // The write may finish just before this call, so either outcome is legitimate. The result
        // of Cancel decides which set of checks applies.
        HRESULT const hrcCancel = pProgress->Cancel();
        auto const [hrc, strText] = finish(pProgress);
        BOOL fCanceled = FALSE;
        EXPECT_EQ(pProgress->get_Canceled(&fCanceled), S_OK);
        if (hrcCancel == S_OK)
        {
            // Cancelled: the progress says so, without a failure text, and nothing is left but
            // the archive it was to replace, as it was.
            cCancelled++;
            EXPECT_TRUE(fCanceled) << strCase;
            EXPECT_EQ(hrc, E_FAIL) << strCase;
            EXPECT_EQ(strText, "") << strCase;
            EXPECT_EQ(namesIn(m_out), fReplace ? std::set<std::string>{"Pack.ova"} : std::set<std::string>{})
                << strCase;
            if (fReplace)
            {
                EXPECT_EQ(readFile(target), "the old one") << strCase;
            }
        }
        else
        {
            // Too late to cancel: the archive had got its name, and it is whole.
            EXPECT_EQ(hrcCancel, QUIL_E_INVALID_OBJECT_STATE) << strCase;
            EXPECT_EQ(hrc, S_OK) << strCase << ": " << strText;
            EXPECT_EQ(namesIn(m_out), std::set<std::string>{"Pack.ova"}) << strCase;
            // The same machine gives an archive of the same size each time, so the size of the
            // first write tells whether this one is whole.
            EXPECT_EQ(fs::file_size(target, ec), cbWhole) << strCase;
        }
        // Both the replaced archive and a finished one go, so that the next round begins with an
        // empty folder.
        fs::remove(target);
        // The same server still answers, and the disks are free for the next write.
        EXPECT_EQ(serverPidOf(m_home), pidServer) << strCase;
        com::SafeIfaceArray<IMediumAttachment> aAttachments;
        ASSERT_EQ(pTwo->get_MediumAttachments(aAttachments.outParam()), S_OK) << strCase;
        for (size_t iAtt = 0; iAtt < aAttachments.size(); iAtt++)
        {
            ComPtr<IMedium> pDisk;
            ASSERT_EQ(aAttachments[iAtt]->get_Medium(pDisk.asOutParam()), S_OK);
            MediumState enmState = MediumState_NotCreated;
            EXPECT_EQ(pDisk->get_State(&enmState), S_OK);
            // A disk still locked by the ended write would show a different state here.
            EXPECT_EQ(enmState, MediumState_Created) << strCase;
        }
    }
    // If each cancel had come too late, the cancelled branch would not have been tested at all.
    EXPECT_GT(cCancelled, 0u);
    // A last write is whole, with every image as its disk holds it.
    ASSERT_EQ(exportTo({pTwo}, target)[0].first, S_OK);
    ASSERT_EQ(write("ovf-1.0", target), std::make_pair(S_OK, std::string()));
    EXPECT_EQ(fs::file_size(target, ec), cbWhole);
}

// Locations of this fixture lead to a service that runs inside the test program, while the server
// keeps its files in a folder that belongs to the test alone. Whatever shows up in that folder was
// put there on behalf of an S3 read, write or import.
class ApplianceS3ProcessTest : public ApplianceExportProcessTest
{
protected:
    void SetUp() override
    {
        m_tmp = m_folder.path() / "tmp";
        fs::create_directories(m_tmp);
        // Set before the base class starts its work, because a server takes its environment over
        // when it is started and a later change would not reach it.
        setenv("TMP", m_tmp.c_str(), 1);
        ApplianceExportProcessTest::SetUp();
    }
    void TearDown() override
    {
        ApplianceExportProcessTest::TearDown();
        // Unset after the base class is done, so that the variable stays in place for as long as
        // the test's server may run.
        unsetenv("TMP");
    }

    // The secret is a parameter, so the same location can be tried with a wrong one. Key pair,
    // host, bucket, a folder part and the file's name make up the text.
    std::string location(const char *pszSecret, const char *pszName) const
    {
        return std::string("S3://key:") + pszSecret + "@" + m_service.host() + "/bucket/dir/" + pszName;
    }
    /** The names in the server's temporary folder. */
    std::vector<std::string> leftOvers() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(m_tmp))
            names.push_back(entry.path().filename().string());
        return names;
    }
    /** Starts a read of the location; its progress (null when the start failed). */
    ComPtr<IProgress> startRead(IAppliance *pAppliance, const std::string &strLocation)
    {
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(pAppliance->Read(com::Bstr(strLocation.c_str()).raw(), pProgress.asOutParam()), S_OK) << lastErrorText();
        // Returned before the read has finished, so that a test can look at the temporary folder
        // or cancel in the meantime.
        return pProgress;
    }

    // As a member it is there before SetUp and until after TearDown, so the server finds the
    // service for the whole test.
    S3StandIn m_service{"key", "secret"};
    fs::path m_tmp;
};

TEST_F(ApplianceS3ProcessTest, WrittenToABucketReadsAndImportsAgain)
{
    ComPtr<IMachine> pAlpha = makeAlpha();
    ASSERT_TRUE(pAlpha);
    std::string const strLocation = location("secret", "x.ovf");
    // The location passes through a path object here, which keeps the text as it is, double slash
    // included.
    ASSERT_EQ(exportTo({pAlpha}, strLocation)[0].first, S_OK);
    ASSERT_EQ(write("ovf-1.0", strLocation), std::make_pair(S_OK, std::string()));
    // Every file under its own name in the bucket; the "dir" part plays no role.
    for (const char *pszKey : {"x.ovf", "x.mf", "x-disk1.vmdk", "x-disk2.vmdk"})
        EXPECT_TRUE(m_service.hasObject("bucket", pszKey)) << pszKey;
    // The manifest in the bucket has a line for the last image, so it was complete when it was
    // uploaded.
    EXPECT_NE(m_service.object("bucket", "x.mf").find("SHA1 (x-disk2.vmdk)= "), std::string::npos);
    EXPECT_EQ(leftOvers(), std::vector<std::string>());

    expectAlphaAgain(reimport(strLocation), "s3");
    EXPECT_EQ(leftOvers(), std::vector<std::string>());
}

TEST_F(ApplianceS3ProcessTest, FailuresAndCancelLeaveNoTemporaryFiles)
{
    ComPtr<IMachine> pAlpha = makeAlpha();
    ASSERT_TRUE(pAlpha);
    std::string const strLocation = location("secret", "x.ovf");
    // One export serves the writes that follow. The image names in the descriptions come from this
    // target, so they start with "x-disk" whichever location is written later.
    ASSERT_EQ(exportTo({pAlpha}, strLocation)[0].first, S_OK);

    // A wrong secret: the service refuses the first upload.
    EXPECT_EQ(write("ovf-1.0", location("wrong", "x.ovf")),
              std::make_pair(E_ACCESSDENIED, std::string("Cannot upload file 'x.ovf' to S3 storage server (Access denied). "
                                                         "Make sure that your credentials are right. Also check that your "
                                                         "host clock is properly synced")));
    EXPECT_EQ(leftOvers(), std::vector<std::string>());

    // An archive is not taken apart for the upload: its images are not beside it.
    auto const ova = write("ovf-1.0", location("secret", "x.ova"));
    EXPECT_EQ(ova.first, QUIL_E_FILE_ERROR);
    // The six dots stand for the part of the folder's name that differs from run to run.
    EXPECT_TRUE(std::regex_match(ova.second, std::regex("Cannot find source file '.*/quil-ovf-....../x-disk1\\.vmdk' "
                                                        "\\(VERR_FILE_NOT_FOUND\\)")))
        << ova.second;
    EXPECT_FALSE(m_service.hasObject("bucket", "x.ova"));
    EXPECT_EQ(leftOvers(), std::vector<std::string>());

    // A disk object gone from the bucket fails the import, which registers nothing.
    ASSERT_EQ(write("ovf-1.0", strLocation), std::make_pair(S_OK, std::string()));
    {
        ComPtr<IAppliance> pAppliance;
        ASSERT_EQ(m_pRoot->CreateAppliance(pAppliance.asOutParam()), S_OK);
        ComPtr<IProgress> pProgress = startRead(pAppliance, strLocation);
        ASSERT_TRUE(pProgress);
        ASSERT_EQ(finish(pProgress).first, S_OK);
        ASSERT_EQ(pAppliance->Interpret(), S_OK) << lastErrorText();
        // Take the second image away only now: the read needed the descriptor alone.
        com::SafeIfaceArray<IMachine> aBefore;
        ASSERT_EQ(m_pRoot->get_Machines(aBefore.outParam()), S_OK);
        RTS3 hS3 = NIL_RTS3;
        // The test talks to the service with a client of its own, as the deletion has to happen
        // without the appliance knowing.
        ASSERT_EQ(RTS3Create(&hS3, "key", "secret", m_service.host().c_str(), nullptr), VINF_SUCCESS);
        ASSERT_EQ(RTS3DeleteKey(hS3, "bucket", "x-disk2.vmdk"), VINF_SUCCESS);
        RTS3Destroy(hS3);
        pProgress.setNull();
        ASSERT_EQ(pAppliance->ImportMachines(nullptr, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress),
                  std::make_pair(QUIL_E_FILE_ERROR,
                                 std::string("Cannot download file 'x-disk2.vmdk' from S3 storage server (File not found)")));
        com::SafeIfaceArray<IMachine> aAfter;
        ASSERT_EQ(m_pRoot->get_Machines(aAfter.outParam()), S_OK);
        // Comparing the counts shows that the failed import registered no machine, not even one
        // without its disks.
        EXPECT_EQ(aAfter.size(), aBefore.size());
        EXPECT_EQ(leftOvers(), std::vector<std::string>());
    }

    // A download that stalls half way ends, cancelled, without an error text.
    {
        m_service.stallDownloads(true);
        ComPtr<IAppliance> pAppliance;
        ASSERT_EQ(m_pRoot->CreateAppliance(pAppliance.asOutParam()), S_OK);
        ComPtr<IProgress> pProgress = startRead(pAppliance, strLocation);
        ASSERT_TRUE(pProgress);
        // Gives the server time to create its folder and begin the download, which then hangs
        // until it is cancelled.
        RTThreadSleep(200);
        // Meanwhile the download lies in a folder only the server's user can enter.
        std::vector<std::string> const during = leftOvers();
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind("quil-ovf-", 0), 0u);
        // owner_all is mode 0700: the downloaded files are out of reach for other users of the
        // host.
        EXPECT_EQ(fs::status(m_tmp / during[0]).permissions(), fs::perms::owner_all);
        ASSERT_EQ(pProgress->Cancel(), S_OK);
        auto const outcome = finish(pProgress);
        EXPECT_EQ(outcome.second, std::string());
        BOOL fCanceled = FALSE;
        pProgress->get_Canceled(&fCanceled);
        EXPECT_TRUE(fCanceled);
        // Lifted after the outcome is in, so it was the cancel that ended the download and not its
        // data arriving at last.
        m_service.stallDownloads(false);
        EXPECT_EQ(leftOvers(), std::vector<std::string>());
    }
}

} // namespace applianceexportprocesstest
