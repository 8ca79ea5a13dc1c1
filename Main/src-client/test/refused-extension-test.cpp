// The console of a program whose folder holds, as its guest control service, a test service that
// refuses the guest's extension. The manager does not pass a service's verdict on an extension
// back to the one registering it, so the build goes on and the machine runs without it. (The
// other test programs have a guest control service that takes it.)
#include "power-fixture.h"

#include <rt/err.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace refusedextensiontest {

class RefusedExtensionTest : public PowerTest
{
};

TEST_F(RefusedExtensionTest, RefusedGuestExtensionLeavesTheBuildGoing)
{
    std::filesystem::path const record = m_dir / "probe.txt";
    ::setenv("QUIL_PROBE_RECORD", record.c_str(), 1);
    lockConsole();
    std::string strError;
    EXPECT_EQ(S_OK, powerUp(false, &strError)) << strError;
    ::unsetenv("QUIL_PROBE_RECORD");
    std::ostringstream text;
    text << std::ifstream(record).rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("extension refused\n")) << text.str();
    EXPECT_EQ(std::string::npos, text.str().find("extension set\n")) << text.str();
    EXPECT_EQ(std::string::npos, releaseLog().find("QuilGuestControlSvc is not available"));
    EXPECT_EQ(S_OK, powerDown());
}

} // namespace refusedextensiontest
