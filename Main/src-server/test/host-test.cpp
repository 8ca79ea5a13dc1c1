// The host object in process: processor features and CPUID on injected sources, processor
// facts from a fixture of the system's processor files, the operating system answers, the 3D
// probe, the drive lists over a fixture of block devices, and the USB members without a proxy.
#include "file-text.h"
#include "registry-fixture.h"

#include <server/host/host.h>
#include <server/host/cpuid-source.h>
#include <server/host/host-testhooks.h>
#include <server/medium/medium.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/mp.h>
#include <rt/string.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** CPUID from a table; leaf 0x4 answers the sub-leaf in ECX and the processor it ran on in EAX. */
class TableCpuid final : public host::CpuidSource
{
public:
    // Only the leaf number selects an entry; the sub-leaf is ignored except for leaf 4. A leaf the
    // table does not list reads as an empty one, so a case that leaves out 0x80000001 has neither
    // SVM nor long mode.
    host::CpuidLeaf query(uint32_t uLeaf, uint32_t uSubLeaf) const override
    {
        // Leaf 4 never looks in the table. It reports the processor the calling thread is on at
        // that moment, which is how a test sees whether the host moved the thread before it asked.
        if (uLeaf == 4)
            return { static_cast<uint32_t>(sched_getcpu()), 0, uSubLeaf, 0 };
        auto const it = m_leaves.find(uLeaf);
        return it == m_leaves.end() ? host::CpuidLeaf{} : it->second;
    }
    /** Leaf 0 spelling the maker's name. */
    TableCpuid &vendor(const char *pszVendor)
    {
        // CPUID spreads the twelve letters over EBX, EDX and ECX in that order, not ECX before
        // EDX. "GenuineIntel" becomes "Genu" in EBX, "ineI" in EDX and "ntel" in ECX. The text
        // must have at least twelve characters, as the copies do not look for its end.
        host::CpuidLeaf &rLeaf = m_leaves[0];
        std::memcpy(&rLeaf.uEBX, pszVendor, 4);
        std::memcpy(&rLeaf.uEDX, pszVendor + 4, 4);
        std::memcpy(&rLeaf.uECX, pszVendor + 8, 4);
        return *this;
    }
    // Replaces the whole leaf, with EAX and EBX zero, so both register values must come in one
    // call. Returning the object lets a case chain its leaves in one expression.
    TableCpuid &leaf(uint32_t uLeaf, uint32_t uECX, uint32_t uEDX)
    {
        m_leaves[uLeaf] = { 0, 0, uECX, uEDX };
        return *this;
    }

private:
    std::map<uint32_t, host::CpuidLeaf> m_leaves;
};

// kCpuidVmx and kCpuidMsr are both bit 5 of leaf 1, in different registers. Swapping the two
// arguments of leaf() would therefore still compile and still look like a feature bit.
constexpr uint32_t kCpuidVmx = 1u << 5, kCpuidSvm = 1u << 2;                        // ECX of leaves 1, 0x80000001
constexpr uint32_t kCpuidMsr = 1u << 5, kCpuidFxsr = 1u << 24, kCpuidPae = 1u << 6; // EDX of leaf 1
constexpr uint32_t kCpuidLongMode = 1u << 29;                                      // EDX of leaf 0x80000001

// What the injected operating system query answers.
int g_rcHostTestRelease = VINF_SUCCESS;
// The pointer is borrowed, not copied. A test that points it at a local string has to point it
// elsewhere before that string goes away.
const char *g_pszHostTestRelease = "5.10.0";
int g_rcHostTestServicePack = VINF_SUCCESS;
const char *g_pszHostTestServicePack = "";

// Stands in for the system query with the same contract: a status, and the text in the caller's
// buffer. RTStrCopy fails when the text and its terminator do not fit cchInfo, and that failure is
// passed on, which is what the test of an overlong release relies on.
int hostTestOSInfo(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo)
{
    switch (enmInfo)
    {
        case RTOSINFO_PRODUCT: return RTStrCopy(pszInfo, cchInfo, "TestOS");
        case RTOSINFO_RELEASE:
            // A failure status wins over the text, so a row can carry both and the text is then
            // not copied.
            return RT_FAILURE(g_rcHostTestRelease) ? g_rcHostTestRelease : RTStrCopy(pszInfo, cchInfo, g_pszHostTestRelease);
        case RTOSINFO_SERVICE_PACK:
            return RT_FAILURE(g_rcHostTestServicePack) ? g_rcHostTestServicePack : RTStrCopy(pszInfo, cchInfo, g_pszHostTestServicePack);
        default: return VERR_NOT_SUPPORTED;
    }
}

// Fixture with the host of an opened root in m_pHost. The hooks the tests set outlive a single
// host, so TearDown puts them back, and a test that needs hooks in place at start-up makes another
// host with newHost().
class HostTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // A fatal failure here keeps the test body from running, so the tests can use m_pHost
        // without checking it first.
        ASSERT_EQ(openRoot(), S_OK);
        m_pHost = m_pRoot->host();
    }
    void TearDown() override
    {
        // The reference to the host goes first, before the hooks are taken away and before the
        // base fixture tears down the root it came from.
        m_pHost.setNull();
        // The tests pass the address of a table that is a local of their body and is already
        // destroyed here. Clearing the hook keeps the next test from reaching it.
        host::testSetCpuidSource(nullptr);
        host::testSetOSInfoQuery(nullptr);
        host::testSetProbe3D(nullptr, 0);
        host::testSetBlockDeviceRoot(nullptr);
        RTMpTestSetRoot(nullptr);
        RegistryTest::TearDown();
    }

    /** A host of its own, started with the hooks set now. */
    ComObjPtr<Host> newHost()
    {
        ComObjPtr<Host> pHost;
        // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which
        // a function with a result cannot do. A host that fails to start is still returned, and
        // the test goes on with it.
        EXPECT_EQ(pHost.createObject(), S_OK);
        EXPECT_EQ(pHost->init(m_pRoot), S_OK);
        return pHost;
    }
    void writeFile(const fs::path &path, const std::string &strText)
    {
        // Parent directories that exist already are no error, and opening the stream truncates, so
        // writing a path again replaces its content. The temporary stream closes at the end of its
        // statement, so the text is in the file before the caller goes on.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << strText;
    }
    /** Processor files with processors 0-3 present and 0-1 online. */
    void useProcessorFixture(const std::string &strCpuInfo)
    {
        // The three lists differ on purpose: eight possible, four present, two online. A member
        // that reads the wrong list gives a count that no test expects.
        fs::path const root = m_base / "cpus";
        writeFile(root / "sys/devices/system/cpu/possible", "0-7\n");
        writeFile(root / "sys/devices/system/cpu/present", "0-3\n");
        writeFile(root / "sys/devices/system/cpu/online", "0-1\n");
        writeFile(root / "proc/cpuinfo", strCpuInfo);
        RTMpTestSetRoot(root.c_str());
    }

    ComObjPtr<Host> m_pHost;
};

TEST_F(HostTest, ProcessorFeaturesFromCpuidAndTheRuntime)
{
    // Each case pairs CPUID leaves with the flags line of the processor file. The Intel rows need
    // VMX, MSR and FXSR and also the vmx flag in the file, while the two AMD rows with SVM succeed
    // with only fpu there. The last row has the bits of both makers and still gets no
    // virtualization, because its vendor text is neither of the two.
    struct
    {
        const char *pszCase;
        TableCpuid cpuid;
        const char *pszFlags; // of /proc/cpuinfo, which the runtime's check reads
        // Nested paging follows bit 0 of EDX in leaf 0x8000000A, so 1 gives TRUE and 2 gives
        // FALSE, and it needs SVM as well. PAE and long mode do not depend on virtualization: the
        // AMD row without SVM still reports PAE.
        BOOL fHWVirtEx, fNestedPaging, fPae, fLongMode;
    } const aCases[] = {
        { "Intel VMX+MSR+FXSR, runtime agrees",
          TableCpuid().vendor("GenuineIntel").leaf(1, kCpuidVmx, kCpuidMsr | kCpuidFxsr | kCpuidPae).leaf(0x80000001, 0, kCpuidLongMode),
          "fpu vmx", TRUE, FALSE, TRUE, TRUE },
        { "Intel VMX+MSR+FXSR, runtime refuses",
          TableCpuid().vendor("GenuineIntel").leaf(1, kCpuidVmx, kCpuidMsr | kCpuidFxsr).leaf(0x8000000A, 0, 1), "fpu", FALSE,
          FALSE, FALSE, FALSE },
        { "Intel without FXSR", TableCpuid().vendor("GenuineIntel").leaf(1, kCpuidVmx, kCpuidMsr), "vmx", FALSE, FALSE, FALSE,
          FALSE },
        { "AMD SVM with nested paging",
          TableCpuid().vendor("AuthenticAMD").leaf(1, 0, kCpuidMsr | kCpuidFxsr).leaf(0x80000001, kCpuidSvm, kCpuidLongMode).leaf(0x8000000A, 0, 1),
          "fpu", TRUE, TRUE, FALSE, TRUE },
        { "AMD SVM without nested paging",
          TableCpuid().vendor("AuthenticAMD").leaf(1, 0, kCpuidMsr | kCpuidFxsr).leaf(0x80000001, kCpuidSvm, 0).leaf(0x8000000A, 0, 2),
          "fpu", TRUE, FALSE, FALSE, FALSE },
        { "AMD without SVM",
          TableCpuid().vendor("AuthenticAMD").leaf(1, 0, kCpuidMsr | kCpuidFxsr | kCpuidPae).leaf(0x80000001, 0, 0).leaf(0x8000000A, 0, 1),
          "svm", FALSE, FALSE, TRUE, FALSE },
        { "another maker with VMX and SVM",
          TableCpuid().vendor("CentaurHauls").leaf(1, kCpuidVmx, kCpuidMsr | kCpuidFxsr).leaf(0x80000001, kCpuidSvm, 0).leaf(0x8000000A, 0, 1),
          "vmx svm", FALSE, FALSE, FALSE, FALSE },
    };
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        useProcessorFixture(std::string("processor\t: 0\nflags\t\t: ") + c.pszFlags + "\n");
        // The processor files and the CPUID source are in place before newHost(), and each case
        // gets a host of its own, because m_pHost was started in SetUp without them. The table is
        // an element of aCases and so outlives the host made from it here.
        host::testSetCpuidSource(&c.cpuid);
        ComObjPtr<Host> pHost = newHost();
        // The value 2 is neither TRUE nor FALSE, so a first call that returns S_OK without writing
        // its output fails the comparison.
        BOOL f = 2;
        ASSERT_EQ(pHost->GetProcessorFeature(ProcessorFeature_HWVirtEx, &f), S_OK);
        EXPECT_EQ(f, c.fHWVirtEx);
        ASSERT_EQ(pHost->GetProcessorFeature(ProcessorFeature_NestedPaging, &f), S_OK);
        EXPECT_EQ(f, c.fNestedPaging);
        ASSERT_EQ(pHost->GetProcessorFeature(ProcessorFeature_PAE, &f), S_OK);
        EXPECT_EQ(f, c.fPae);
        ASSERT_EQ(pHost->GetProcessorFeature(ProcessorFeature_LongMode, &f), S_OK);
        EXPECT_EQ(f, c.fLongMode);
    }

    BOOL f = FALSE;
    // A number outside the handled features is answered with E_NOTIMPL and a text naming the
    // method, not with S_OK and FALSE.
    EXPECT_EQ(m_pHost->GetProcessorFeature(static_cast<ProcessorFeature>(4), &f), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Host::GetProcessorFeature is not implemented");
    EXPECT_EQ(m_pHost->GetProcessorFeature(ProcessorFeature_PAE, nullptr), E_POINTER);
    // Just the argument's name is looked for, so the wording around it may change without breaking
    // this check.
    EXPECT_NE(lastErrorText().find("aSupported"), std::string::npos);
}

TEST_F(HostTest, ProcessorFactsFollowTheSystemFiles)
{
    // The text has blocks for processors 0 and 1 alone, matching the online list of the fixture.
    // Processors 2 and 3 are present but have no block to read from.
    useProcessorFixture("processor\t: 0\nmodel name\t: Example CPU\ncpu MHz\t\t: 2400.5\n\n"
                        "processor\t: 1\nmodel name\t: Example CPU\ncpu MHz\t\t: 2400.5\n");
    ULONG u = 0;
    ASSERT_EQ(m_pHost->get_ProcessorCount(&u), S_OK);
    EXPECT_EQ(u, 4u); // present ones
    ASSERT_EQ(m_pHost->get_ProcessorOnlineCount(&u), S_OK);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(m_pHost->get_ProcessorCoreCount(&u), E_NOTIMPL);
    // The output pointer is checked before the member reports that it is not implemented, so a
    // null pointer gets E_POINTER here too.
    EXPECT_EQ(m_pHost->get_ProcessorCoreCount(nullptr), E_POINTER);
    ASSERT_EQ(m_pHost->GetProcessorSpeed(1, &u), S_OK);
    // The fraction is dropped, not rounded: 2400.5 MHz reads as 2400.
    EXPECT_EQ(u, 2400u);
    ASSERT_EQ(m_pHost->GetProcessorSpeed(3, &u), S_OK);
    EXPECT_EQ(u, 0u); // offline: unknown
    com::Bstr bstr;
    ASSERT_EQ(m_pHost->GetProcessorDescription(1, bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "Example CPU");
    // An offline processor has a speed of 0 with S_OK, but asking for its description is a
    // failure.
    EXPECT_EQ(m_pHost->GetProcessorDescription(2, bstr.asOutParam()), E_FAIL);
}

TEST_F(HostTest, CpuidRunsOnTheProcessorAskedWithTheSubLeaf)
{
    TableCpuid cpuid;
    // m_pHost was started before this hook is set, so the member has to ask the source at the time
    // of the call.
    host::testSetCpuidSource(&cpuid);
    cpu_set_t Before;
    // The mask of the calling thread is kept for two uses: to skip processors it may not run on,
    // and to compare with the mask after the calls.
    ASSERT_EQ(sched_getaffinity(0, sizeof(Before), &Before), 0);
    ULONG uEAX = 0, uEBX = 0, uECX = 0, uEDX = 0;
    for (ULONG idCpu = 0; idCpu < RTMpGetOnlineCount(); ++idCpu)
    {
        // No fixture is set yet, so these are the real processors of the machine. A container may
        // allow the thread fewer of them than are online, and a call for one of the others could
        // not succeed.
        if (!RTMpIsCpuOnline(idCpu) || !CPU_ISSET(idCpu, &Before))
            continue;
        // The sub-leaf changes with the processor, 7 for processor 0 and 8 for processor 1, so
        // registers left over from the previous pass cannot match.
        ASSERT_EQ(m_pHost->GetProcessorCPUIDLeaf(idCpu, 4, 7 + idCpu, &uEAX, &uEBX, &uECX, &uEDX), S_OK)
            << lastErrorText();
        EXPECT_EQ(uEAX, idCpu);
        EXPECT_EQ(uECX, 7 + idCpu);
    }
    cpu_set_t After;
    ASSERT_EQ(sched_getaffinity(0, sizeof(After), &After), 0);
    EXPECT_TRUE(CPU_EQUAL(&Before, &After)); // the thread is free again

    // Present but offline, and past the present ones; the outputs are checked first, in order.
    useProcessorFixture("processor\t: 0\n");
    EXPECT_EQ(m_pHost->GetProcessorCPUIDLeaf(2, 0, 0, &uEAX, &uEBX, &uECX, &uEDX), E_FAIL);
    EXPECT_EQ(lastErrorText(), "CPU no.2 is not online");
    EXPECT_EQ(m_pHost->GetProcessorCPUIDLeaf(4, 0, 0, &uEAX, &uEBX, &uECX, &uEDX), E_FAIL);
    EXPECT_EQ(lastErrorText(), "CPU no.4 is not present");
    EXPECT_EQ(m_pHost->GetProcessorCPUIDLeaf(4, 0, 0, &uEAX, &uEBX, nullptr, nullptr), E_POINTER);
    EXPECT_NE(lastErrorText().find("aValECX"), std::string::npos);

    // Online as the files say, but no processor the thread can be moved to.
    writeFile(m_base / "cpus/sys/devices/system/cpu/online", "0-1,200\n");
    writeFile(m_base / "cpus/sys/devices/system/cpu/present", "0-1,200\n");
    // Processor 200 is in both lists now, so it passes the two checks above and the failure comes
    // from moving the thread.
    EXPECT_EQ(m_pHost->GetProcessorCPUIDLeaf(200, 0, 0, &uEAX, &uEBX, &uECX, &uEDX), E_FAIL);
    EXPECT_EQ(lastErrorText(), "CPU no.200 cannot be used by this process");
}

TEST_F(HostTest, OperatingSystemAndVersionTexts)
{
    host::testSetOSInfoQuery(hostTestOSInfo);
    // With its terminator this fills the 96 bytes of the release exactly. The case that uses it
    // adds "sp3.1", giving 100 characters, which still fit the 128 bytes of the whole text.
    std::string const strLongRelease(95, '9');
    struct
    {
        const char *pszRelease;
        int rcRelease;
        const char *pszServicePack;
        // VERR_NOT_SUPPORTED counts as having no service pack and leaves the release alone as the
        // version. A different failure, such as VERR_ACCESS_DENIED, fails the whole call even
        // though the release was read.
        int rcServicePack;
        HRESULT hrc;
        std::string strVersion;
    } const aCases[] = {
        { "5.10.0", VINF_SUCCESS, "", VINF_SUCCESS, S_OK, "5.10.0" },
        { "5.10.0", VINF_SUCCESS, "", VERR_NOT_SUPPORTED, S_OK, "5.10.0" }, // no service pack
        { "5.10.0", VINF_SUCCESS, "1", VINF_SUCCESS, S_OK, "5.10.0sp1" },
        { "5.10.0", VINF_SUCCESS, "1", VERR_ACCESS_DENIED, E_FAIL, "" },
        { "5.10.0", VERR_ACCESS_DENIED, "", VINF_SUCCESS, E_FAIL, "" },
        { strLongRelease.c_str(), VINF_SUCCESS, "3.1", VINF_SUCCESS, S_OK, strLongRelease + "sp3.1" },
    };
    for (auto const &c : aCases)
    {
        g_pszHostTestRelease = c.pszRelease;
        g_rcHostTestRelease = c.rcRelease;
        g_pszHostTestServicePack = c.pszServicePack;
        g_rcHostTestServicePack = c.rcServicePack;
        com::Bstr bstr;
        EXPECT_EQ(m_pHost->get_OSVersion(bstr.asOutParam()), c.hrc) << c.pszRelease << " " << c.pszServicePack;
        if (SUCCEEDED(c.hrc))
        {
            EXPECT_EQ(str(bstr), c.strVersion);
        }
    }
    // The release has 96 bytes of the 128: a longer one fails rather than being cut.
    std::string const strTooLong(96, '9');
    g_pszHostTestRelease = strTooLong.c_str();
    // With the service pack query succeeding, the length of the release is the one thing left that
    // can make the next call fail.
    g_rcHostTestServicePack = VINF_SUCCESS;
    com::Bstr bstr;
    EXPECT_EQ(m_pHost->get_OSVersion(bstr.asOutParam()), E_FAIL);
    // The product text comes from a query of its own, so a release that does not fit leaves it
    // readable.
    ASSERT_EQ(m_pHost->get_OperatingSystem(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "TestOS");
    EXPECT_EQ(m_pHost->get_OSVersion(nullptr), E_POINTER);
    EXPECT_NE(lastErrorText().find("aVersion"), std::string::npos);
    // strTooLong ends with this test, so the global must not keep pointing into it.
    g_pszHostTestRelease = "5.10.0";
}

TEST_F(HostTest, ProbeAnswersByExitCodeAndIsReapedWhenTooSlow)
{
    fs::path const dir = m_base / "probe";
    fs::create_directories(dir);
    std::string const strPid = (dir / "pid").string(), strArgs = (dir / "args").string();
    struct
    {
        const char *pszCase;
        // The first script records how it was called. The signal case ends by killing its own
        // shell, so there is no exit code to read. The slow one writes its process number and then
        // uses exec, so that sleep keeps this number and the test can look for it afterwards.
        std::string strScript; // none: no probe program at all
        BOOL fAvailable;
    } const aCases[] = {
        { "exit 0", "echo \"$0 $@\" > " + strArgs + "\nexit 0\n", TRUE },
        { "exit 1", "exit 1\n", FALSE },
        { "killed by a signal", "kill -TERM $$\n", FALSE },
        { "too slow", "echo $$ > " + strPid + "\nexec sleep 30\n", FALSE },
        { "missing", "", FALSE },
    };
    host::testSetProbe3D(dir.c_str(), 300);
    for (auto const &c : aCases)
    {
        SCOPED_TRACE(c.pszCase);
        // Removing the previous script is what makes the "missing" case true. It is no error when
        // there is none, as in the first pass.
        fs::remove(dir / "QuilTestOGL");
        if (!c.strScript.empty())
        {
            writeFile(dir / "QuilTestOGL", "#!/bin/sh\n" + c.strScript);
            // A file written by a stream is not executable, so without this step a probe would
            // fail to start and the first case would not see TRUE.
            fs::permissions(dir / "QuilTestOGL", fs::perms::owner_all);
        }
        auto const start = std::chrono::steady_clock::now();
        ComObjPtr<Host> pHost = newHost();
        // The bound lies well below the 30 seconds of the slow script, so a host that waits for
        // the probe to end by itself fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        BOOL f = 2;
        ASSERT_EQ(pHost->get_Acceleration3DAvailable(&f), S_OK);
        EXPECT_EQ(f, c.fAvailable);
    }
    // The first case alone writes this file. It shows that the probe is started by its full path
    // in the set directory, with the two arguments "-test" and "3D".
    EXPECT_EQ(readText(strArgs), (dir / "QuilTestOGL").string() + " -test 3D\n");
    // The slow probe was killed and waited for: no process, not even a zombie, is left.
    std::string const strSlowPid = readText(strPid);
    // An empty text would make std::stoi throw below, so the test stops here first.
    ASSERT_FALSE(strSlowPid.empty());
    // A killed child keeps its entry in /proc until its parent waits for it, so a missing entry
    // proves both the kill and the wait. std::stoi ignores the newline that echo added.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(std::stoi(strSlowPid))));
}

class HostDriveTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        m_blocks = m_base / "sys-block";
        // The path belongs to a member, so it lives until TearDown has cleared the hook.
        host::testSetBlockDeviceRoot(m_blocks.c_str());
        fs::create_directories(m_blocks);
    }
    void addDevice(const char *pszName, const char *pszRemovable = "0\n")
    {
        writeFile(m_blocks / pszName / "removable", pszRemovable);
    }
    void removeDevice(const char *pszName) { fs::remove_all(m_blocks / pszName); }

    struct Listed
    {
        // The references taken by list() end when it returns, so these pointers serve for
        // comparing identity and hold only while the host still lists the drive.
        std::vector<IMedium *> apMedia; // not counted: the host's lists keep them
        std::vector<std::string> locations;
        std::vector<std::string> ids;
    };
    Listed list(bool fDVD)
    {
        com::SafeIfaceArray<IMedium> media;
        HRESULT const hrc = fDVD ? m_pHost->get_DVDDrives(media.outParam()) : m_pHost->get_FloppyDrives(media.outParam());
        EXPECT_EQ(hrc, S_OK);
        Listed listed;
        for (size_t i = 0; i < media.size(); ++i)
        {
            com::Bstr bstrLocation, bstrId;
            EXPECT_EQ(media[i]->get_Location(bstrLocation.asOutParam()), S_OK);
            EXPECT_EQ(media[i]->get_Id(bstrId.asOutParam()), S_OK);
            listed.apMedia.push_back(media[i]);
            listed.locations.push_back(str(bstrLocation));
            listed.ids.push_back(str(bstrId));
        }
        return listed;
    }

    fs::path m_blocks;
};

TEST_F(HostDriveTest, RescansKeepEachDrivesObject)
{
    // The devices are added out of order, while the list is expected in order of name. The fixed
    // disk sda must not show up in it.
    addDevice("sr1", "1\n");
    addDevice("sr0", "1\n");
    addDevice("sda");
    Listed const first = list(true);
    EXPECT_EQ(first.locations, (std::vector<std::string>{ "/dev/sr0", "/dev/sr1" }));
    Listed const second = list(true);
    EXPECT_EQ(second.apMedia, first.apMedia);
    EXPECT_EQ(second.ids, first.ids);

    removeDevice("sr1");
    addDevice("sr2", "1\n");
    Listed const third = list(true);
    EXPECT_EQ(third.locations, (std::vector<std::string>{ "/dev/sr0", "/dev/sr2" }));
    // sr0 keeps its object although its neighbour changed. Only index 0 of the first list is used
    // from here on, since the host may have let go of the object for sr1.
    EXPECT_EQ(third.apMedia[0], first.apMedia[0]);

    // A host-drive medium: DVD, no description.
    ComPtr<IMedium> pDrive(first.apMedia[0]);
    BOOL fHostDrive = FALSE;
    DeviceType enmType = DeviceType_Null;
    EXPECT_EQ(pDrive->get_HostDrive(&fHostDrive), S_OK);
    EXPECT_TRUE(fHostDrive);
    EXPECT_EQ(pDrive->get_DeviceType(&enmType), S_OK);
    EXPECT_EQ(enmType, DeviceType_DVD);
}

TEST_F(HostDriveTest, FloppiesAreFloppyAndRemovableDevices)
{
    addDevice("sr0", "1\n");
    addDevice("sda");
    addDevice("sdb", "1\n");
    addDevice("fd0");
    addDevice("loop0");
    // fd0 counts by its name although its removable file says 0, and sdb counts because it is
    // removable. sr0 is removable too but belongs to the DVD drives, and loop0 and sda are in
    // neither list.
    EXPECT_EQ(list(false).locations, (std::vector<std::string>{ "/dev/fd0", "/dev/sdb" }));
    EXPECT_EQ(list(true).locations, (std::vector<std::string>{ "/dev/sr0" }));
}

TEST_F(HostDriveTest, FindsByUuidTextOrExactLocation)
{
    addDevice("sr0", "1\n");
    addDevice("sdb", "1\n");
    Listed const dvds = list(true);
    ASSERT_EQ(dvds.ids.size(), 1u);

    ComPtr<IMedium> pFound;
    ASSERT_EQ(m_pHost->FindHostDVDDrive(com::Bstr(dvds.ids[0].c_str()).raw(), pFound.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IMedium *>(pFound), dvds.apMedia[0]);
    ASSERT_EQ(m_pHost->FindHostDVDDrive(com::Bstr("/dev/sr0").raw(), pFound.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IMedium *>(pFound), dvds.apMedia[0]);
    ASSERT_EQ(m_pHost->FindHostFloppyDrive(com::Bstr("/dev/sdb").raw(), pFound.asOutParam()), S_OK);

    // The location is compared with case, so a different spelling of an existing drive is not
    // found.
    EXPECT_EQ(m_pHost->FindHostDVDDrive(com::Bstr("/DEV/SR0").raw(), pFound.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "The host DVD drive named '/DEV/SR0' could not be found");
    // sr0 exists, but as a DVD drive; a find looks through the drives of its own kind.
    EXPECT_EQ(m_pHost->FindHostFloppyDrive(com::Bstr("/dev/sr0").raw(), pFound.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "The host floppy drive named '/dev/sr0' could not be found");
    EXPECT_EQ(m_pHost->FindHostDVDDrive(com::Bstr("").raw(), pFound.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    EXPECT_EQ(m_pHost->FindHostFloppyDrive(nullptr, pFound.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(m_pHost->FindHostDVDDrive(com::Bstr("/dev/sr0").raw(), nullptr), E_POINTER);

    // Without a refresh a built list is not scanned again; the finds of the API always rescan.
    removeDevice("sr0");
    ComObjPtr<Medium> pDrive;
    // This has to come before the refreshing call below, which drops sr0 from the list and would
    // leave nothing to find.
    EXPECT_EQ(m_pHost->findDriveByLocation(DeviceType_DVD, "/dev/sr0", false, pDrive), S_OK);
    EXPECT_EQ(m_pHost->findDriveById(DeviceType_DVD, com::Guid(dvds.ids[0].c_str()), true, pDrive),
              QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(m_pHost->findDriveById(DeviceType_HardDisk, com::Guid(dvds.ids[0].c_str()), true, pDrive),
              QUIL_E_OBJECT_NOT_FOUND);
}

TEST_F(HostDriveTest, NoDrivesIsAnEmptyList)
{
    EXPECT_TRUE(list(true).apMedia.empty());
    // A directory that does not exist gives an empty list and S_OK, which list() checks, the same
    // as a directory without devices.
    host::testSetBlockDeviceRoot((m_base / "missing").c_str());
    EXPECT_TRUE(list(false).apMedia.empty());
    EXPECT_EQ(m_pHost->get_DVDDrives(nullptr), E_POINTER);
    EXPECT_NE(lastErrorText().find("aDrives"), std::string::npos);
}

TEST_F(HostDriveTest, AHostTakenDownRefusesTheFinds)
{
    addDevice("sr0", "1\n");
    ComObjPtr<Host> pHost = newHost();
    // The device is there and the location is right, so the refusals below come from the state of
    // the host and not from a failed search.
    pHost->uninit();
    ComPtr<IMedium> pFound;
    EXPECT_EQ(pHost->FindHostDVDDrive(com::Bstr("/dev/sr0").raw(), pFound.asOutParam()), E_ACCESSDENIED);
    ComObjPtr<Medium> pDrive;
    EXPECT_EQ(pHost->findDriveByLocation(DeviceType_DVD, "/dev/sr0", true, pDrive), E_ACCESSDENIED);
}

TEST_F(HostTest, UsbMembersFailWithoutAProxyService)
{
    host::testSetUSBProxyFactory([](Host *) -> USBProxyService * { return nullptr; });
    m_pHost = newHost();
    // TearDown does not reset this hook, so it is undone here, as soon as the host has been
    // started with it.
    host::testSetUSBProxyFactory(nullptr);
    com::SafeIfaceArray<IHostUSBDevice> devices;
    EXPECT_EQ(m_pHost->get_USBDevices(devices.outParam()), E_FAIL);
    EXPECT_EQ(m_pHost->get_USBDevices(nullptr), E_POINTER);
    EXPECT_NE(lastErrorText().find("aUSBDevices"), std::string::npos);
    ComPtr<IHostUSBDevice> pDevice;
    // The argument is checked before the proxy service is needed: an empty id is E_INVALIDARG,
    // while a well-formed one gets as far as the missing service and is E_FAIL.
    EXPECT_EQ(m_pHost->FindUSBDeviceById(com::Bstr("").raw(), pDevice.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aId is invalid (must be Guid (aId).isEmpty() == false)");
    EXPECT_EQ(m_pHost->FindUSBDeviceById(com::Bstr("6fe0dbe5-ed85-446e-b556-901c4ce1930a").raw(), pDevice.asOutParam()),
              E_FAIL);
    EXPECT_EQ(m_pHost->FindUSBDeviceByAddress(com::Bstr("").raw(), pDevice.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aAddress is empty or NULL");
    EXPECT_EQ(m_pHost->FindUSBDeviceByAddress(com::Bstr("1-2").raw(), pDevice.asOutParam()), E_FAIL);
}

} // namespace
