// Image loading through the system-information classes, routine lookup, version, the shared
// user data page and DbgPrint's formats.
#include "nt-fixture.h"

#include <nt/rtl.h>

#include <cstring>
#include <string>

namespace {

using NtSysInfo = NtKernel;

std::u16string NtPath(const char *psz)
{
    std::u16string s = u"\\??\\";
    for (; *psz; psz++)
        s += static_cast<char16_t>(*psz);
    return s;
}

NTSTATUS Load(const std::u16string &path, SYSTEM_GDI_DRIVER_INFORMATION *pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    RtlInitUnicodeString(&pInfo->DriverName, path.c_str());
    return ZwSetSystemInformation(SystemLoadGdiDriverInSystemSpace, pInfo, sizeof(*pInfo));
}

TEST_F(NtSysInfo, LoadAndUnloadImageClasses)
{
    std::u16string path = NtPath(NT_ECHO_DRIVER);
    SYSTEM_GDI_DRIVER_INFORMATION info;
    ASSERT_EQ(Load(path, &info), STATUS_SUCCESS);
    EXPECT_NE(info.ImageAddress, nullptr);
    EXPECT_NE(info.SectionPointer, nullptr);
    EXPECT_GT(info.ImageLength, 0u);
    EXPECT_EQ(memcmp(info.ImageAddress, "\x7F" "ELF", 4), 0);   // the span starts at the image's header
    EXPECT_TRUE(MmIsAddressValid(static_cast<char *>(info.ImageAddress) + info.ImageLength - 1));

    SYSTEM_GDI_DRIVER_INFORMATION again;
    EXPECT_EQ(Load(path, &again), STATUS_IMAGE_ALREADY_LOADED);
    PVOID pvSection = info.SectionPointer;
    EXPECT_EQ(ZwSetSystemInformation(SystemUnloadGdiDriverInformation, &pvSection, 4), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwSetSystemInformation(SystemUnloadGdiDriverInformation, &pvSection, sizeof(pvSection)), STATUS_SUCCESS);
    EXPECT_EQ(ZwSetSystemInformation(SystemUnloadGdiDriverInformation, &pvSection, sizeof(pvSection)),
              STATUS_INVALID_PARAMETER);

    struct Case
    {
        const char *pszPath;
        bool fClass;
        NTSTATUS rcKnob, rc;
    };
    const Case aCases[] = {
        {"/nonexistent/image.so", true, 0, STATUS_OBJECT_NAME_NOT_FOUND},
        {"/etc/hostname", true, 0, STATUS_INVALID_IMAGE_FORMAT},
        {NT_ECHO_DRIVER, false, 0, STATUS_INVALID_INFO_CLASS},
        {NT_ECHO_DRIVER, true, STATUS_INVALID_IMAGE_HASH, STATUS_INVALID_IMAGE_HASH},
        {NT_ECHO_DRIVER, true, STATUS_DRIVER_ENTRYPOINT_NOT_FOUND, STATUS_DRIVER_ENTRYPOINT_NOT_FOUND},
    };
    for (const Case &c : aCases)
    {
        ntsim::Knobs().fLoadImageClass = c.fClass;
        ntsim::Knobs().rcLoadImage = c.rcKnob;
        EXPECT_EQ(Load(NtPath(c.pszPath), &info), c.rc) << c.pszPath;
    }
    ntsim::Knobs().fLoadImageClass = false;
    EXPECT_EQ(ZwSetSystemInformation(SystemUnloadGdiDriverInformation, &pvSection, sizeof(pvSection)),
              STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(ZwSetSystemInformation(11, &info, sizeof(info)), STATUS_INVALID_INFO_CLASS);
}

TEST_F(NtSysInfo, RoutinesVersionAndClocks)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"KeIpiGenericCall");
    EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&KeIpiGenericCall));
    ntsim::RemoveSystemRoutine("KeIpiGenericCall");
    EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
    RtlInitUnicodeString(&name, u"HalRequestIpi");
    EXPECT_NE(MmGetSystemRoutineAddress(&name), nullptr);

    ntsim::Knobs().uMajor = 5;
    ntsim::Knobs().uMinor = 2;
    ntsim::Knobs().uBuild = 3790;
    ntsim::Knobs().fChecked = true;
    ULONG uMajor, uMinor, uBuild;
    EXPECT_TRUE(PsGetVersion(&uMajor, &uMinor, &uBuild, nullptr));
    EXPECT_EQ(uMajor * 100 + uMinor, 502u);
    EXPECT_EQ(uBuild, 3790u);

    // Manual time moves the tick count, interrupt and system time and the shared page alike.
    LARGE_INTEGER sys0, sys1, ticks;
    KeQuerySystemTime(&sys0);
    ULONGLONG uIt0 = KeQueryInterruptTime();
    ntsim::AdvanceTime(UINT64_C(5) * 156250);
    KeQuerySystemTime(&sys1);
    KeQueryTickCount(&ticks);
    EXPECT_EQ(KeQueryInterruptTime() - uIt0, UINT64_C(5) * 156250);
    EXPECT_EQ(sys1.QuadPart - sys0.QuadPart, 5 * 156250);
    EXPECT_EQ(ticks.QuadPart, 5);
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    volatile KSYSTEM_TIME &it = SharedUserData->InterruptTime;
    EXPECT_EQ(it.High1Time, it.High2Time);
    EXPECT_EQ((ULONGLONG(ULONG(it.High1Time)) << 32) | it.LowPart, KeQueryInterruptTime());
    volatile KSYSTEM_TIME &st = SharedUserData->SystemTime;
    EXPECT_EQ((LONGLONG(st.High1Time) << 32) | st.LowPart, sys1.QuadPart);

    // Timer resolution: granted within the configured range, released back to the maximum.
    EXPECT_EQ(ExSetTimerResolution(5000, TRUE), 10000u);
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u);
}

TEST_F(NtSysInfo, DbgPrintFormatsPlatformStrings)
{
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"counted");
    DbgPrint("QuilDrv: rcNt=%x '%ws' %wZ %d %I64u %s\n", 0xC0000034u, u"\\??\\x\u00e9", &us, -5,
             static_cast<unsigned long long>(1) << 40, "end");
    EXPECT_EQ(ntsim::TakeDbgPrint(), "QuilDrv: rcNt=c0000034 '\\??\\x\xc3\xa9' counted -5 1099511627776 end\n");
}

} // namespace
