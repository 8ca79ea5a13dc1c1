// Test support: runs the mutex-holder program (mutex-holder.cpp) as a child process and talks
// to it over its standard input and output.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class MutexHolderProcess
{
public:
    /** Starts the holder for the names; false when it could not be started. */
    bool start(const char *pszProgram, const std::vector<std::string> &names)
    {
        std::vector<const char *> argv{pszProgram};
        for (const std::string &strName : names)
            argv.push_back(strName.c_str());
        argv.push_back(nullptr);
        int aIn[2], aOut[2];
        if (::pipe2(aIn, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(aOut, O_CLOEXEC) != 0)
        {
            ::close(aIn[0]);
            ::close(aIn[1]);
            return false;
        }
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(aIn[0], 0);
            ::dup2(aOut[1], 1);
            ::execv(pszProgram, const_cast<char *const *>(argv.data()));
            ::_exit(127);
        }
        ::close(aIn[0]);
        ::close(aOut[1]);
        if (m_pid < 0)
        {
            ::close(aIn[1]);
            ::close(aOut[0]);
            return false;
        }
        m_fdIn = aIn[1];
        m_pOut = ::fdopen(aOut[0], "r");
        return m_pid > 0 && m_pOut;
    }

    ~MutexHolderProcess()
    {
        if (m_pid > 0)
        {
            closeInput();
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pOut)
            ::fclose(m_pOut);
    }

    /** The next line the holder printed, without its line feed; empty at its end. */
    std::string readLine()
    {
        char szLine[64] = "";
        if (!std::fgets(szLine, sizeof(szLine), m_pOut))
            return std::string();
        std::string strLine(szLine);
        if (!strLine.empty() && strLine.back() == '\n')
            strLine.pop_back();
        return strLine;
    }

    /** Has the holder release everything; true once it says so. */
    bool releaseAll()
    {
        return ::write(m_fdIn, "r", 1) == 1 && readLine() == "released";
    }

    /** SIGKILL, then reaps it. */
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        closeInput();
    }

    pid_t pid() const { return m_pid; }

    /** Ends the holder's input, so that it ends; nobody here waits for it. */
    void closeInput()
    {
        if (m_fdIn >= 0)
            ::close(m_fdIn);
        m_fdIn = -1;
    }

private:
    pid_t m_pid = -1;
    int m_fdIn = -1;
    FILE *m_pOut = nullptr;
};
