// The fixture of the kernel-runtime tests: a fresh simulated kernel per test, the body run on
// one of its system threads, and no kernel check may have fired unless the test took it.
#pragma once

#include <nt/ex.h>
#include <nt/io.h>
#include <nt/ob.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

#include <functional>

/** The interrupt flag of a processor's flags word. */
inline constexpr ULONG_PTR kEflagsIf = 0x200;

class R0Kernel : public ::testing::Test
{
protected:
    virtual ntsim::Config Settings() { return ntsim::Config(); }
    void SetUp() override { ntsim::Start(Settings()); }
    void TearDown() override
    {
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }

    /** Runs fn on a new system thread and waits for it to end. */
    static void InKernel(const std::function<void()> &fn)
    {
        HANDLE h = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Thunk,
                                       const_cast<std::function<void()> *>(&fn)),
                  STATUS_SUCCESS);
        PVOID pvThread = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr), STATUS_SUCCESS);
        KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pvThread);
        ZwClose(h);
    }

    /** Asks a test image's device (pwszDevice) for its table of routines with the internal
     *  request uCode; called on a kernel thread. */
    static void TakeRoutines(const char16_t *pwszDevice, ULONG uCode, void *pvTable, ULONG cbTable)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, pwszDevice);
        PFILE_OBJECT pFile;
        PDEVICE_OBJECT pDev;
        ASSERT_EQ(IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev), STATUS_SUCCESS);
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ios{};
        PIRP pIrp = IoBuildDeviceIoControlRequest(uCode, pDev, pvTable, cbTable, nullptr, 0, TRUE, &event, &ios);
        EXPECT_EQ(IoCallDriver(pDev, pIrp), STATUS_SUCCESS);
        ObDereferenceObject(pFile);
    }

private:
    static void Thunk(PVOID pv) { (*static_cast<std::function<void()> *>(pv))(); }
};
