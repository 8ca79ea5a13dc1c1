// The fixture of the GUI API tests: every probe count must be back at its start when a test
// ends, and the thread keeps no error object from one test to the next. Interface names come
// from a registry file of the test run's own.
#pragma once

#include "fake-api.h"

#include <gtest/gtest.h>

class ApiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

private:
    fakeapi::Counts m_start{};
};
