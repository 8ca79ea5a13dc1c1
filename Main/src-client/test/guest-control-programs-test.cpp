// Guest control does what the host asks, through QuilSVC and QuilHeadless against a machine whose
// guest is the guest machine: argument vectors reach the guest program as given, a copy writes the
// file it names (or nothing), and starts beyond what the guest runs at once wait for room.
#include "guest-machine-faults.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

class GuestControlProgramsTest : public GuestMachineFaultsTest
{
protected:
    /** What a guest program did: the start's result and text, its exit code and standard output. */
    struct Run
    {
        HRESULT hrc = E_FAIL;
        std::string text;
        ULONG uExit = ~0u;
        ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
        std::string out, err;
        ULONG uPid = 0;
    };
    Run run(const char *pszProgram, const std::vector<std::string> &args, ULONG cMsTimeout = 30000)
    {
        com::SafeArray<BSTR> argv(args.size());
        for (size_t i = 0; i < args.size(); i++)
            com::Bstr(args[i].c_str()).cloneTo(&argv[i]);
        return runArgv(pszProgram, argv, cMsTimeout);
    }
    Run runArgv(const char *pszProgram, com::SafeArray<BSTR> &argv, ULONG cMsTimeout = 30000)
    {
        Run r;
        ULONG uPid = 0;
        ComPtr<IProgress> pProgress;
        r.hrc = guest()->ExecuteProcess(com::Bstr(pszProgram).raw(), 0, argv.array(), nullptr,
                                        com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), cMsTimeout, &uPid,
                                        pProgress.asOutParam());
        if (FAILED(r.hrc))
        {
            r.text = lastErrorText();
            return r;
        }
        r.uPid = uPid;
        for (ULONG fStream : {0u, 1u})
            for (;;)
            {
                com::SafeArray<BYTE> bytes;
                if (FAILED(guest()->GetProcessOutput(uPid, fStream, 10000, 65536, bytes.outParam())) || !bytes.size())
                    break;
                (fStream ? r.err : r.out).append(reinterpret_cast<const char *>(bytes.raw()), bytes.size());
            }
        progressText(pProgress, &r.text);
        ULONG fFlags = 0;
        guest()->GetProcessStatus(uPid, &r.uExit, &fFlags, &r.enmStatus);
        return r;
    }
};

/** The arguments as a guest program that prints each followed by a NUL byte shows them. */
std::string nulJoined(const std::vector<std::string> &args)
{
    std::string out;
    for (const std::string &arg : args)
        out += arg + '\0';
    return out;
}

// Every argument vector reaches the guest program byte for byte: quotes of both kinds, backslashes
// (also before a quote and at the end), empty arguments, blanks, control characters, what a shell
// would act on, non-ASCII text and many arguments.
TEST_F(GuestControlProgramsTest, ArgumentVectorsReachTheGuestProgramAsGiven)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    std::vector<std::string> many;
    for (int i = 0; i < 200; i++)
        many.push_back(i % 7 ? "a" + std::to_string(i) : std::string());
    std::vector<std::vector<std::string>> const aVectors = {
        {"one\" \"two", "x"},
        {"name\"", "-rf"},
        {""},
        {"", "", "a", ""},
        {"echo \"$HOME\""},
        {"say \"hi\".txt"},
        {"c:\\dir with blank\\"},
        {"it's", "'", "''", "'a b'"},
        {"\"", "\"\"", "\"a b\""},
        {"a\\\"b", "a\\\\\"b", "\\\"", "\\"},
        {"\\\\server\\share\\", "x\\\\", "trail\\ "},
        {"tab\there", "new\nline", "cr\rx", "\x01\x1b\x7f"},
        {"ü€ 漢字", "😀", "ñ'\"ñ"},
        {" ", "  ", " leading", "trailing "},
        {"$(id)", "`id`", "*", "?", "[a]", "~", "#", "|", ";", "&&", "<>", "!"},
        {"-", "--", "--output=a\"b", "-rf"},
        {"%HOME%", "%", "%%"},
        {"a'b\"c'd\"e", "'\"'\"'"},
        {"{a,b}", "a=b", "x y=\"z\""},
        {"\"\\\"\\\\\"", "' '", "\" \""},
        many,
    };
    for (const std::vector<std::string> &args : aVectors)
    {
        std::vector<std::string> argv = {"-c", "printf '%s\\0' \"$@\"", "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        Run const r = run("/bin/sh", argv);
        ASSERT_EQ(S_OK, r.hrc) << r.text;
        EXPECT_EQ(0u, r.uExit) << r.text;
        std::string const expected = nulJoined(args);
        EXPECT_EQ(expected, r.out) << "argument vector of " << args.size() << ", the first \"" << args.front() << "\"";
    }
    EXPECT_EQ("v\n", run("/bin/sh", {"-c", "X=v; echo \"$X\""}).out);

    // A file whose name holds quotes is found.
    fs::path const quoted = m_folder / "say \"hi\".txt";
    std::ofstream(quoted) << "hi\n";
    EXPECT_EQ("hi\n", run("/bin/cat", {quoted.string()}).out);

    // An argument the channel cannot carry is refused with a text, and nothing starts.
    com::SafeArray<BSTR> withNul(1);
    withNul[0] = ::SysAllocStringLen(u"a\0b", 3);
    Run const refused = runArgv("/bin/echo", withNul);
    EXPECT_EQ(E_INVALIDARG, refused.hrc);
    EXPECT_EQ("Argument 1 holds a NUL character, which the guest cannot take", refused.text);
    com::SafeArray<BSTR> withLone(2);
    com::Bstr("ok").cloneTo(&withLone[0]);
    withLone[1] = ::SysAllocStringLen(u"a\xDCFF" "b", 3);
    Run const notText = runArgv("/bin/echo", withLone);
    EXPECT_EQ(E_INVALIDARG, notText.hrc);
    EXPECT_EQ(0u, notText.text.rfind("Argument 2 is not valid text (", 0)) << notText.text;
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A copy writes the file it names: a name with quotes of either kind or blanks is that file, as is
// one as long as the file system takes, and the file beside it that the quoting once named instead
// keeps its bytes.
TEST_F(GuestControlProgramsTest, ACopyToANameWithQuotesWritesThatFile)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    fs::path const source = m_folder / "to-guest.bin";
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 37 + 1);
    std::ofstream(source, std::ios::binary) << data;
    fs::path const folder = m_folder / "c";
    fs::create_directories(folder / "a");
    std::ofstream(folder / "a" / "b.txt") << "precious\n";
    std::vector<std::string> const names{"a\"b.txt", "a\"\"b.txt", "it's.txt", "\"q\" 'r'.txt", "a b \".txt", "''",
                                         std::string(255, 'n')};
    for (const std::string &name : names)
    {
        SCOPED_TRACE(name);
        std::string text;
        EXPECT_EQ(S_OK, copyToGuest(source, (folder / name).string(), &text)) << text;
        EXPECT_TRUE(fileBytes(folder / name) == data) << "holds " << fileBytes(folder / name).size() << " bytes";
        EXPECT_EQ("precious\n", fileBytes(folder / "a" / "b.txt"));
    }
    size_t cFiles = 0;
    for (auto const &entry : fs::directory_iterator(folder))
        cFiles += entry.is_regular_file();
    EXPECT_EQ(names.size(), cFiles) << "the copies wrote other files too";
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// More starts at once than the guest runs processes through guest control (each holds one of
// its session's connections): a start beyond the guest's room waits until a process ended, so
// that every one of 100 short programs starts and ends with its exit code, and the guest's log
// holds no error for the starts it made wait. Where the programs outlast the starts' time-out,
// each start that found no room fails with the text that names the limit, however its last try
// ended.
//
// The guest takes the starts one after the other (each waits for its process's thread), so the
// last of 70 starts at once hears the guest's first answer only after all before it: some 2 s in
// the sanitized tree, more than 5 s on two busy processors. A start whose time-out passed before
// that answer never learnt of the limit and rightly fails with "did not complete within time";
// the time-outs here leave the guest many times that long, so that every start hears the guest.
TEST_F(GuestControlProgramsTest, StartsBeyondWhatTheGuestRunsAtOnceWaitForRoom)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    auto const startAtOnce = [&](unsigned cStarts, const char *pszScript, ULONG cMsTimeout) {
        std::vector<std::future<Run>> starts;
        for (unsigned i = 0; i < cStarts; i++)
            starts.push_back(std::async(std::launch::async, [=] {
                return run("/bin/sh", {"-c", pszScript, "sh", std::to_string(i % 7)}, cMsTimeout);
            }));
        std::vector<Run> runs;
        for (std::future<Run> &start : starts)
            runs.push_back(withinOrKill(start, 120s, m_pidVM, "a start beyond the guest's room"));
        return runs;
    };
    char const *const pszLimit = "The guest runs as many processes through guest control as it can at once (";

    std::vector<Run> const shortOnes = startAtOnce(100, "sleep 1; exit $1", 60000);
    for (size_t i = 0; i < shortOnes.size(); i++)
    {
        Run const &r = shortOnes[i];
        EXPECT_EQ(S_OK, r.hrc) << i << ": " << r.text;
        EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, r.enmStatus) << i << ": " << r.text;
        EXPECT_EQ(i % 7, r.uExit) << i;
    }

    // Sixty-two run until their time-out ends them; the others wait for that long at most.
    for (int iBatch = 0; iBatch < 2; iBatch++)
    {
        unsigned cStarted = 0, cRefused = 0;
        for (Run const &r : startAtOnce(70, "sleep 60", 20000))
            if (SUCCEEDED(r.hrc))
            {
                cStarted++;
                EXPECT_EQ(ExecuteProcessStatus_TimedOutKilled, r.enmStatus) << r.text;
            }
            else
            {
                cRefused++;
                EXPECT_EQ(0u, r.text.rfind(pszLimit, 0)) << r.text;
            }
        std::cout << "programs that outlast the time-out: " << cStarted << " started, " << cRefused << " refused\n";
        EXPECT_GE(cStarted, 62u);
    }
    EXPECT_EQ(std::string::npos, releaseLog().find("Thread failed to connect")) << releaseLog();
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A program whose PID an earlier program of the machine's run had gets its own output, whole,
// also where the earlier one's caller left a request for its output in flight. The guest's
// service runs in a PID namespace of its own, in which every program sets the next PID back, so
// that the programs' PIDs come round again and again.
TEST_F(GuestControlProgramsTest, AProgramWithThePidOfAnEarlierOneGetsItsOwnOutput)
{
    std::string const inNamespace = "/usr/bin/unshare --map-current-user --keep-caps --pid --kill-child --mount-proc";
    if (std::system((inNamespace + " /bin/true").c_str()) != 0)
        GTEST_SKIP() << "this host gives no PID namespace of one's own (" << inNamespace << ")";
    launchMachine({{"MachineStart", inNamespace + " " + (g_programs / "QuilService").string() + " -f"}},
                  guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    std::string const rewind = "echo 300 > /proc/sys/kernel/ns_last_pid";
    std::set<ULONG> pids;
    unsigned cRuns = 0, cReused = 0;
    auto const note = [&](ULONG uPid) {
        cRuns++;
        cReused += !pids.insert(uPid).second;
    };
    for (int i = 0; i < 200 && !HasFailure(); i++)
    {
        size_t const cchMore = size_t(i) * 173 % 3000;
        std::string const payload = "output " + std::to_string(i) + " " + std::string(cchMore, 'o');
        Run const r = run("/bin/sh", {"-c", "printf 'output %s ' $1; n=0; while [ $n -lt $2 ]; do printf o; n=$((n+1)); "
                                            "done; " + rewind,
                                      "sh", std::to_string(i), std::to_string(cchMore)});
        EXPECT_EQ(S_OK, r.hrc) << i << ": " << r.text;
        EXPECT_EQ(0u, r.uExit) << i << ": " << r.err;
        EXPECT_TRUE(payload == r.out) << i << ": PID " << r.uPid << " gave " << r.out.size() << " bytes: \""
                                      << r.out.substr(0, 40) << "\"";
        note(r.uPid);
        if (i % 2)
            continue;
        // A program whose caller gives up on its output: the request stays in flight, and brings
        // what the program prints after it.
        Start left = execute("/bin/sh", {"-c", "sleep 0.2; printf left; echo 300 > /proc/sys/kernel/ns_last_pid"});
        ASSERT_EQ(S_OK, left.hrc) << left.text;
        com::SafeArray<BYTE> none;
        EXPECT_EQ(S_OK, guest()->GetProcessOutput(left.uPid, 0, 20, 65536, none.outParam())) << lastErrorText();
        EXPECT_EQ(0u, none.size());
        std::string text;
        EXPECT_EQ(S_OK, progressText(left.pProgress, &text)) << text;
        note(left.uPid);
    }
    std::cout << cReused << " of " << cRuns << " programs had the PID of an earlier one\n";
    EXPECT_GE(cReused, cRuns * 4 / 5);
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// Over a long run the guest's service holds what it runs for the host only while it runs: after
// thousands of programs (their output taken), starts that fail in the guest and copies, four
// callers at a time, it holds as many descriptors as before, and every program's output came whole.
TEST_F(GuestControlProgramsTest, ThousandsOfProgramsAndCopiesLeaveTheGuestsServiceAsItWas)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    pid_t const pidService = childRunning(machinePid(), "QuilService");
    ASSERT_GT(pidService, 0);
    fs::path const source = m_folder / "small.bin";
    std::ofstream(source, std::ios::binary) << std::string(3000, 'c');
    constexpr unsigned kcCallers = 4;
    std::atomic<unsigned> cFailed{0};
    auto const work = [&](unsigned iCaller, unsigned cRuns, unsigned cCopies) {
        std::string const target = (m_folder / ("copied-" + std::to_string(iCaller) + ".bin")).string();
        for (unsigned i = 0; i < cRuns && cFailed < 10; i++)
        {
            std::string const word = std::to_string(iCaller) + "-" + std::to_string(i);
            Run const r = run("/bin/echo", {word});
            if (r.hrc != S_OK || r.out != word + "\n" || r.uExit != 0)
            {
                cFailed++;
                ADD_FAILURE() << "run " << word << ": " << std::hex << r.hrc << std::dec << " \"" << r.text << "\", \""
                              << r.out << "\"";
            }
            // Now and then a start that fails in the guest: no such program, a wrong password.
            if (i % 50 == 0)
            {
                EXPECT_EQ(QUIL_E_RUNTIME_ERROR, run("/nonexistent/program", {}).hrc);
                com::SafeArray<BSTR> none;
                ULONG uPid = 0;
                ComPtr<IProgress> pProgress;
                EXPECT_EQ(QUIL_E_RUNTIME_ERROR,
                          guest()->ExecuteProcess(com::Bstr("/bin/true").raw(), 0, none.array(), nullptr,
                                                  com::Bstr(m_user.c_str()).raw(), com::Bstr("wrong").raw(), 30000,
                                                  &uPid, pProgress.asOutParam()));
            }
        }
        for (unsigned i = 0; i < cCopies && cFailed < 10; i++)
        {
            std::string text;
            HRESULT const hrc = copyToGuest(source, target, &text);
            if (hrc != S_OK)
            {
                cFailed++;
                ADD_FAILURE() << "copy " << iCaller << "-" << i << ": " << std::hex << hrc << std::dec << " \"" << text
                              << "\"";
            }
        }
    };
    auto const allCallers = [&](unsigned cRuns, unsigned cCopies) {
        std::vector<std::future<void>> callers;
        for (unsigned i = 0; i < kcCallers; i++)
            callers.push_back(std::async(std::launch::async, work, i, cRuns / kcCallers, cCopies / kcCallers));
        for (std::future<void> &caller : callers)
            caller.get();
    };
    // What the last programs and copies leave for a moment is there before and after alike.
    allCallers(100, 8);
    size_t const cBefore = openDescriptors(pidService);
    auto const tsStart = std::chrono::steady_clock::now();
    // A fifth under the sanitizers, whose programs are several times slower: the service kept 7
    // descriptors a program, so that a thousand show it as plainly.
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    unsigned const cPrograms = 1000, cCopies = 100;
#else
    unsigned const cPrograms = 5000, cCopies = 500;
#endif
    allCallers(cPrograms, cCopies);
    size_t const cAfter = openDescriptors(pidService);
    std::cout << "the guest's service held " << cBefore << " descriptors before and " << cAfter << " after "
              << cPrograms << " programs, " << cPrograms / 25 << " failed starts and " << cCopies << " copies ("
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - tsStart).count()
              << " s)\n";
    EXPECT_EQ(0u, cFailed.load());
    EXPECT_LE(cAfter, cBefore + 8);
    EXPECT_EQ(std::string::npos, releaseLog().find("VERR_TOO_MANY_OPEN_FILES"));
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// The guest's control tool, run in the guest through the API, says when a command did nothing:
// the video commands on a machine without a video driver fail, and a property without flags
// shows none.
TEST_F(GuestControlProgramsTest, TheGuestsControlToolFailsWhereNothingWasDone)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    std::string const tool = (g_programs / "QuilControl").string();
    for (const char *pszVerb : {"getvideoacceleration", "listcustommodes"})
    {
        Run const r = run(tool.c_str(), {"-nologo", pszVerb});
        EXPECT_EQ(1u, r.uExit) << pszVerb << ": " << r.out << r.err;
        EXPECT_EQ("QuilControl: error: Error opening video device map registry key!\n", r.err) << pszVerb;
    }
    Run const mode = run(tool.c_str(), {"-nologo", "setvideomode", "800", "600", "32", "0"});
    EXPECT_EQ(1u, mode.uExit) << mode.out << mode.err;
    EXPECT_EQ("Setting resolution of display 1 to 800x600x32 ...failed.\n", mode.out);
    EXPECT_NE("", mode.err);

    ASSERT_EQ(S_OK, m_pMachine->SetGuestPropertyValue(com::Bstr("/Test/NoFlags").raw(), com::Bstr("v").raw()));
    Run const props = run(tool.c_str(), {"-nologo", "guestproperty", "enumerate", "--patterns", "/Test/*"});
    EXPECT_EQ(0u, props.uExit) << props.err;
    EXPECT_EQ(0u, props.out.rfind("Name: /Test/NoFlags, value: v, timestamp: ", 0)) << props.out;
    EXPECT_NE(std::string::npos, props.out.find(", flags: \n")) << props.out;
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A guest that dies or stalls is shown as it is and each call says why it ended: the run level
// follows the programs that still run, the tray's facilities go with it, a killed machine leaves
// no zombie, and the texts name the cause (the service gone, the machine paused, a property's
// limit, what the guest cannot do, a folder given to a copy).
TEST_F(GuestControlProgramsTest, ADyingOrStalledGuestIsShownAsItIsAndCallsSayWhy)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pidMachine = machinePid();
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    ASSERT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilTrayClient) == AdditionsFacilityStatus_Active; }));
    EXPECT_GE(runLevel(), AdditionsRunLevelType_Userland);

    // What the guest cannot take or do is said.
    std::string const big(8192, 'v');
    EXPECT_EQ(E_INVALIDARG, m_pMachine->SetGuestPropertyValue(com::Bstr("/Test/Big").raw(), com::Bstr(big.c_str()).raw()));
    EXPECT_EQ("The guest property's value is too long (8192 bytes, the limit is 8191)", lastErrorText());
    BOOL fExists = FALSE;
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, guest()->FileExists(com::Bstr("/etc/passwd").raw(), com::Bstr(m_user.c_str()).raw(),
                                                        com::Bstr("s3cret").raw(), &fExists));
    EXPECT_EQ("The guest's files cannot be queried from the host (FileExists is not supported)", lastErrorText());
    LONG64 cbFile = 0;
    EXPECT_EQ(QUIL_E_NOT_SUPPORTED, guest()->FileQuerySize(com::Bstr("/etc/passwd").raw(),
                                                           com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(),
                                                           &cbFile));
    EXPECT_EQ("The guest's files cannot be queried from the host (FileQuerySize is not supported)", lastErrorText());
    std::string text;
    EXPECT_EQ(QUIL_E_RUNTIME_ERROR, copyToGuest(m_folder, (m_folder / "copy").string(), &text));
    EXPECT_EQ("Source \"" + m_folder.string() + "\" is a folder: folders are not copied, only files", text);

    // Paused, the guest does not run: a call that waits for it says so.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    ASSERT_TRUE(m_states.waitFor(MachineState_Paused));
    Start paused = execute("/bin/echo", {"paused"}, 0, 1500);
    EXPECT_TRUE(FAILED(paused.hrc));
    EXPECT_EQ("The machine is paused: its guest did not run within the time-out", paused.text);
    ASSERT_EQ(S_OK, m_pConsole->Resume());
    ASSERT_TRUE(m_states.waitFor(MachineState_Running));
    EXPECT_EQ("up\n", untilGuestControlAnswers());

    // The service stopped with a start waiting in it, then killed: the start says the service
    // went, and the run level is the system's.
    pid_t const pidService = childRunning(pidMachine, "QuilService");
    ASSERT_GT(pidService, 0);
    ASSERT_EQ(0, kill(pidService, SIGSTOP));
    ASSERT_TRUE(waitUntil([&] { return procState(pidService) == 'T'; }));
    auto pending = std::async(std::launch::async, [&] { return execute("/bin/echo", {"never"}, 0, 0).text; });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(0, kill(pidService, SIGKILL));
    EXPECT_EQ("The guest's service ended before the process started",
              withinOrKill(pending, 60s, m_pidVM, "ExecuteProcess with no time-out"));
    EXPECT_TRUE(waitUntil([&] { return runLevel() == AdditionsRunLevelType_System; })) << runLevel();

    // The tray killed after it: the level stays the system's, and the tray's facilities go.
    pid_t const pidTray = childRunning(pidMachine, "QuilTray");
    ASSERT_GT(pidTray, 0);
    ASSERT_EQ(0, kill(pidTray, SIGKILL));
    EXPECT_TRUE(waitUntil([&] { return facility(AdditionsFacilityType_QuilTrayClient) == AdditionsFacilityStatus_Inactive; }));
    EXPECT_TRUE(waitUntil([&] {
        return facility(AdditionsFacilityType_Seamless) != AdditionsFacilityStatus_Active
            && facility(AdditionsFacilityType_Graphics) != AdditionsFacilityStatus_Active;
    })) << facility(AdditionsFacilityType_Seamless) << " " << facility(AdditionsFacilityType_Graphics);
    EXPECT_EQ(AdditionsRunLevelType_System, runLevel());
    // The machine's word on each program's end is in the VM's log.
    for (pid_t pid : {pidService, pidTray})
        EXPECT_TRUE(waitUntil([&] {
            return releaseLog().find("(process " + std::to_string(pid) + ") was ended by signal 9") != std::string::npos;
        })) << pid << "\n" << releaseLog();

    // The machine killed: reaped at once, no zombie under the VM process.
    ASSERT_EQ(0, kill(pidMachine, SIGKILL));
    EXPECT_TRUE(waitUntil([&] { return runLevel() == AdditionsRunLevelType_None; }));
    EXPECT_TRUE(waitUntil([&] { return procState(pidMachine) == '\0'; })) << "the machine is " << procState(pidMachine);
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

/** The regular files of a folder with their sizes, one "name size" a line. */
std::string folderListing(const fs::path &folder)
{
    std::vector<std::string> lines;
    for (auto const &entry : fs::directory_iterator(folder))
        lines.push_back(entry.path().filename().string() + " "
                        + (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("(not a file)")));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A copy that something ends before it is whole (the guest's service killed, the guest machine
// killed or stopped, the machine saved, the VM process killed) leaves the file it was to replace as
// it was and no part of the new one, also after the machine starts again; its text says what ended
// it.
TEST_F(GuestControlProgramsTest, AnInterruptedCopyLeavesTheFileItWasToReplaceAsItWas)
{
    fs::path const source = m_folder / "big.bin";
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = char(i * 7 + 3);
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 64; i++)
            out << block;
    }
    fs::path const folder = m_folder / "target";
    fs::create_directories(folder);
    std::ofstream(folder / "keep.bin") << "the old bytes\n";
    std::string const before = folderListing(folder);

    struct Case
    {
        const char *pszWhat;
        const char *pszText;   ///< what the copy's text holds
    } const aCases[] = {
        {"service killed", "the guest's service ended"},
        {"machine killed", "the guest machine ended"},
        // Stopped, it takes no more input: the copy's wait for it ends with the time.
        {"machine stopped", "The guest did not respond within time"},
        {"saved", "the machine was saved"},
        // The progress went with its process: the wait's own failure says so.
        {"VM killed", "The process that serves this object "},
    };
    std::string const logonEnv = guestLogonEnv();
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        if (!m_pMachine)
            launchMachine({}, logonEnv);
        else
            relaunch(logonEnv);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ("up\n", untilGuestControlAnswers());
        pid_t const pidMachine = machinePid();
        ComPtr<IProgress> pCopy;
        ASSERT_EQ(S_OK, guest()->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr((folder / "keep.bin").c_str()).raw(),
                                             com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), 0,
                                             pCopy.asOutParam()));
        ASSERT_TRUE(waitUntil([&] {
            ULONG uPercent = 0;
            return SUCCEEDED(pCopy->get_Percent(&uPercent)) && uPercent >= 1;
        }));
        BOOL fCompleted = TRUE;
        ASSERT_EQ(S_OK, pCopy->get_Completed(&fCompleted));
        ASSERT_FALSE(fCompleted) << "the copy ended before it could be interrupted";
        auto copyEnd = std::async(std::launch::async, [&] {
            // A VM process that is gone fails the wait itself, with its error information.
            HRESULT hrc = pCopy->WaitForCompletion(-1);
            std::string text;
            if (SUCCEEDED(hrc))
                hrc = progressText(pCopy, &text);
            else
                text = lastErrorText();
            return std::make_pair(hrc, text);
        });
        if (!std::strcmp(c.pszWhat, "service killed"))
        {
            pid_t const pidService = childRunning(pidMachine, "QuilService");
            ASSERT_GT(pidService, 0) << "no guest service runs"; // kill(-1) would reach every process of the user
            ASSERT_EQ(0, kill(pidService, SIGKILL));
        }
        else if (!std::strcmp(c.pszWhat, "machine killed"))
            ASSERT_EQ(0, kill(pidMachine, SIGKILL));
        else if (!std::strcmp(c.pszWhat, "machine stopped"))
            ASSERT_EQ(0, kill(pidMachine, SIGSTOP));
        else if (!std::strcmp(c.pszWhat, "VM killed"))
            ASSERT_EQ(0, kill(m_pidVM, SIGKILL));
        std::future<HRESULT> save;
        if (!std::strcmp(c.pszWhat, "saved"))
            save = std::async(std::launch::async, [&] {
                ComPtr<IProgress> pSave;
                HRESULT const hrc = m_pConsole->SaveState(pSave.asOutParam());
                return FAILED(hrc) ? hrc : HRESULT(progressEnd(pSave));
            });
        auto const [hrc, text] = withinOrKill(copyEnd, 120s, m_pidVM, "the interrupted copy");
        if (!std::strcmp(c.pszWhat, "VM killed"))
        {
            // In flight when the VM went, or sent after it had gone.
            EXPECT_TRUE(hrc == HRESULT_RPC_S_CALL_FAILED || hrc == HRESULT_RPC_S_SERVER_UNAVAILABLE) << std::hex << hrc;
            EXPECT_NE(std::string::npos, text.find("(IProgress::WaitForCompletion)")) << text;
        }
        else
            EXPECT_EQ(QUIL_E_RUNTIME_ERROR, hrc);
        EXPECT_NE(std::string::npos, text.find(c.pszText)) << text;
        std::cout << c.pszWhat << ": " << std::hex << unsigned(hrc) << std::dec << " \"" << text << "\"\n";
        EXPECT_EQ(before, folderListing(folder));
        if (!std::strcmp(c.pszWhat, "machine stopped"))
            kill(pidMachine, SIGCONT);

        // The machine's end, and its next start: the file is still as it was.
        if (save.valid())
        {
            EXPECT_EQ(S_OK, save.get());
            EXPECT_TRUE(m_states.waitFor(MachineState_Saved));
        }
        else if (!std::strcmp(c.pszWhat, "VM killed"))
            EXPECT_TRUE(m_states.waitFor(MachineState_Aborted));
        else
        {
            ComPtr<IProgress> pDown;
            ASSERT_EQ(S_OK, m_pConsole->PowerDown(pDown.asOutParam()));
            EXPECT_EQ(S_OK, progressEnd(pDown));
            EXPECT_TRUE(m_states.waitFor(MachineState_PoweredOff));
        }
        m_pConsole.setNull();
        m_pShared.setNull();
        m_pLaunch.setNull();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    }
    relaunch(logonEnv);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    EXPECT_EQ(before, folderListing(folder));
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

} // namespace

namespace {

/** Standard output of a process, until it ends (or says nothing for 30 s). */
std::string outputOf(IGuest *pGuest, ULONG uPid)
{
    std::string out;
    for (;;)
    {
        com::SafeArray<BYTE> bytes;
        if (FAILED(pGuest->GetProcessOutput(uPid, 0, 30000, 65536, bytes.outParam())) || !bytes.size())
            return out;
        out.append(reinterpret_cast<const char *>(bytes.raw()), bytes.size());
    }
}

// Input that SetProcessInput reports as not written never reaches the process: the guest's
// service stopped (a busy guest) while a block waits for it, the call's time-out withdraws the
// block, and the retry after the service runs again is all the process reads.
TEST_F(GuestControlProgramsTest, InputReportedAsNotWrittenNeverReachesTheProcess)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    pid_t const pidService = childRunning(machinePid(), "QuilService");
    ASSERT_GT(pidService, 0);
    com::SafeArray<BYTE> block(5000);
    std::memset(block.raw(), 'i', block.size());
    for (int iRound = 0; iRound < 3; iRound++)
    {
        SCOPED_TRACE(iRound);
        Start start = execute("/bin/sh", {"-c", "wc -c"}, ExecuteProcessFlag_WaitForProcessStartOnly);
        ASSERT_EQ(S_OK, start.hrc) << start.text;
        ASSERT_EQ(0, kill(pidService, SIGSTOP));
        ASSERT_TRUE(waitUntil([&] { return procState(pidService) == 'T'; }));
        ULONG cbWritten = 0;
        EXPECT_EQ(QUIL_E_RUNTIME_ERROR, guest()->SetProcessInput(start.uPid, 0, 2000, block.array(), &cbWritten));
        EXPECT_EQ("The guest did not respond within time", lastErrorText());
        ASSERT_EQ(0, kill(pidService, SIGCONT));
        ASSERT_EQ(S_OK, guest()->SetProcessInput(start.uPid, ProcessInputFlag_EndOfFile, 30000, block.array(), &cbWritten))
            << lastErrorText();
        EXPECT_EQ(5000u, cbWritten);
        EXPECT_EQ("5000\n", outputOf(guest(), start.uPid));
    }
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

} // namespace

namespace {

// What processes leave in the guest's service is bounded: the output of ended processes that
// nobody reads (the oldest goes first), and the input held for a process that does not read it
// (a block is answered once the child has room for it, a further one is taken none of), so the
// service stays small. Every byte the process reads was reported written, or may still arrive.
TEST_F(GuestControlProgramsTest, WhatProcessesLeaveInTheGuestServiceIsBounded)
{
    launchMachine({}, guestLogonEnv() + smallQuarantineEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    pid_t const pidService = childRunning(machinePid(), "QuilService");
    ASSERT_GT(pidService, 0);
    unsigned long const cKiBBefore = procStatus(pidService, "VmRSS:");

    // 80 processes of 2 MB output each, none read: 160 MB, were they all kept.
    std::vector<ULONG> pids;
    for (int i = 0; i < 80; i++)
    {
        Start start = execute("/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"},
                              ExecuteProcessFlag_WaitForProcessStartOnly);
        ASSERT_EQ(S_OK, start.hrc) << start.text;
        pids.push_back(start.uPid);
        EXPECT_TRUE(waitUntil([&] {
            ULONG uExit = 0, fFlags = 0;
            ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
            return SUCCEEDED(guest()->GetProcessStatus(start.uPid, &uExit, &fFlags, &enmStatus))
                && enmStatus == ExecuteProcessStatus_TerminatedNormally;
        }));
    }
    // The service drops what it holds beyond its bound as it handles the next message.
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    unsigned long const cKiBOutput = procStatus(pidService, "VmRSS:");
    std::cout << "the service: " << cKiBBefore << " KiB, " << cKiBOutput << " KiB with the unread output\n";
    EXPECT_LT(cKiBOutput, cKiBBefore + 100 * 1024);
    EXPECT_EQ("", outputOf(guest(), pids.front())) << "the oldest's output went";
    EXPECT_EQ(1000000u, outputOf(guest(), pids.back()).size()) << "the newest's is there";

    // A process that reads its input only once the test says so, sent 64 blocks of 1 MiB.
    fs::path const go = m_folder / "go";
    std::string const script = "while [ ! -e '" + go.string() + "' ]; do sleep 0.1; done; wc -c";
    Start reader = execute("/bin/sh", {"-c", script.c_str()}, ExecuteProcessFlag_WaitForProcessStartOnly);
    ASSERT_EQ(S_OK, reader.hrc) << reader.text;
    com::SafeArray<BYTE> block(1 << 20);
    std::memset(block.raw(), 'i', block.size());
    uint64_t cbWritten = 0, cbMayArrive = 0;
    for (int i = 0; i < 64; i++)
    {
        ULONG cb = 0;
        HRESULT const hrc = guest()->SetProcessInput(reader.uPid, 0, 1000, block.array(), &cb);
        if (SUCCEEDED(hrc))
            cbWritten += cb;
        else
        {
            std::string const text = lastErrorText();
            ASSERT_NE(std::string::npos, text.find("may still reach the process")) << text;
            cbMayArrive += block.size();
        }
    }
    unsigned long const cKiBInput = procStatus(pidService, "VmRSS:");
    std::cout << "the service: " << cKiBInput << " KiB holding the input; " << cbWritten << " bytes written, "
              << cbMayArrive << " may arrive\n";
    EXPECT_LT(cKiBInput, cKiBOutput + 32 * 1024);
    EXPECT_LE(cbWritten + cbMayArrive, 8u << 20);
    std::ofstream(go) << "go\n";
    ULONG cb = 0;
    com::SafeArray<BYTE> none;
    ASSERT_EQ(S_OK, guest()->SetProcessInput(reader.uPid, ProcessInputFlag_EndOfFile, 30000, none.array(), &cb))
        << lastErrorText();
    EXPECT_EQ(std::to_string(cbWritten + cbMayArrive) + "\n", outputOf(guest(), reader.uPid));
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

} // namespace

namespace {

// A live snapshot of a running machine (it runs on) ends no copy into the guest and no process:
// the copy under way completes whole, and a process across it is still running right after,
// then ends with its own exit code.
TEST_F(GuestControlProgramsTest, ALiveSnapshotEndsNoCopyAndNoProcess)
{
    fs::path const source = m_folder / "big.bin";
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = char(i * 13 + 5);
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 256; i++)
            out << block;
    }
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    for (int iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound);
        fs::path const target = m_folder / ("copy-" + std::to_string(iRound) + ".bin");
        Start across = execute("/bin/sh", {"-c", "sleep 4; exit 5"}, ExecuteProcessFlag_WaitForProcessStartOnly);
        ASSERT_EQ(S_OK, across.hrc) << across.text;
        ComPtr<IProgress> pCopy;
        ASSERT_EQ(S_OK, guest()->CopyToGuest(com::Bstr(source.c_str()).raw(), com::Bstr(target.c_str()).raw(),
                                             com::Bstr(m_user.c_str()).raw(), com::Bstr("s3cret").raw(), 0,
                                             pCopy.asOutParam()));
        ASSERT_TRUE(waitUntil([&] {
            ULONG uPercent = 0;
            return SUCCEEDED(pCopy->get_Percent(&uPercent)) && uPercent >= 1;
        }));
        ComPtr<IProgress> pSnapshot;
        ASSERT_EQ(S_OK, m_pConsole->TakeSnapshot(com::Bstr(("live " + std::to_string(iRound)).c_str()).raw(),
                                                 com::Bstr("").raw(), pSnapshot.asOutParam()))
            << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pSnapshot)) << progressErrorText(pSnapshot);
        ULONG uExit = 0, fFlags = 0;
        ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
        ASSERT_EQ(S_OK, guest()->GetProcessStatus(across.uPid, &uExit, &fFlags, &enmStatus));
        EXPECT_EQ(ExecuteProcessStatus_Started, enmStatus) << "right after the snapshot";
        std::string text;
        EXPECT_EQ(S_OK, progressText(pCopy, &text)) << text;
        EXPECT_EQ(fs::file_size(source), fs::file_size(target));
        EXPECT_TRUE(readText(source) == readText(target)) << "the copy is not its source";
        progressText(across.pProgress, &text);
        ASSERT_EQ(S_OK, guest()->GetProcessStatus(across.uPid, &uExit, &fFlags, &enmStatus));
        EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, enmStatus);
        EXPECT_EQ(5u, uExit);
        EXPECT_EQ(-1, childRunning(machinePid(), "quil_cat")) << "the copy tool runs on";
        EXPECT_EQ(MachineState_Running, state());
    }
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

} // namespace

// A burst of guest control (200 starts at once) makes QuilSVC and the VM process serve the calls
// on some two hundred threads each; a few seconds after it they are back near the threads they
// had, also while a client goes on calling both (slow calls, which the pool's threads serve).
TEST_F(GuestControlProgramsTest, TheServersAndTheVMsThreadsGoBackAfterABurstOfGuestControl)
{
    launchMachine({}, guestLogonEnv());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("up\n", untilGuestControlAnswers());
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    auto const threads = [](pid_t pid) { return procStatus(pid, "Threads:"); };
    auto const figures = [&] {
        return "QuilSVC " + std::to_string(threads(pidServer)) + " threads, " +
               std::to_string(procStatus(pidServer, "VmRSS:")) + " KiB; the VM process " +
               std::to_string(threads(m_pidVM)) + " threads, " + std::to_string(procStatus(m_pidVM, "VmRSS:")) +
               " KiB";
    };
    unsigned long const cServerBase = threads(pidServer), cVMBase = threads(m_pidVM);
    std::cout << "before the burst: " << figures() << "\n";

    std::vector<std::future<Run>> starts;
    for (unsigned i = 0; i < 200; i++)
        starts.push_back(std::async(std::launch::async, [=] { return run("/bin/sh", {"-c", "sleep 1"}, 120000); }));
    unsigned long cServerPeak = 0, cVMPeak = 0;
    for (std::future<Run> &start : starts)
    {
        while (start.wait_for(100ms) != std::future_status::ready)
        {
            cServerPeak = std::max(cServerPeak, threads(pidServer));
            cVMPeak = std::max(cVMPeak, threads(m_pidVM));
        }
        Run const r = withinOrKill(start, 180s, m_pidVM, "a start of the burst");
        EXPECT_EQ(S_OK, r.hrc) << r.text;
    }
    std::cout << "the burst at its peak: QuilSVC " << cServerPeak << " threads, the VM process " << cVMPeak
              << "; at its end: " << figures() << "\n";
    EXPECT_GT(cServerPeak, cServerBase + 100);
    EXPECT_GT(cVMPeak, cVMBase + 100);

    // A client goes on with slow calls to both, every 100 ms.
    ComPtr<IEventSource> pServerSource, pVMSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pServerSource.asOutParam()));
    ASSERT_EQ(S_OK, m_pConsole->get_EventSource(pVMSource.asOutParam()));
    PassiveEvents<IEvent> serverEvents(pServerSource, QuilEventType_OnSnapshotTaken);
    PassiveEvents<IEvent> vmEvents(pVMSource, QuilEventType_OnUSBControllerChanged);
    auto const tsEnd = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil(
        [&] {
            serverEvents.next(50);
            vmEvents.next(50);
            return threads(pidServer) <= cServerBase + 8 && threads(m_pidVM) <= cVMBase + 8;
        },
        45s))
        << figures();
    std::cout << "after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsEnd).count()
              << " ms: " << figures() << "\n";
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}
