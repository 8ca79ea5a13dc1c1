// COM start and stop per thread.
#include <glue/com-init.h>

#include <gtest/gtest.h>

#include <thread>

TEST(ComInit, StartsCountAndTheOtherModelIsRefused)
{
    ASSERT_EQ(com::initializeCom(true), S_OK);
    EXPECT_EQ(com::initializeCom(true), S_FALSE);
    EXPECT_EQ(com::initializeCom(false), RPC_E_CHANGED_MODE); // not counted: no shutdown for it
    std::thread([] {
        EXPECT_EQ(com::initializeCom(false), S_OK);
        EXPECT_EQ(com::shutdownCom(), S_OK);
    }).join();
    EXPECT_EQ(com::shutdownCom(), S_OK);
    EXPECT_EQ(com::shutdownCom(), S_OK);
    // Fully stopped: a new start in the other model works.
    ASSERT_EQ(com::initializeCom(false), S_OK);
    EXPECT_EQ(com::shutdownCom(), S_OK);
}
