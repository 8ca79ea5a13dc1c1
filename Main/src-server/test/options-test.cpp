// The server's command line.
#include <server/process/server-options.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts a program name in front, since argv[0] is no argument. The strings are taken by value
// because data() must give writable characters that stay in place during the call.
ServerOptions parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "QuilSVC");
    std::vector<char *> argv;
    for (std::string &rArg : args)
        argv.push_back(rArg.data());
    // The C convention ends argv with a null pointer; argc is taken from args and does not count
    // it.
    argv.push_back(nullptr);
    return parseServerOptions(static_cast<int>(args.size()), argv.data());
}

// Long names are accepted after a slash, one dash or two dashes, in any case, and each has a short
// letter. Registering again sets both flags, and none of these requests leaves the server serving.
TEST(ServerOptions, EveryFormOfAnOptionInAnyCase)
{
    for (const char *pszArg : {"/RegServer", "-regserver", "--REGSERVER", "--regserver", "-r"})
    {
        ServerOptions const opts = parse({pszArg});
        EXPECT_TRUE(opts.fRegister) << pszArg;
        EXPECT_FALSE(opts.fUnregister) << pszArg;
        EXPECT_FALSE(opts.fServe) << pszArg;
    }
    for (const char *pszArg : {"/UnregServer", "-u"})
    {
        ServerOptions const opts = parse({pszArg});
        EXPECT_TRUE(opts.fUnregister && !opts.fRegister && !opts.fServe) << pszArg;
    }
    for (const char *pszArg : {"/ReRegServer", "-f"})
    {
        ServerOptions const opts = parse({pszArg});
        EXPECT_TRUE(opts.fUnregister && opts.fRegister && !opts.fServe) << pszArg;
    }
}

TEST(ServerOptions, ValuesDefaultsAndIgnoredArguments)
{
    // The activation argument changes no setting, so what comes back are the defaults.
    ServerOptions const defaults = parse({"-Embedding"});
    EXPECT_TRUE(defaults.fServe);
    EXPECT_EQ(10u, defaults.cHistory);
    EXPECT_EQ(104857600u, defaults.cbHistoryFileMax);
    EXPECT_EQ(86400u, defaults.cSecsHistoryTimeSlot);
    EXPECT_TRUE(defaults.strLogFile.empty());

    // Mixes long and short forms in one line. /bogus and stray are skipped without taking the
    // argument after them along.
    ServerOptions const opts = parse({"/LogFile", "x.log", "-R", "3", "--logsize", "4096", "-I", "60", "/bogus",
                                      "--logrotate", "many", "stray"});
    EXPECT_TRUE(opts.fServe);
    EXPECT_EQ("x.log", opts.strLogFile);
    EXPECT_EQ(3u, opts.cHistory); // the malformed later value is ignored
    EXPECT_EQ(4096u, opts.cbHistoryFileMax);
    EXPECT_EQ(60u, opts.cSecsHistoryTimeSlot);

    // A helper option without its value is an error and leaves the server serving; an empty
    // value is a helper request (which fails).
    ServerOptions const last = parse({"--helper"});
    EXPECT_TRUE(last.fServe);
    EXPECT_FALSE(last.fHelper);
    ServerOptions const empty = parse({"-H", ""});
    EXPECT_FALSE(empty.fServe);
    EXPECT_TRUE(empty.fHelper);
    EXPECT_TRUE(empty.strHelperPipe.empty());
}

TEST(ServerOptions, ActivationArgument)
{
    // The word needs a dash or slash in front and must be followed by the end of the text or a
    // space. "-Embedding x" therefore counts, while "-Embeddingx" and the shortened "-Embed" do
    // not.
    struct
    {
        const char *pszArg;
        bool fActivation;
    } const aCases[] = {
        {"-Embedding", true}, {"/embedding", true}, {"--EMBEDDING", true}, {"-Embedding x", true},
        {"Embedding", false}, {"-Embeddingx", false}, {"-Embed", false},
    };
    for (const auto &rCase : aCases)
        EXPECT_EQ(rCase.fActivation, isEmbeddingArgument(rCase.pszArg)) << rCase.pszArg;
}

} // namespace
