#include "api-test.h"

#include "QuilAPINames.h"

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <com/registry.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

/** A registry file with every interface of the API under "Interface", removed at the end. */
class RegistryEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_path = std::filesystem::temp_directory_path()
               / ("quilguiapi-registry-" + std::to_string(::getpid()));
        ::setenv("QUIL_COM_REGISTRY", m_path.c_str(), 1);
        ASSERT_EQ(com::registryUpdate(m_path.string(), [](com::RegistryTree &rTree) {
                      for (const QUILINTERFACENAME &entry : g_aQuilInterfaceNames)
                          rTree.setValue(std::string("Interface\\") + com::Guid(entry.iid).toStringCurly().c_str(), "",
                                         entry.pszName);
                      return S_OK;
                  }),
                  S_OK);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        std::filesystem::remove(m_path.string() + ".lock", ec);
    }

private:
    std::filesystem::path m_path;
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
