// The switchers as a program sees them, in both widths: a program (run under the file name a
// case needs, through a hard link) loads a switcher from a folder holding a stand-in of the 3D
// client driver and recording stand-ins of the accelerated library and of the platform's
// runtime, and calls its exports. What the stand-ins and the program print is the transcript
// the cases compare. The choice is once per process, so every run is a fresh one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Width
{
    const char *pszName;
    const char *pszProbe;
    const char *pszSuffix;   // of the libraries' file names
};

void PrintTo(const Width &w, std::ostream *pOs)
{
    *pOs << w.pszName;
}

std::vector<Width> widths()
{
    std::vector<Width> v{ { "x64", QUIL_D3DSWITCH_PROBE, "" } };
#ifdef QUIL_D3DSWITCH_PROBE_X86
    v.push_back({ "x86", QUIL_D3DSWITCH_PROBE_X86, "-x86" });
#endif
    return v;
}

class D3DSwitch : public ::testing::TestWithParam<Width>
{
protected:
    /** The images of this test process: tests run in processes of their own at once, and one
     *  would remove another's link under the same name. */
    static fs::path imagesDir() { return fs::path(QUIL_D3DSWITCH_IMAGES) / std::to_string(getpid()); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(imagesDir(), ec);
    }

    /** Runs the program as <image> (a path below a folder of this width, '/' making folders)
     *  with the 3D client driver answering pszAnswer (null: unset), on switcher "<kind>.so"; its
     *  output. */
    std::string run(const std::string &image, const char *pszAnswer, const std::vector<std::string> &steps,
                    const char *pszKind = "d3d9")
    {
        fs::path const path = imagesDir() / GetParam().pszName / image;
        fs::create_directories(path.parent_path());
        fs::remove(path);
        fs::create_hard_link(GetParam().pszProbe, path);
        std::string const lib = std::string(QUIL_D3DSWITCH_FIXTURE) + "/" + pszKind + GetParam().pszSuffix + ".so";
        std::vector<std::string> args{ path.string(), lib };
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t const pid = fork();
        if (pid == 0)
        {
            if (pszAnswer)
                setenv("QUIL_TEST_3D", pszAnswer, 1);
            else
                unsetenv("QUIL_TEST_3D");
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t cb; (cb = read(fds[0], buf, sizeof(buf))) > 0;)
            out.append(buf, static_cast<size_t>(cb));
        close(fds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        return out;
    }

    static size_t count(const std::string &text, const std::string &line)
    {
        size_t n = 0;
        for (size_t off = text.find(line); off != std::string::npos; off = text.find(line, off + 1))
            n++;
        return n;
    }
};

TEST_P(D3DSwitch, AsksTheDriverOnceAndForwardsToTheAcceleratedLibrary)
{
    EXPECT_EQ(run("app", "1", { "Direct3DCreate9" }),
              "QuilOGL: DllMain(1)\n"
              "QuilOGL: DrvValidateVersion(0)\n"
              "QuilOGL: DllMain(0)\n"
              "QuilD3D9: Direct3DCreate9(32)\n"
              "Direct3DCreate9 -> QuilD3D9\n");
    // A driver whose attach refuses counts as no 3D.
    EXPECT_EQ(run("app", "refuse", { "Direct3DCreate9" }),
              "QuilOGL: DllMain(1)\n"
              "MSD3D9: Direct3DCreate9(32)\n"
              "Direct3DCreate9 -> MSD3D9\n");
}

TEST_P(D3DSwitch, ChoosesByTheDriverAndTheProgramName)
{
    struct Case
    {
        const char *pszImage;
        const char *pszAnswer;
        const char *pszChosen;
    };
    const Case aCases[] = {
        { "app", "1", "QuilD3D9" },
        { "app", "0", "MSD3D9" },
        { "app", nullptr, "MSD3D9" },
        { "dwm.EXE", "1", "MSD3D9" },
        { "DWM.exe", "0", "MSD3D9" },
        { "Dwm.exe.old", "1", "QuilD3D9" },      // the whole name is compared
        { "dwm.exe/app", "1", "QuilD3D9" },      // the part after the last slash
        { "x:dwm.exe", "1", "MSD3D9" },          // drive-relative: after the colon
        { "C:\\Windows\\dwm.exe", "1", "MSD3D9" },
        { "c:app", "1", "QuilD3D9" },
        { "RTLaunch.exe", "1", "MSD3D9" },
        { "rtlaunchw.exe", "1", "MSD3D9" },
        { "rtwebstart.exe", "1", "MSD3D9" },
    };
    for (const Case &c : aCases)
    {
        std::string const out = run(c.pszImage, c.pszAnswer, { "Direct3DCreate9" });
        EXPECT_EQ(count(out, std::string("Direct3DCreate9 -> ") + c.pszChosen + "\n"), 1u)
            << c.pszImage << " " << (c.pszAnswer ? c.pszAnswer : "unset") << ":\n" << out;
    }
}

TEST_P(D3DSwitch, Direct3D9ExportsForwardOrAnswerTheirDefaults)
{
    std::vector<std::string> const steps{ "Direct3DCreate9Ex",  "Direct3DShaderValidatorCreate9",
                                          "DebugSetMute",       "D3DPERF_BeginEvent",
                                          "D3DPERF_EndEvent",   "D3DPERF_GetStatus",
                                          "D3DPERF_SetOptions", "D3DPERF_QueryRepeatFrame",
                                          "D3DPERF_SetMarker",  "D3DPERF_SetRegion" };
    // The accelerated stand-in lacks Direct3DCreate9Ex and D3DPERF_GetStatus (not
    // D3DPERF_EndEvent): E_FAIL with the out pointer untouched, and 0.
    std::string const accelerated = run("app", "1", steps);
    EXPECT_EQ(accelerated.substr(accelerated.find("Direct3DCreate9Ex")),
              "Direct3DCreate9Ex -> 0x80004005 untouched\n"
              "QuilD3D9: Direct3DShaderValidatorCreate9()\n"
              "Direct3DShaderValidatorCreate9 -> QuilD3D9\n"
              "QuilD3D9: DebugSetMute()\n"
              "DebugSetMute -> 1\n"
              "QuilD3D9: D3DPERF_BeginEvent(16711680, frame)\n"
              "D3DPERF_BeginEvent -> 11\n"
              "QuilD3D9: D3DPERF_EndEvent()\n"
              "D3DPERF_EndEvent -> 11\n"
              "D3DPERF_GetStatus -> 0\n"
              "QuilD3D9: D3DPERF_SetOptions(1)\n"
              "D3DPERF_SetOptions -> done\n"
              "QuilD3D9: D3DPERF_QueryRepeatFrame()\n"
              "D3DPERF_QueryRepeatFrame -> 31\n"
              "QuilD3D9: D3DPERF_SetMarker(7, mark)\n"
              "D3DPERF_SetMarker -> done\n"
              "QuilD3D9: D3DPERF_SetRegion(8, area)\n"
              "D3DPERF_SetRegion -> done\n");
    std::string const platform = run("app", "0", { "Direct3DCreate9Ex", "D3DPERF_GetStatus" });
    EXPECT_EQ(platform.substr(platform.find("MSD3D9")),
              "MSD3D9: Direct3DCreate9Ex(32)\n"
              "Direct3DCreate9Ex -> 0x0 MSD3D9\n"
              "MSD3D9: D3DPERF_GetStatus()\n"
              "D3DPERF_GetStatus -> 22\n");
}

TEST_P(D3DSwitch, Direct3D8ExportsForwardOrAnswerTheirDefaults)
{
    std::vector<std::string> const steps{ "Direct3DCreate8", "D3D8GetSWInfo", "DebugSetMute", "ValidatePixelShader",
                                          "ValidateVertexShader" };
    std::string const accelerated = run("app", "1", steps, "d3d8");
    EXPECT_EQ(accelerated.substr(accelerated.find("QuilD3D8")),
              "QuilD3D8: Direct3DCreate8(120)\n"
              "Direct3DCreate8 -> QuilD3D8\n"
              "QuilD3D8: D3D8GetSWInfo()\n"
              "D3D8GetSWInfo -> 0x1\n"
              "QuilD3D8: DebugSetMute()\n"
              "DebugSetMute -> 1\n"
              "QuilD3D8: ValidatePixelShader(code, caps, 1)\n"
              "ValidatePixelShader -> 0x1 QuilD3D8\n"
              "ValidateVertexShader -> 0x80004005 untouched\n");
    std::string const platform = run("DWM.EXE", "1", { "ValidateVertexShader" }, "d3d8");
    EXPECT_EQ(platform.substr(platform.find("MSD3D8")),
              "MSD3D8: ValidateVertexShader(code, declaration, caps, 0)\n"
              "ValidateVertexShader -> 0x2 MSD3D8\n");
}

TEST_P(D3DSwitch, TheChoiceStandsForTheProcess)
{
    // A later answer of the driver changes nothing.
    std::string const out = run("app", "1", { "DebugSetMute", "answer=0", "Direct3DCreate9", "DebugSetMute" });
    EXPECT_EQ(count(out, "DrvValidateVersion"), 1u) << out;
    EXPECT_EQ(count(out, "Direct3DCreate9 -> QuilD3D9\n"), 1u) << out;
    EXPECT_EQ(count(out, "DebugSetMute -> 1\n"), 2u) << out;
    // Eight threads making their first call together choose once.
    std::string const raced = run("app", "1", { "race", "Direct3DCreate9" });
    EXPECT_EQ(count(raced, "DrvValidateVersion"), 1u) << raced;
    EXPECT_EQ(count(raced, "QuilD3D9: DebugSetMute()\n"), 8u) << raced;
    EXPECT_EQ(count(raced, "Direct3DCreate9 -> QuilD3D9\n"), 1u) << raced;
}

INSTANTIATE_TEST_SUITE_P(Widths, D3DSwitch, ::testing::ValuesIn(widths()),
                         [](const ::testing::TestParamInfo<Width> &info) { return std::string(info.param.pszName); });

} // namespace
