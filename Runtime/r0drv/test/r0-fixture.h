// The fixture of the kernel-runtime tests: a fresh simulated kernel per test, the body run on
// one of its system threads, and no kernel check may have fired unless the test took it.
#pragma once

#include <nt/ex.h>
#include <nt/ob.h>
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

private:
    static void Thunk(PVOID pv) { (*static_cast<std::function<void()> *>(pv))(); }
};
