// The external 2D support test against fake test programs in folders of the test's own.
#include "overlay-test.h"

#include <overlay/QuilGLSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

/** A temporary program folder, with a test program that runs the given shell text. */
class ProgramFolder
{
public:
    explicit ProgramFolder(const char *pszScript = nullptr)
    {
        char szDir[] = "/tmp/quilguioverlay-XXXXXX";
        if (mkdtemp(szDir))
            m_strDir = szDir;
        if (pszScript)
        {
            m_strProgram = m_strDir + "/" + QUIL_TESTOGL_NAME;
            std::ofstream(m_strProgram) << "#!/bin/sh\n" << pszScript << "\n";
            chmod(m_strProgram.c_str(), 0700);
        }
    }
    ~ProgramFolder()
    {
        if (!m_strProgram.empty())
            std::remove(m_strProgram.c_str());
        rmdir(m_strDir.c_str());
    }
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    const char *path() const { return m_strDir.c_str(); }

private:
    std::string m_strDir;
    std::string m_strProgram;
};

} // namespace

TEST(GLSupport, AnswersByTheTestProgramsExit)
{
    static const struct
    {
        const char *pszScript;
        bool fExpected;
        const char *pszLine;
    } s_aCases[] = {
        {"[ \"$1 $2\" = \"-test 2D\" ] && exit 0; exit 3", true, "2D support test succeeded\n"},
        /* Only the exit code was wrong: the status is a success code. */
        {"exit 1", false, "2D support test failed: err code (VINF_SUCCESS (0) - Success.)\n"},
        {"kill -9 $$", false, "2D support test failed: err code (VINF_SUCCESS (0) - Success.)\n"},
        {nullptr, false, "2D support test failed: failed to create a test process\n"},
    };
    for (const auto &c : s_aCases)
    {
        ProgramFolder folder(c.pszScript);
        ReleaseLogCapture log;
        EXPECT_EQ(QuilGLSupport::testAccelerate2DIn(folder.path()), c.fExpected) << c.pszLine;
        auto const lines = log.lines();
        EXPECT_EQ(lines, std::vector<std::string>{c.pszLine});
    }
}
