// The control tool's commands in the test's process against the join, the video commands on
// the registry and display stand-ins, and the program itself where no guest driver exists.
#include "QuilControl.h"

#include <guest-program-run.h>
#include <hgcm-join.h>

#include <guestdev/integration-device.h>
#include <guestgl/display.h>
#include <winreg/winreg.h>

#include <QuilDev/Requests.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/err.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace quilcontrol_test {

using guestprog::RunResult;

// Calls the tool's entry inside the test process. The tool therefore works on the join, registry
// and displays that the test has set up here, and the test can read them directly afterwards. args
// are the arguments after the program's name.
RunResult quilControl(std::initializer_list<const char *> args)
{
    return guestprog::RunEntry(quilControlMain, "/opt/quil/QuilControl", args);
}

/** The join with the host's guest-property and shared-folder services. */
class QuilControlJoin : public ::testing::Test
{
protected:
    // The join must be up before a service can be loaded into its host. HostCall later addresses
    // the two services by the names given here, so a test can use neither before this has passed.
    void SetUp() override
    {
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        ASSERT_EQ(m_pJoin->InitStatus(), VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().Load("QuilGuestPropSvc"), VINF_SUCCESS);
        ASSERT_EQ(m_pJoin->Host().Load("QuilSharedFolders"), VINF_SUCCESS);
    }
    // The kernel checks' failures are collected before the join that holds them goes away. Each
    // becomes a failure of the test, even if its body passed. The pointer is tested because SetUp
    // may not have got as far as making the join.
    void TearDown() override
    {
        if (m_pJoin)
            for (const std::string &s : m_pJoin->TakeKernelFailures())
                ADD_FAILURE() << "kernel check: " << s;
        m_pJoin.reset();
    }

    // Fills a pointer parameter with a text, its ending zero counted in the size: "hello" gives 6.
    // The parameter points at the caller's text and copies nothing, so the text must live until
    // the call has returned.
    static void setString(QUILHGCMSVCPARM &parm, const char *psz)
    {
        parm.type = QUIL_HGCM_SVC_PARM_PTR;
        parm.u.pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
        parm.u.pointer.addr = const_cast<char *>(psz);
    }
    // Writes a property from the host's side: name, value and an empty flags text, in this order.
    // The service's status is returned for the caller to check.
    int HostSetProp(const char *pszName, const char *pszValue)
    {
        QUILHGCMSVCPARM a[3];
        setString(a[0], pszName);
        setString(a[1], pszValue);
        setString(a[2], "");
        return m_pJoin->Host().HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, a);
    }
    std::string HostGetProp(const char *pszName)
    {
        QUILHGCMSVCPARM a[4];
        std::vector<char> buf(4096);
        setString(a[0], pszName);
        a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[1].u.pointer.size = static_cast<uint32_t>(buf.size());
        a[1].u.pointer.addr = buf.data();
        a[2].type = QUIL_HGCM_SVC_PARM_64BIT;
        a[2].u.uint64 = 0;
        a[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[3].u.uint32 = 0;
        return RT_SUCCESS(m_pJoin->Host().HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, a)) ? buf.data()
                                                                                                    : "<none>";
    }
    // Maps a folder on the host under the given name, with "/srv/" and that name as its path.
    // ASSERT_EQ returns from this helper only, so after a failure here the calling test goes on.
    void HostAddFolder(const std::u16string &name)
    {
        // Lays a string out as the service takes it: the size in bytes with the ending zero, the
        // length without it, both 16 bits, then the UTF-16 text from offset 4. u"a" has length 2
        // and size 4 in a buffer of 8 bytes. The buffer starts zeroed, which supplies the ending
        // zero.
        auto const sfString = [](const std::u16string &str) {
            std::vector<uint8_t> ab(4 + (str.size() + 1) * 2, 0);
            uint16_t const cbLength = uint16_t(str.size() * 2), cbSize = uint16_t(cbLength + 2);
            std::memcpy(&ab[0], &cbSize, 2);
            std::memcpy(&ab[2], &cbLength, 2);
            std::memcpy(&ab[4], str.data(), cbLength);
            return ab;
        };
        // Both buffers are named variables because the parameters only point into them; they have
        // to last until HostCall is done.
        std::vector<uint8_t> abPath = sfString(u"/srv/" + name), abName = sfString(name);
        QUILHGCMSVCPARM a[4]{};
        a[0].type = a[1].type = QUIL_HGCM_SVC_PARM_PTR;
        a[0].u.pointer = {uint32_t(abPath.size()), abPath.data()};
        a[1].u.pointer = {uint32_t(abName.size()), abName.data()};
        a[2].type = a[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        a[2].u.uint32 = 1;
        a[3].u.uint32 = 0;
        ASSERT_EQ(m_pJoin->Host().HostCall("QuilSharedFolders", QUIL_SF_HOST_FN_ADD_MAPPING, 4, a), VINF_SUCCESS);
    }

    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
};

using QuilControlProps = QuilControlJoin;

TEST_F(QuilControlProps, SetGetEnumerateDeleteAndTheirUsage)
{
    RunResult r = quilControl({"-nologo", "guestproperty", "set", "/Test/A", "hello"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    // Read through the host's service and not with the tool, so that a tool that merely agrees
    // with itself does not pass.
    EXPECT_EQ(HostGetProp("/Test/A"), "hello");

    ASSERT_EQ(HostSetProp("/Test/B", "from host"), VINF_SUCCESS);
    r = quilControl({"-nologo", "guestproperty", "get", "/Test/B", "--verbose"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Value: from host\nTimestamp: ", 0), 0u) << r.out;
    // HostSetProp stores empty flags, so the line ends right after "Flags: ".
    EXPECT_NE(r.out.find(" ns\nFlags: \n"), std::string::npos) << r.out;

    r = quilControl({"-nologo", "guestproperty", "enumerate", "--patterns", "/Test/*"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_NE(r.out.find("Name: /Test/A, value: hello, timestamp: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name: /Test/B, value: from host, timestamp: "), std::string::npos) << r.out;

    // Without a value the property goes.
    EXPECT_EQ(quilControl({"-nologo", "guestproperty", "set", "/Test/A"}).iExit, 0);
    r = quilControl({"-nologo", "guestproperty", "get", "/Test/A"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "No value set!\n");
    r = quilControl({"-nologo", "guestproperty", "enumerate", "--patterns", "/None/*"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "No properties found.\n");

    // A text past the service's limit is refused with that limit; one at the limit is stored.
    std::string const atLimit(8191, 'v'), pastLimit(9000, 'v'), longName = "/Test/" + std::string(250, 'n');
    // 8191 characters are the longest value accepted, so this run pins the limit from below and
    // the refusals that follow pin it from above.
    r = quilControl({"-nologo", "guestproperty", "set", "/Test/Big", atLimit.c_str()});
    EXPECT_EQ(r.iExit, 0) << r.err;
    // "/Test/" and 250 characters make a name of 256 bytes, one too many. The flags count 9 + 11 +
    // 10 + 10 letters and 3 commas, 43 bytes. The results are gathered first and compared in the
    // loop below.
    RunResult const refused[] = {
        quilControl({"-nologo", "guestproperty", "set", "/Test/Big", pastLimit.c_str()}),
        quilControl({"-nologo", "guestproperty", "set", longName.c_str(), "x"}),
        quilControl({"-nologo", "guestproperty", "set", "/Test/F", "x", "--flags",
                     "TRANSIENT,RDONLYGUEST,RDONLYHOST,TRANSRESET"}),
    };
    // Same order as refused, since the loop pairs the two by index. Each text carries the length
    // found and the limit, so a change to either shows here.
    const char *const apszWhy[] = {"its value is too long (9000 bytes, the limit is 8191)",
                                   "its name is too long (256 bytes, the limit is 255)",
                                   "its flags are too long (43 bytes, the limit is 34)"};
    for (size_t i = 0; i < std::size(refused); i++)
    {
        EXPECT_EQ(refused[i].iExit, 1) << apszWhy[i];
        EXPECT_EQ(refused[i].err, std::string("QuilControl: error: Failed to store the property value: ") + apszWhy[i] + "\n");
    }

    // Arguments the sub-commands refuse print the property usage.
    for (auto args : {std::initializer_list<const char *>{"-nologo", "guestproperty", "wait", "/Test/*", "--timeout", "12x"},
                      {"-nologo", "guestproperty", "wait", "/Test/*", "--timeout"},
                      {"-nologo", "guestproperty", "get", "/Test/A", "-v"},
                      {"-nologo", "guestproperty", "set", "/Test/A", "x", "--flags"},
                      {"-nologo", "guestproperty", "enumerate", "--patterns"},
                      {"-nologo", "guestproperty"}})
    {
        // The argument lists cover a timeout that is not all digits, options without their value,
        // an option that get does not take, and no sub-command at all.
        r = quilControl(args);
        EXPECT_EQ(r.iExit, 1);
        // "QuilControl guestproperty" is 25 characters long, and the 11 blanks bring the
        // sub-command to offset 36, where the arguments of the other commands start too.
        EXPECT_NE(r.out.find("QuilControl guestproperty" + std::string(11, ' ') + "get <property> [-verbose]\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("sharedfolder"), std::string::npos) << "only the property lines";
    }
}

TEST_F(QuilControlProps, WaitStartedFirstEndsWithTheHostsChange)
{
    // fDone ends the loop below early. r is not guarded, so it is read only after the join.
    std::atomic<bool> fDone{false};
    RunResult r;
    std::thread waiter([&] {
        r = quilControl({"-nologo", "guestproperty", "wait", "/Wait/*", "--timeout", "10000"});
        fDone = true;
    });
    // The wait is in place at some point: the host keeps changing the property until it ends.
    for (int i = 0; !fDone && i < 400; i++)
    {
        // 400 rounds of 25 ms make about 10 seconds, the same as the tool's own timeout, so the
        // host goes on changing the property about as long as a wait can last.
        ASSERT_EQ(HostSetProp("/Wait/X", "changed"), VINF_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    waiter.join();
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Name: /Wait/X\nValue: changed\nTimestamp: ", 0), 0u) << r.out;
}

using QuilControlFolders = QuilControlJoin;

TEST_F(QuilControlFolders, ListsTheHostsFoldersOrNone)
{
    RunResult r = quilControl({"-nologo", "sharedfolder", "list"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    // No folders is a successful listing with exit code 0, unlike an enumeration of properties
    // that finds none.
    EXPECT_EQ(r.out, "Shared Folder mappings (0):\n\nNo Shared Folders available.\n");
    HostAddFolder(u"a");
    HostAddFolder(u"b");
    r = quilControl({"-nologo", "sharedfolder", "list"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "Shared Folder mappings (2):\n\n01 - a\n02 - b\n");
    // The two folders are still mapped, but neither counts as auto-mounted. The option changes the
    // heading as well as the filter.
    r = quilControl({"-nologo", "sharedfolder", "list", "--automount"});
    EXPECT_EQ(r.out, "Auto-mounted Shared Folder mappings (0):\n\nNo Shared Folders available.\n");
    // An unknown sub-command prints the folder usage and ends with 1. "QuilControl sharedfolder"
    // has 24 characters, so 12 blanks lead to offset 36.
    r = quilControl({"-nologo", "sharedfolder", "show"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_NE(r.out.find("QuilControl sharedfolder" + std::string(12, ' ') + "list [-automount]\n"), std::string::npos) << r.out;
}

TEST_F(QuilControlFolders, CoreDumpIsAskedOfTheHost)
{
    // Takes out the requests that came before the command, so that the loop below looks at the
    // command's own.
    m_pJoin->Device().TakeRequests();
    // The extra argument does no harm: the command still runs and ends with 0, whereas getversion
    // refuses one.
    RunResult r = quilControl({"-nologo", "writecoredump", "ignored"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "Guest core dump successful.\n");
    bool fSeen = false;
    // Each request is read as its bare header first, and as the larger core dump structure only
    // once the type matches. Other requests may stand in the list, so the loop searches and does
    // not expect a position.
    for (const guestdev::Submission &sub : m_pJoin->Device().TakeRequests())
        if (sub.As<VMMDevReqHeader>().requestType == VMMREQ_CORE_DUMP_WRITE)
        {
            fSeen = true;
            EXPECT_EQ(sub.As<VMMDevReqCoreDumpWrite>().fFlags, 0u);
        }
    EXPECT_TRUE(fSeen);
}

TEST_F(QuilControlFolders, CommandsOptionsAndUsage)
{
    // Letter case matters for commands; no command, an unknown one: the full usage.
    for (auto args : {std::initializer_list<const char *>{"-nologo", "GuestProperty"}, {"-nologo"}})
    {
        RunResult r = quilControl(args);
        EXPECT_EQ(r.iExit, 1);
        // Every line: the name, the command padded to column 35, a blank, the arguments.
        EXPECT_EQ(r.out.rfind("Usage:\n\nQuilControl [-v|-version]           print version number and exit\n"
                              "QuilControl -nologo ...             suppress the logo\n\n"
                              "QuilControl getvideoacceleration\n"
                              "QuilControl setvideoacceleration    <on|off>\n",
                              0),
                  0u)
            << r.out;
        // A continuation line is indented by 37 blanks, one more than the offset 36 at which
        // sub-commands start.
        EXPECT_NE(r.out.find("\n" + std::string(37, ' ') + "[-timestamp <last timestamp>]\n"), std::string::npos);
        EXPECT_NE(r.out.find("QuilControl version\n"), std::string::npos);
    }
    RunResult r = quilControl({"-nologo", "version"});
    EXPECT_EQ(r.out, "4.1.0_Noxr38065\n");
    // The refusal goes to the error stream as one line, without the usage that an unknown command
    // prints.
    r = quilControl({"-nologo", "getversion", "x"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilControl: error: getversion does not take any arguments\n");
    // The tool knows these names: they get an error of their own and not the usage. All six fail
    // with 1, so a script cannot take them for done.
    for (const char *pszCommand : {"takesnapshot", "savestate", "suspend", "pause", "poweroff", "powerdown"})
    {
        r = quilControl({"-nologo", pszCommand});
        EXPECT_EQ(r.iExit, 1);
        EXPECT_EQ(r.err, "QuilControl: error: not implemented\n") << pszCommand;
    }
    // The logo unless suppressed; help ends with the full usage and 0.
    r = quilControl({"--help"});
    EXPECT_EQ(r.iExit, 0);
    // This run has no -nologo, so the logo comes first and the usage somewhere after it.
    EXPECT_EQ(r.out.rfind("Quillstone Duver Edorazuvi Command Line Management Interface Version 4.1.0_Nox\n", 0), 0u);
    EXPECT_NE(r.out.find("Usage:\n\n"), std::string::npos);
    // A version option after the command is the command's argument.
    r = quilControl({"-nologo", "help", "-version"});
    // Taken as a global option, -version would have printed the version and no usage.
    EXPECT_EQ(r.iExit, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
}

/** The video device's registry key, named by the device map as the video driver leaves it. */
class QuilControlVideo : public QuilControlJoin
{
protected:
    // Relative to HKEY_LOCAL_MACHINE. The path that SetUp writes into the device map names the
    // same key in its full form, so the two must be changed together.
    static constexpr const char *kDeviceKey = "SYSTEM\\CurrentControlSet\\Services\\QuilVideo\\Device0";
    void SetUp() override
    {
        QuilControlJoin::SetUp();
        HKEY hKey = nullptr;
        // The map's entry is written anew before each test, because AccelerationSwitch points it
        // elsewhere and does not put it back.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VIDEO", KEY_WRITE, &hKey), 0);
        static const char s_szPath[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\QuilVideo\\Device0";
        ASSERT_EQ(RegSetValueExA(hKey, "\\Device\\Video0", 0, REG_SZ, s_szPath, sizeof(s_szPath)), 0);
        RegCloseKey(hKey);
        // Creates the key if it is missing, without values. The tests count on finding neither an
        // acceleration setting nor a custom mode in it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_WRITE, &hKey), 0);
        RegCloseKey(hKey);
    }
    // The registry lives longer than one test here, so whatever the tool may have stored is
    // removed: the acceleration value and all 128 mode slots, such as "CustomMode0Width". Deleting
    // a value that is not there just returns an error, which is ignored.
    void TearDown() override
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_WRITE, &hKey) == 0)
        {
            RegDeleteValueA(hKey, "EnableVideoAccel");
            for (int i = 0; i < 128; i++)
                for (const char *pszWhat : {"Width", "Height", "BPP"})
                    RegDeleteValueA(hKey, ("CustomMode" + std::to_string(i) + pszWhat).c_str());
            RegCloseKey(hKey);
        }
        QuilControlJoin::TearDown();
    }
    // Reads a 32-bit value of the device's key directly, past the tool. 0xDEAD comes back if the
    // key or the value is missing, since the query then leaves u32 as it was; tests use it to show
    // that a value is absent.
    uint32_t DeviceValue(const char *pszName)
    {
        HKEY hKey = nullptr;
        uint32_t u32 = 0xDEAD, cb = 4, uType = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_READ, &hKey) == 0)
        {
            RegQueryValueExA(hKey, pszName, nullptr, &uType, &u32, &cb);
            RegCloseKey(hKey);
        }
        return u32;
    }
};

TEST_F(QuilControlVideo, AccelerationSwitch)
{
    RunResult r = quilControl({"-nologo", "getvideoacceleration"});
    EXPECT_EQ(r.iExit, 0);
    // With no value in the key the answer is "default", a third state beside on and off.
    EXPECT_EQ(r.out, "Video acceleration: default\n");
    // The switch's word is taken in any letter case, as "ON" here and "Off" below show, though the
    // commands themselves are not. "yes" is neither word and gets the usage.
    EXPECT_EQ(quilControl({"-nologo", "setvideoacceleration", "ON"}).iExit, 0);
    EXPECT_EQ(DeviceValue("EnableVideoAccel"), 1u);
    EXPECT_EQ(quilControl({"-nologo", "getvideoacceleration"}).out, "Video acceleration: on\n");
    EXPECT_EQ(quilControl({"-nologo", "setvideoacceleration", "Off"}).iExit, 0);
    EXPECT_EQ(quilControl({"-nologo", "getvideoacceleration"}).out, "Video acceleration: off\n");
    r = quilControl({"-nologo", "setvideoacceleration", "yes"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_NE(r.out.find("QuilControl setvideoacceleration    <on|off>\n"), std::string::npos) << r.out;

    // A device map that names no machine key: reported, and the command fails.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VIDEO", KEY_WRITE, &hKey), 0);
    static const char s_szOther[] = "\\Registry\\User\\Somewhere";
    ASSERT_EQ(RegSetValueExA(hKey, "\\Device\\Video0", 0, REG_SZ, s_szOther, sizeof(s_szOther)), 0);
    RegCloseKey(hKey);
    r = quilControl({"-nologo", "getvideoacceleration"});
    EXPECT_EQ(r.iExit, 1);
    // The key in the message is what is left of the map's entry after 18 characters, the length of
    // "\Registry\Machine\". In "\Registry\User\Somewhere" the last name starts at offset 15, so
    // "Som" falls away and "ewhere" remains.
    EXPECT_EQ(r.err, "QuilControl: error: Error opening registry key 'ewhere'\n");
}

// A write that fails (here the device's key goes between the tool's open and its write, again and
// again) is the command's failure, with its text. The race is met within a second on a quiet host;
// on a crowded one the removers may get little processor time, so the tries go on for a while.
TEST_F(QuilControlVideo, AFailedWriteFailsTheCommand)
{
    std::atomic<bool> fStop{false};
    // Deletes the key and makes it again at once. It has to come back, because the tool must first
    // open it before its write can fail. Two threads do this to make the moment between the two
    // steps easier to hit.
    auto const fnRemove = [&] {
        while (!fStop)
        {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDeviceKey);
            HKEY hKey = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_WRITE, &hKey) == 0)
                RegCloseKey(hKey);
        }
    };
    std::thread remover1(fnRemove), remover2(fnRemove);
    RunResult failedWrite;
    auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int cTries = 0;
    // A run may also fail earlier, when the key is gone as the tool opens it. Such runs are not
    // kept: only the text about writing counts and ends the loop.
    for (; std::chrono::steady_clock::now() < tsEnd && failedWrite.err.empty(); cTries++)
        if (RunResult r = quilControl({"-nologo", "setvideoacceleration", "on"});
            r.err.find("writing video acceleration status") != std::string::npos)
            failedWrite = r;
    // The threads are stopped and joined before the ASSERT below. A failed ASSERT returns from the
    // test, and destroying a std::thread that is still joinable ends the whole process.
    fStop = true;
    remover1.join();
    remover2.join();
    ASSERT_FALSE(failedWrite.err.empty()) << "no write failed in " << cTries << " tries over 3 minutes";
    EXPECT_EQ(failedWrite.iExit, 1);
    EXPECT_EQ(failedWrite.err, "QuilControl: error: Error 6 writing video acceleration status!\n");
}

TEST_F(QuilControlVideo, CustomModesAddListAndRemove)
{
    RunResult r = quilControl({"-nologo", "addcustommode", "70000", "70000", "32"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilControl: error: invalid mode specified!\n");
    r = quilControl({"-nologo", "addcustommode", "70000", "600", "32"});
    EXPECT_EQ(r.iExit, 0);
    // The first mode goes into slot 0 and the message names slot and mode. Modes are listed in the
    // order of their slots.
    EXPECT_EQ(r.out, "writing mode 0 (70000x600x32)\n");
    EXPECT_EQ(quilControl({"-nologo", "addcustommode", "1024", "768", "16"}).iExit, 0);
    r = quilControl({"-nologo", "listcustommodes"});
    EXPECT_EQ(r.out, "Mode: 70000 x 600 x 32\nMode: 1024 x 768 x 16\n");
    // Present already: nothing written.
    r = quilControl({"-nologo", "addcustommode", "70000", "600", "32"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "");
    // Removing the first renumbers the rest from 0; an absent one still rewrites.
    r = quilControl({"-nologo", "removecustommode", "70000", "600", "32"});
    // 70000x600x32 is dropped from slot 0, and 1024x768x16 moves from slot 1 to slot 0 and is
    // written there.
    EXPECT_EQ(r.out, "found mode at index 0\nwriting mode 0 (1024x768x16)\n");
    EXPECT_EQ(DeviceValue("CustomMode0Width"), 1024u);
    // The old slot 1 must be gone. Left in place, it would list 1024x768x16 a second time.
    EXPECT_EQ(DeviceValue("CustomMode1Width"), 0xDEADu);
    r = quilControl({"-nologo", "removecustommode", "1", "2", "3"});
    EXPECT_EQ(r.out, "writing mode 0 (1024x768x16)\n");
    EXPECT_EQ(quilControl({"-nologo", "listcustommodes", "x"}).iExit, 1);

    // A full table takes no more, and says so.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_WRITE, &hKey), 0);
    // Fills the slots directly, which spares 128 runs of the tool. The widths run from 640 to 767,
    // so no two modes are equal and 1280x1024x32 is not among them.
    for (uint32_t i = 0; i < 128; i++)
        for (auto const &[pszWhat, u32] : {std::pair{"Width", 640 + i}, std::pair{"Height", 480u}, std::pair{"BPP", 32u}})
            ASSERT_EQ(RegSetValueExA(hKey, ("CustomMode" + std::to_string(i) + pszWhat).c_str(), 0, REG_DWORD, &u32, 4), 0);
    RegCloseKey(hKey);
    r = quilControl({"-nologo", "addcustommode", "1280", "1024", "32"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QuilControl: error: The custom mode table is full (128 modes): 1280x1024x32 was not added\n");
    // The last slot still holds its own mode, 640 + 127 = 767: the refused mode has overwritten
    // nothing.
    EXPECT_EQ(DeviceValue("CustomMode127Width"), 767u);
    // One it holds already is no failure.
    EXPECT_EQ(quilControl({"-nologo", "addcustommode", "767", "480", "32"}).iExit, 0);
}

/** Two displays side by side: 800 x 600 each, the first primary. */
class QuilControlDisplays : public QuilControlJoin
{
protected:
    // The second display starts at x = 800, exactly where the first ends. The tests on moving
    // neighbours depend on the two touching.
    void SetUp() override
    {
        QuilControlJoin::SetUp();
        guestgl::Display primary{"\\\\.\\DISPLAY1", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
                                 0, 0, 800, 600, 32};
        guestgl::Display second{"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 800, 0, 800, 600, 32};
        guestgl::SetDisplays({primary, second});
        // The two flags make user32.dll, and the function for changing the display in it,
        // available to the tool. With the second off the tool reports the missing API, with the
        // first off too the missing module.
        guestgl::SetUserModule(true, true);
    }
};

TEST_F(QuilControlDisplays, SecondDisplayRoundedAndStaged)
{
    RunResult r = quilControl({"-nologo", "setvideomode", "1027", "768", "32", "2"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "Setting resolution of display 2 to 1024x768x32 ...done.\n");
    // One apply for the whole command. The tests use this count to tell a mode that was staged
    // from one that was skipped.
    EXPECT_EQ(guestgl::ApplyCount(), 1u);
    std::vector<guestgl::Display> const displays = guestgl::Displays();
    EXPECT_EQ(displays[1].cx, 1024u);
    EXPECT_EQ(displays[1].cy, 768u);
    // A change to the second display moves neither it nor the first: its left edge stays at 800
    // and the primary stays 800 wide.
    EXPECT_EQ(displays[1].x, 800);
    EXPECT_EQ(displays[0].cx, 800u);
}

// Displays count from 1 in the argument and the texts alike (0 is the first one too).
TEST_F(QuilControlDisplays, DisplaysCountFromOne)
{
    RunResult r = quilControl({"-nologo", "setvideomode", "640", "480", "32", "3"});
    EXPECT_EQ(r.iExit, 1);
    // The line on the output ends with "failed." and the reason goes to the error stream, where
    // the count of displays is given as well.
    EXPECT_EQ(r.out, "Setting resolution of display 3 to 640x480x32 ...failed.\n");
    EXPECT_EQ(r.err, "QuilControl: error: The guest has no display 3 (it has 2)\n");
    // "0" and "1" both mean the first display, and the text calls it 1 either way. In the second
    // round the display already has this mode, and the command still reports it as done.
    for (const char *pszScreen : {"0", "1"})
    {
        r = quilControl({"-nologo", "setvideomode", "640", "480", "32", pszScreen});
        EXPECT_EQ(r.out, "Setting resolution of display 1 to 640x480x32 ...done.\n") << pszScreen;
        EXPECT_EQ(guestgl::Displays()[0].cx, 640u) << pszScreen;
    }
}

TEST_F(QuilControlDisplays, WideningThePrimaryMovesItsNeighbour)
{
    EXPECT_EQ(quilControl({"-nologo", "setvideomode", "1024", "600", "32", "0"}).iExit, 0);
    std::vector<guestgl::Display> const displays = guestgl::Displays();
    EXPECT_EQ(displays[0].cx, 1024u);
    EXPECT_EQ(displays[0].x, 0);
    // The primary's right edge goes from 800 to 1024 and the neighbour's left edge follows, with
    // its width kept at 800. Otherwise the two would overlap by 224 pixels.
    EXPECT_EQ(displays[1].x, 1024);
    EXPECT_EQ(displays[1].cx, 800u);
}

TEST_F(QuilControlDisplays, SameModeStagesNothingAndZerosReapply)
{
    // The display has this mode already, so the command succeeds without an apply.
    EXPECT_EQ(quilControl({"-nologo", "setvideomode", "800", "600", "32", "1"}).iExit, 0);
    EXPECT_EQ(guestgl::ApplyCount(), 0u);
    // Zeros stand for the current width, height and depth. Unlike the same mode spelled out, they
    // do cause an apply, but size and layout stay as they were.
    EXPECT_EQ(quilControl({"-nologo", "setvideomode", "0", "0", "0"}).iExit, 0);
    EXPECT_EQ(guestgl::ApplyCount(), 1u);
    std::vector<guestgl::Display> const displays = guestgl::Displays();
    EXPECT_EQ(displays[0].cx, 800u);
    EXPECT_EQ(displays[1].x, 800);

    // A mode that could not be set is a failure of the command.
    guestgl::SetUserModule(true, false);
    // With the module there but its function missing, the command fails with the text about the
    // API. The case after it takes the module away too, and the text names user32.dll.
    RunResult r = quilControl({"-nologo", "setvideomode", "640", "480", "32"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilControl: error: Error retrieving API for display change!\n");
    guestgl::SetUserModule(false, false);
    r = quilControl({"-nologo", "setvideomode", "640", "480", "32"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilControl: error: Error retrieving handle to user32.dll!\n");
    guestgl::SetUserModule(true, true);
}

TEST(QuilControlAdjust, DisplaysThatTouchedKeepTouching)
{
    // Below and to the left, the primary stays where it is.
    QuilCtlRect aRects[] = {{0, 0, 800, 600}, {0, 600, 800, 1200}, {-640, 0, 0, 480}};
    // Only rectangles are worked on, so this needs neither the join nor the displays. The first of
    // the three grows from 800 x 600 to 1024 x 768, with its top left corner fixed at 0, 0.
    quilCtlAdjustDisplayRects(aRects, 3, 0, 0, 1024, 768);
    EXPECT_EQ(aRects[0].right, 1024);
    // The rectangle below touched the old bottom edge at 600 and follows it to 768. Its height of
    // 600 is kept, so its bottom comes to 768 + 600 = 1368.
    EXPECT_EQ(aRects[1].top, 768);
    EXPECT_EQ(aRects[1].bottom, 1368);
    // The left neighbour touches the edge at x = 0, which does not move when the first grows to
    // the right and down, so it stays.
    EXPECT_EQ(aRects[2].left, -640);
    // Shrinking leaves neighbours where they are.
    QuilCtlRect aShrink[] = {{0, 0, 800, 600}, {800, 0, 1600, 600}};
    quilCtlAdjustDisplayRects(aShrink, 2, 0, 0, 640, 480);
    // The first now ends at 640, and the gap up to 800 is left open: neighbours are pushed away
    // but not pulled closer.
    EXPECT_EQ(aShrink[1].left, 800);
}

TEST(QuilControlProgram, WithoutAGuestDriverAndVersionOnly)
{
    // The program itself, started without a machine in its environment, so no guest driver
    // answers. Each of the three lines of the message carries the error prefix, and nothing goes
    // to the output.
    RunResult r = guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, {"-nologo", "guestproperty", "get", "/x"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QuilControl: error: Could not contact the host system.  Make sure that you are running this\n"
                     "QuilControl: error: application inside a Quillstone guest system, and that you have sufficient\n"
                     "QuilControl: error: user permissions.\n");
    // The version is printed without a driver, so the option is dealt with before the host is
    // contacted.
    r = guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, {"-nologo", "-version"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "4.1.0_Noxr38065\n");
    // The option works as a capital letter and before -nologo too, and it wins over the unknown
    // command after it: the version is printed and no usage.
    r = guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, {"-V", "-nologo", "unknown"});
    EXPECT_EQ(r.out, "4.1.0_Noxr38065\n");
}

} // namespace quilcontrol_test
