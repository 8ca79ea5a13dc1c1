// The host object through the server program: its processor, memory, system and clock answers
// against what this machine's own files and clock say.
#include "server-fixture.h"

#include <glue/safearray.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

/** The number of processors in a sysfs list such as "0-3,6". */
ULONG hostCpuListCount(const char *pszFile)
{
    // For "0-3,6" the items are "0-3" and "6", giving 4 + 1 = 5. A file that cannot be opened
    // yields no items and so 0.
    std::ifstream in(pszFile);
    std::string strItem;
    ULONG c = 0;
    while (std::getline(in, strItem, ','))
    {
        unsigned uFirst = 0, uLast = 0;
        // sscanf returns 2 for a range, 1 for a single number and neither for an empty item. The
        // newline after the last number is ignored.
        int const cParsed = std::sscanf(strItem.c_str(), "%u-%u", &uFirst, &uLast);
        c += cParsed == 2 ? uLast - uFirst + 1 : cParsed == 1 ? 1 : 0;
    }
    return c;
}

ULONG hostMemTotalMB()
{
    std::ifstream in("/proc/meminfo");
    std::string strKey;
    uint64_t cKb = 0;
    // Reads a key and its number, then drops the rest of the line, such as " kB", so the next read
    // starts at a key. The division rounds down: 2048000 kB gives 2000. If the key never turns up,
    // the result is 0.
    while (in >> strKey >> cKb)
        if (strKey == "MemTotal:")
            return static_cast<ULONG>(cKb / 1024);
        else
            in.ignore(64, '\n');
    return 0;
}

std::string hostText(const com::Bstr &bstr)
{
    // The returned string is copied before the temporary Utf8Str is destroyed.
    return com::Utf8Str(bstr).c_str();
}

using HostProcessTest = ServerTest<>;

TEST_F(HostProcessTest, AnswersAsThisMachine)
{
    connectRoot();
    ComPtr<IHost> pHost;
    ASSERT_EQ(m_pRoot->get_Host(pHost.asOutParam()), S_OK);

    ULONG u = 0;
    ASSERT_EQ(pHost->get_ProcessorCount(&u), S_OK);
    EXPECT_EQ(u, hostCpuListCount("/sys/devices/system/cpu/present"));
    ASSERT_EQ(pHost->get_ProcessorOnlineCount(&u), S_OK);
    EXPECT_EQ(u, hostCpuListCount("/sys/devices/system/cpu/online"));
    EXPECT_EQ(pHost->get_ProcessorCoreCount(&u), E_NOTIMPL);
    ULONG cMB = 0, cMBAvailable = 0;
    ASSERT_EQ(pHost->get_MemorySize(&cMB), S_OK);
    EXPECT_EQ(cMB, hostMemTotalMB());
    ASSERT_EQ(pHost->get_MemoryAvailable(&cMBAvailable), S_OK);
    EXPECT_GT(cMBAvailable, 0u);
    EXPECT_LE(cMBAvailable, cMB);

    struct utsname Uts;
    ASSERT_EQ(uname(&Uts), 0);
    unsigned uMajor = 0, uMinor = 0, uPatch = 0;
    // Text after the third number is ignored, so a release like "6.1.0-13-amd64" gives 6, 1 and 0.
    ASSERT_EQ(std::sscanf(Uts.release, "%u.%u.%u", &uMajor, &uMinor, &uPatch), 3);
    com::Bstr bstr;
    ASSERT_EQ(pHost->get_OSVersion(bstr.asOutParam()), S_OK);
    std::ostringstream version;
    version << uMajor << '.' << uMinor << '.' << uPatch;
    // rfind with position 0 can match only at the start, so this is a prefix test and the answer
    // may carry a suffix.
    EXPECT_EQ(hostText(bstr).rfind(version.str(), 0), 0u) << hostText(bstr);
    ASSERT_EQ(pHost->get_OperatingSystem(bstr.asOutParam()), S_OK);
    EXPECT_EQ(hostText(bstr), Uts.sysname);

    LONG64 msUtc = 0;
    ASSERT_EQ(pHost->get_UTCTime(&msUtc), S_OK);
    LONG64 const msNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The local clock is read after the call, so the two times differ slightly; under a second is
    // accepted.
    EXPECT_LT(std::llabs(msNow - msUtc), 1000);

    // Starts as TRUE so that the FALSE expected below is not simply the initial value.
    BOOL f = TRUE;
    EXPECT_EQ(pHost->GetProcessorFeature(static_cast<ProcessorFeature>(4), &f), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Host::GetProcessorFeature is not implemented");
    ASSERT_EQ(pHost->get_Acceleration3DAvailable(&f), S_OK);
    EXPECT_FALSE(f); // no probe program beside the server

#if defined(__x86_64__) || defined(__i386__)
    ULONG uEAX = 0, uEBX = 0, uECX = 0, uEDX = 0;
    ASSERT_EQ(pHost->GetProcessorCPUIDLeaf(0, 0, 0, &uEAX, &uEBX, &uECX, &uEDX), S_OK) << lastErrorText();
    unsigned aReg[4];
    __cpuid_count(0, 0, aReg[0], aReg[1], aReg[2], aReg[3]);
    // Leaf 0 returns the vendor string in EBX, EDX and ECX, which does not depend on the processor
    // that happens to run either query.
    EXPECT_EQ(uEBX, aReg[1]);
    EXPECT_EQ(uECX, aReg[2]);
    EXPECT_EQ(uEDX, aReg[3]);
#endif
    ULONG const cPossible = hostCpuListCount("/sys/devices/system/cpu/possible");
    ULONG uReg = 0;
    // Processor numbers start at 0, so with "0-7" the count 8 is the first number out of range.
    // One variable can serve all four outputs because no value is expected from a failing call.
    EXPECT_EQ(pHost->GetProcessorCPUIDLeaf(cPossible, 0, 0, &uReg, &uReg, &uReg, &uReg), E_FAIL);
    EXPECT_EQ(lastErrorText(), "CPU no." + std::to_string(cPossible) + " is not present");

    // Optical drives, if any, are the system's sr devices.
    com::SafeIfaceArray<IMedium> drives;
    ASSERT_EQ(pHost->get_DVDDrives(drives.outParam()), S_OK);
    for (size_t i = 0; i < drives.size(); ++i)
    {
        ASSERT_EQ(drives[i]->get_Location(bstr.asOutParam()), S_OK);
        EXPECT_EQ(hostText(bstr).rfind("/dev/sr", 0), 0u) << hostText(bstr);
    }
}

} // namespace
