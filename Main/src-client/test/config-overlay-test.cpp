// The extra-data overlay: typed values, removal, global against machine keys, new nodes, the
// failures that stop it, and a pack hook that fails before it.
#include "config-fixture.h"

#include <rt/err.h>

namespace overlaytest {

using ExtraData = std::vector<std::pair<std::string, std::string>>;

TEST_F(ConfigTest, OverlayValues)
{
    struct Case
    {
        const char *pszName;
        ExtraData global;
        ExtraData machine;
        const char *pszNode;
        const char *pszWanted; ///< the node as dumped
    } const aCases[] = {
        {"the machine's key wins",
         {{"QuilInternal/Devices/pcnet/0/Config/Foo", "5"}},
         {{"QuilInternal/Devices/pcnet/0/Config/Foo", "string:5"}},
         "/Devices/pcnet/0/Config",
         "[/Devices/pcnet/0/Config]\n  Foo <string> = \"5\"\n"},
        {"an empty value removes what a global key wrote",
         {{"QuilInternal/Devices/pcnet/0/Config/Foo", "5"}},
         {{"QuilInternal/Devices/pcnet/0/Config/Foo", ""}},
         "/Devices/pcnet/0/Config",
         "[/Devices/pcnet/0/Config]\n"},
        {"an empty value removes what a section wrote",
         {},
         {{"QuilInternal/Devices/mc146818/0/Config/UseUTC", ""}},
         "/Devices/mc146818/0/Config",
         "[/Devices/mc146818/0/Config]\n"},
        {"hexadecimal replaces a root value", {}, {{"QuilInternal/TimerMillies", "0x14"}}, "/",
         "  TimerMillies <integer> = 0x14 (20)\n"},
        {"octal", {}, {{"QuilInternal/TimerMillies", "010"}}, "/", "  TimerMillies <integer> = 0x8 (8)\n"},
        {"not a number: a string", {}, {{"QuilInternal/TimerMillies", "12abc"}}, "/",
         "  TimerMillies <string> = \"12abc\"\n"},
        {"integer: and string: prefixes",
         {},
         {{"QuilInternal/Test/A", "integer:0x10"}, {"QuilInternal/Test/B", "string:"},
          {"QuilInternal/Test/C", "string:0x10"}},
         "/Test",
         "[/Test]\n  A <integer> = 0x10 (16)\n  B <string> = \"\"\n  C <string> = \"0x10\"\n"},
        {"the nodes of a path are made",
         {},
         {{"QuilInternal/PDM/Devices/x/Path", "x"}},
         "/PDM/Devices/x",
         "[/PDM/Devices/x]\n  Path <string> = \"x\"\n"},
        {"a prefix of another case is not the overlay's",
         {{"quilinternal/Test/A", "1"}},
         {{"QUILINTERNAL/Test/B", "2"}, {"QuilInternal2/Test/C", "3"}},
         "/Test",
         ""},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        m_record.settings.globalExtraData = c.global;
        m_record.settings.extraData = c.machine;
        Built const built = build(true);
        ASSERT_EQ(VINF_SUCCESS, built.vrc) << built.strError;
        std::string strNode = sections(built.strDump, {c.pszNode});
        if (!std::strcmp(c.pszNode, "/"))
        {
            // The root's own values only.
            size_t const off = strNode.find("  TimerMillies");
            strNode = off == std::string::npos ? "" : strNode.substr(off, strNode.find('\n', off) + 1 - off);
        }
        EXPECT_EQ(c.pszWanted, strNode);
    }
}

TEST_F(ConfigTest, OverlayFailures)
{
    ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
    struct Case
    {
        const char *pszName;
        ExtraData machine;
        int vrc;
        const char *pszLogLine; ///< in the release log
    } const aCases[] = {
        {"bytes are not supported",
         {{"QuilInternal/Test/A", "bytes:0102"}, {"QuilInternal/Test/B", "1"}},
         VERR_NOT_IMPLEMENTED,
         "failed to insert CFGM value 'bytes:0102' to key 'Test'"},
        {"an integer that does not parse",
         {{"QuilInternal/TimerMillies", "integer:12abc"}},
         VERR_TRAILING_CHARS,
         "failed to insert CFGM value 'integer:12abc' to key '/TimerMillies'"},
        // Stops at once: the value after it is not written.
        {"a node that cannot be made",
         {{"QuilInternal/Test//X/A", "1"}, {"QuilInternal/Test/B", "1"}},
         VERR_CFGM_INVALID_NODE_PATH,
         "failed to insert node 'Test//X'"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings.extraData = c.machine;
        Built const built = build(true);
        EXPECT_EQ(c.vrc, built.vrc);
        // The VM is not created; the monitor saw the tree as the overlay left it.
        EXPECT_EQ("", sections(built.strDump, {"/Test/B"}));
        EXPECT_NE(std::string::npos, releaseLog().find(c.pszLogLine)) << releaseLog();
    }
}

TEST_F(ConfigTest, OverlayModulePaths)
{
    // The monitor loads a module by bare name only: a path in the value makes the creation
    // fail, and nothing is loaded from that folder.
    m_record.settings.extraData = {{"QuilInternal/PDM/Drivers/Other/Path", (m_dir / "Other.so").string()}};
    std::ofstream(m_dir / "Other.so") << "not a module";
    Built const built = build();
    EXPECT_EQ(VINF_SUCCESS, built.vrc);
    EXPECT_TRUE(RT_FAILURE(built.vrcCreate)) << built.vrcCreate;
    EXPECT_NE(std::string::npos, built.strDump.find("[/PDM/Drivers/Other]\n  Path <string> = \"<tmp>/Other.so\"\n"))
        << built.strDump;
}

TEST_F(ConfigTest, OverlayAfterAFailingPackHook)
{
    useFailingPack("configure");
    m_record.settings.extraData = {{"QuilInternal/TimerMillies", "20"}};
    Built const built = build(true);
    EXPECT_EQ(VERR_ACCESS_DENIED, built.vrc);
    EXPECT_NE(std::string::npos, built.strDump.find("  TimerMillies <integer> = 0xa (10)\n")) << built.strDump;
}

} // namespace overlaytest
