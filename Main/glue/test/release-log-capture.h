// A release logger writing to a file of its own, set as the process's release instance for
// the length of a test; the API glue's and the server frame's tests read their log lines back.
#pragma once

#include <rt/err.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class ReleaseLogCapture
{
public:
    /** With the standard groups set as pszGroups says ("all": every group at level 1). */
    explicit ReleaseLogCapture(const char *pszGroups = "all")
    {
        char szDir[] = "/tmp/quilglue-test-XXXXXX";
        if (mkdtemp(szDir))
            m_strDir = szDir;
        m_strFile = m_strDir + "/release.log";
        // With the standard groups, so that lines of a group (MAIN, ...) are written too.
        EXPECT_EQ(RTLogCreate(&m_pLogger, 0, pszGroups, nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, 0, "%s",
                              m_strFile.c_str()),
                  VINF_SUCCESS);
        m_pPrevious = RTLogRelSetDefaultInstance(m_pLogger);
    }
    ~ReleaseLogCapture()
    {
        RTLogRelSetDefaultInstance(m_pPrevious);
        RTLogDestroy(m_pLogger);
        std::remove(m_strFile.c_str());
        rmdir(m_strDir.c_str());
    }
    ReleaseLogCapture(const ReleaseLogCapture &) = delete;
    ReleaseLogCapture &operator=(const ReleaseLogCapture &) = delete;

    std::vector<std::string> lines()
    {
        RTLogFlush(m_pLogger);
        std::ifstream File(m_strFile, std::ios::binary);
        std::vector<std::string> aLines;
        for (std::string strLine; std::getline(File, strLine);)
            aLines.push_back(strLine + "\n");
        return aLines;
    }

private:
    std::string m_strDir;
    std::string m_strFile;
    PRTLOGGER m_pLogger = nullptr;
    PRTLOGGER m_pPrevious = nullptr;
};

