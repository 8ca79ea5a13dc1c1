// The fixture every kernel test uses: a fresh kernel per test, and no check may have fired
// unless the test took the failures itself.
#pragma once

#include <nt/sim.h>

#include <gtest/gtest.h>

class NtKernel : public ::testing::Test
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
};
