#include "api-test.h"

#include <memory>

namespace {

/** Interface names for the whole run come from a registry file of the run's own. */
class RegistryEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pRegistry = std::make_unique<fakeapi::TemporaryRegistry>();
        ASSERT_TRUE(m_pRegistry->ok());
    }
    void TearDown() override { m_pRegistry.reset(); }

private:
    std::unique_ptr<fakeapi::TemporaryRegistry> m_pRegistry;
};

[[maybe_unused]] ::testing::Environment *const g_pRegistry = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

} // namespace

void ApiTest::SetUp()
{
    m_start = fakeapi::counts();
}

void ApiTest::TearDown()
{
    SetErrorInfo(0, nullptr);
    fakeapi::Counts const end = fakeapi::counts();
    EXPECT_EQ(end.cLiveObjects, m_start.cLiveObjects) << "objects left alive";
    EXPECT_EQ(end.cOutstandingRefs, m_start.cOutstandingRefs) << "references kept or lost";
}
