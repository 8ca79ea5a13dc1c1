// Guest control does what the host asks, through QuilSVC and QuilHeadless against a machine whose
// guest is the guest machine: argument vectors reach the guest program as given, a copy writes the
// file it names (or nothing), and starts beyond what the guest runs at once wait for room.
#include "guest-machine-faults.h"

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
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
        std::string out;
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
        for (;;)
        {
            com::SafeArray<BYTE> bytes;
            if (FAILED(guest()->GetProcessOutput(uPid, 0, 10000, 65536, bytes.outParam())) || !bytes.size())
                break;
            r.out.append(reinterpret_cast<const char *>(bytes.raw()), bytes.size());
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
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

// A copy writes the file it names: a name with quotes of either kind or blanks is that file, and
// the file beside it that the quoting once named instead keeps its bytes.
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
    for (const char *pszName : {"a\"b.txt", "a\"\"b.txt", "it's.txt", "\"q\" 'r'.txt", "a b \".txt", "''"})
    {
        SCOPED_TRACE(pszName);
        std::string text;
        EXPECT_EQ(S_OK, copyToGuest(source, (folder / pszName).string(), &text)) << text;
        EXPECT_TRUE(fileBytes(folder / pszName) == data) << "holds " << fileBytes(folder / pszName).size() << " bytes";
        EXPECT_EQ("precious\n", fileBytes(folder / "a" / "b.txt"));
    }
    size_t cFiles = 0;
    for (auto const &entry : fs::directory_iterator(folder))
        cFiles += entry.is_regular_file();
    EXPECT_EQ(6u, cFiles) << "the copies wrote other files too";
    endThroughConsole(m_pMachine, m_pShared, m_pConsole, m_states, false);
    m_states.detach();
}

} // namespace
