// The debugger option variables: environment and global extra data at start-up, the command
// line, and the extra data once more at the first question with a machine.
#include "reporter-test.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

class DebuggerOptionsTest : public ReporterTest
{
protected:
    void TearDown() override
    {
        unsetenv("QUIL_TEST_DBG");
        unsetenv("QUIL_GUI_DBG_ENABLED");
        unsetenv("QUIL_GUI_DBG_AUTO_SHOW");
        m_machine = CMachine();
        ReporterTest::TearDown();
    }
    void setKey(const char16_t *pszValue) { m_pRoot->extraData[u"GUI/Dbg/Enabled"] = pszValue; }
    int32_t load()
    {
        int32_t iVar = -1;
        QuilGlobal::instance().loadDebuggerOption(&iVar, "QUIL_TEST_DBG", "GUI/Dbg/Enabled", false);
        return iVar;
    }
    /** The first question with a machine (any machine object will do). */
    bool resolve(int32_t *piVar)
    {
        if (!m_machine.hasInterface())
            m_machine = CMachine(static_cast<IMachine *>(m_pRoot->addMachine(u"vm")));
        return QuilGlobal::instance().resolveDebuggerOption(piVar, m_machine, "GUI/Dbg/Enabled");
    }
    CMachine m_machine;
};

TEST_F(DebuggerOptionsTest, StartUpReading)
{
    struct Row
    {
        const char *pszEnv;     ///< null: not set
        const char16_t *pszKey; ///< empty: no value
        int32_t iExpected;
    } const aRows[] = {
        {nullptr, u"", 0},
        {"", u"", 1},            /* an empty variable counts as "yes" */
        {"veto", u"", 16},
        {nullptr, u" Yes ", 1},
        {nullptr, u"2", 1},
        {nullptr, u"on", 1},
        {nullptr, u"true", 1},
        {nullptr, u"off", 0},
        {nullptr, u"no", 0},
        {nullptr, u"0", 0},
        {nullptr, u"maybe", 0},
        {nullptr, u"PleaseVeto", 16},
        {"yes", u"no", 1},       /* the environment wins */
        {"", u"no", 1},
        {"no", u"yes", 0},
        {"yes", u"veto", 16},    /* a veto in either wins */
    };
    for (const Row &row : aRows)
    {
        if (row.pszEnv)
            setenv("QUIL_TEST_DBG", row.pszEnv, 1);
        else
            unsetenv("QUIL_TEST_DBG");
        setKey(row.pszKey);
        EXPECT_EQ(load(), row.iExpected) << (row.pszEnv ? row.pszEnv : "(unset)") << " / "
                                         << QString::fromUtf16(row.pszKey).toStdString();
    }
    /* A value that does not fit the 256-byte buffer cannot be read: a veto. */
    setenv("QUIL_TEST_DBG", std::string(256, 'y').c_str(), 1);
    setKey(u"");
    EXPECT_EQ(load(), 16);
    setenv("QUIL_TEST_DBG", std::string(255, 'y').c_str(), 1);
    EXPECT_EQ(load(), 1);
}

TEST_F(DebuggerOptionsTest, CommandLineAndFirstQuestion)
{
    /* A veto keeps the variable off whatever the command line says. */
    int32_t iVar = 16;
    QuilGlobal::forceDebuggerOption(&iVar, true);
    EXPECT_EQ(iVar, 16);
    EXPECT_FALSE(resolve(&iVar));

    /* The command line's answer: "no" in the key does not change it, "veto" does. */
    iVar = 0;
    QuilGlobal::forceDebuggerOption(&iVar, true);
    EXPECT_EQ(iVar, 9);
    setKey(u"no");
    EXPECT_TRUE(resolve(&iVar));
    EXPECT_EQ(iVar, 25);
    iVar = 0;
    QuilGlobal::forceDebuggerOption(&iVar, true);
    setKey(u"veto");
    EXPECT_FALSE(resolve(&iVar));
    EXPECT_EQ(iVar, 16);
    iVar = 1;
    QuilGlobal::forceDebuggerOption(&iVar, false);
    EXPECT_EQ(iVar, 8);

    /* Enabled by the environment, "no" in the key: on after start-up, off at the first question. */
    setenv("QUIL_TEST_DBG", "yes", 1);
    setKey(u"no");
    iVar = load();
    EXPECT_EQ(iVar, 1);
    EXPECT_FALSE(resolve(&iVar));
    EXPECT_EQ(iVar, 16);
    /* Later changes of the key do nothing. */
    setKey(u"yes");
    EXPECT_FALSE(resolve(&iVar));

    /* An empty key makes the value final as it is; "yes" gives 17. */
    iVar = 1;
    setKey(u"");
    EXPECT_TRUE(resolve(&iVar));
    EXPECT_EQ(iVar, 17);
    iVar = 0;
    setKey(u" Yes");
    EXPECT_TRUE(resolve(&iVar));
    EXPECT_EQ(iVar, 17);

    /* Without a machine nothing is resolved. */
    iVar = 1;
    setKey(u"no");
    EXPECT_TRUE(QuilGlobal::instance().resolveDebuggerOption(&iVar, CMachine(), "GUI/Dbg/Enabled"));
    EXPECT_EQ(iVar, 1);
}

TEST_F(DebuggerOptionsTest, TheFourVariables)
{
    setenv("QUIL_GUI_DBG_ENABLED", "", 1);
    m_pRoot->extraData[u"GUI/Dbg/AutoShow"] = u"yes";
    QuilGlobal &global = QuilGlobal::instance();
    global.loadDebuggerOptions();
    m_pRoot->extraData[u"GUI/Dbg/AutoShow"] = u"no";
    CMachine machine(static_cast<IMachine *>(m_pRoot->addMachine(u"vm")));
    EXPECT_TRUE(global.debuggerEnabledFor(machine));
    /* Each auto-show variable reads the key again at its own first question. */
    EXPECT_FALSE(global.debuggerAutoShowFor(machine));
    EXPECT_FALSE(global.debuggerAutoShowCommandLineFor(machine));
    m_pRoot->extraData[u"GUI/Dbg/AutoShow"] = u"yes";
    EXPECT_TRUE(global.debuggerAutoShowStatisticsFor(machine));
    EXPECT_FALSE(global.debuggerAutoShowFor(machine));
}

} // namespace
