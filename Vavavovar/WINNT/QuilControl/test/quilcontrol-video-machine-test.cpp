// The control tool's custom modes in a guest machine that runs the older-model video miniport:
// the tool finds the miniport's key through the device map the video port wrote, and what it
// writes there is what the miniport reads when it builds its mode list, one registry for both.
#include <guest-machine-run.h>

#include <string>

namespace quilcontrol_video_machine_test {

using guestprog::RunResult;

class QuilControlVideoMachine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_machine.Up());
        ASSERT_EQ(m_machine.Host({"video-modes"}).iExit, 0);   // the host takes any mode
    }

    RunResult Tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> all{"-nologo"};
        all.insert(all.end(), args.begin(), args.end());
        return guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, all, {m_machine.Env()});
    }
    std::string Modes()
    {
        RunResult r = m_machine.Host({"adapter-modes"});
        EXPECT_EQ(r.iExit, 0) << r.out;
        return r.out;
    }

    guestprog::GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM, {"--driver", QUIL_VIDEO_IMAGE}};
};

TEST_F(QuilControlVideoMachine, ACustomModeReachesTheMiniportsModeList)
{
    std::string const before = Modes();
    EXPECT_NE(before.find("1024x768x32\n"), std::string::npos) << before;
    EXPECT_EQ(before.find("1400x900x32\n"), std::string::npos) << before;

    RunResult r = Tool({"addcustommode", "1400", "900", "32"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(Tool({"listcustommodes"}).out, "Mode: 1400 x 900 x 32\n");
    EXPECT_NE(Modes().find("1400x900x32\n"), std::string::npos);

    EXPECT_EQ(Tool({"removecustommode", "1400", "900", "32"}).iExit, 0);
    EXPECT_EQ(Tool({"listcustommodes"}).out, "");
    EXPECT_EQ(Modes().find("1400x900x32\n"), std::string::npos);
}

TEST(QuilControlVideoMachineless, AMachineWithoutAVideoDriverHasNoAdapter)
{
    guestprog::GuestMachineProcess machine{QUIL_GUEST_MACHINE_PROGRAM};
    ASSERT_TRUE(machine.Up());
    RunResult r = machine.Host({"adapter-modes"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "no video adapter\n");
}

} // namespace quilcontrol_video_machine_test
