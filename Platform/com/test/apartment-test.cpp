// COM start and stop per thread.
#include <com/apartment.h>

#include <gtest/gtest.h>

#include <thread>

TEST(ApartmentTest, RepeatsCountAndTheModelCannotChange)
{
    // On a thread of its own, so that no other test's start matters.
    std::thread([] {
        struct
        {
            DWORD dwCoInit;
            HRESULT hrc;
        } const aSteps[] = {
            {COINIT_MULTITHREADED, S_OK},
            {COINIT_MULTITHREADED, S_FALSE},
            {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
        };
        for (const auto &rStep : aSteps)
            EXPECT_EQ(rStep.hrc, CoInitializeEx(nullptr, rStep.dwCoInit));
        EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void *>(1), COINIT_MULTITHREADED));
        CoUninitialize();
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); // one start left
        CoUninitialize();
        // Fully stopped: the single-threaded model is accepted and recorded.
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        CoUninitialize(); // one too many does nothing
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
    }).join();
}
