// What the host-guest communication tests share: a completion port that records what the
// guest would be told, the probe service's record file, parameter builders and a fixture that
// starts and stops host-guest communication around each test.
#pragma once

#include "../../test/wait-guard.h"

#include <hgcm/hgcm.h>

#include <hgsvc/probe.h>

#include <vmm/pdmvmmdev.h>

#include <rt/err.h>
#include <rt/path.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

/** A guest command as the port sees it: only its identity matters. */
inline PDMHGCMCOMMAND *hgcmTestCmd(uintptr_t uId)
{
    return reinterpret_cast<PDMHGCMCOMMAND *>(0x10000 + uId);
}

/** The device's completion port: every status with its command, in order. */
struct RecordingPort
{
    struct Completion
    {
        int32_t rc;
        PDMHGCMCOMMAND *pCmd;
        bool operator==(const Completion &) const = default;
    };

    /** The interface and its owner: the callback finds the one through the other. */
    struct PortIf
    {
        PDMIHGCMPORT Port;
        RecordingPort *pOwner;
    } If{{completed}, this};
    std::mutex Lock;
    std::condition_variable Cv;
    std::vector<Completion> aCompletions;

    RecordingPort() = default;
    RecordingPort(const RecordingPort &) = delete;
    RecordingPort &operator=(const RecordingPort &) = delete;

    PDMIHGCMPORT *port() { return &If.Port; }

    /** The completions so far, after waiting (10 s at most) until there are at least c. */
    std::vector<Completion> waitFor(size_t c)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Cv.wait_for(lock, kTestWaitGuard, [&] { return aCompletions.size() >= c; });
        return aCompletions;
    }

    /** The status the command completed with (waiting for it), or INT32_MIN. */
    int32_t statusOf(PDMHGCMCOMMAND *pCmd)
    {
        std::unique_lock<std::mutex> lock(Lock);
        int32_t rc = INT32_MIN;
        Cv.wait_for(lock, kTestWaitGuard, [&] {
            for (Completion const &c : aCompletions)
                if (c.pCmd == pCmd)
                {
                    rc = c.rc;
                    return true;
                }
            return false;
        });
        return rc;
    }

    size_t count()
    {
        std::lock_guard<std::mutex> guard(Lock);
        return aCompletions.size();
    }

private:
    static void completed(PDMIHGCMPORT *pInterface, int32_t rc, PDMHGCMCOMMAND *pCmd)
    {
        RecordingPort *pThis = reinterpret_cast<PortIf *>(pInterface)->pOwner;
        {
            std::lock_guard<std::mutex> guard(pThis->Lock);
            pThis->aCompletions.push_back({rc, pCmd});
        }
        pThis->Cv.notify_all();
    }
};

/** A file of its own for the probe's record, named in QUIL_PROBE_RECORD while it lives. */
class ProbeRecord
{
public:
    ProbeRecord()
    {
        char szTmp[RTPATH_MAX];
        RTPathTemp(szTmp, sizeof(szTmp));
        m_strFile = std::string(szTmp) + "/quil-probe-" + std::to_string(getpid()) + "-"
                  + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt";
        std::remove(m_strFile.c_str());
        setenv("QUIL_PROBE_RECORD", m_strFile.c_str(), 1);
    }
    ~ProbeRecord()
    {
        unsetenv("QUIL_PROBE_RECORD");
        std::remove(m_strFile.c_str());
    }
    ProbeRecord(const ProbeRecord &) = delete;
    ProbeRecord &operator=(const ProbeRecord &) = delete;

    std::vector<std::string> lines() const
    {
        std::ifstream File(m_strFile);
        std::vector<std::string> aLines;
        for (std::string strLine; std::getline(File, strLine);)
            aLines.push_back(strLine);
        return aLines;
    }
    const std::string &file() const { return m_strFile; }

private:
    std::string m_strFile;
};

inline QUILHGCMSVCPARM hgcmTestU32(uint32_t u32)
{
    QUILHGCMSVCPARM Parm{};
    Parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    Parm.u.uint32 = u32;
    return Parm;
}

inline QUILHGCMSVCPARM hgcmTestPtr(void *pv, uint32_t cb)
{
    QUILHGCMSVCPARM Parm{};
    Parm.type = QUIL_HGCM_SVC_PARM_PTR;
    Parm.u.pointer.size = cb;
    Parm.u.pointer.addr = pv;
    return Parm;
}

/** Host-guest communication running for the test, shut down after it unless the test did. */
class HgcmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(VINF_SUCCESS, HGCMHostInit());
        m_fRunning = true;
    }
    void TearDown() override
    {
        if (m_fRunning)
        {
            EXPECT_EQ(VINF_SUCCESS, HGCMHostShutdown());
        }
    }

    /** Shuts down now (the test's own check), so that TearDown does not. */
    int shutdown()
    {
        m_fRunning = false;
        return HGCMHostShutdown();
    }

    /** Connects a guest client and waits for the port's verdict; the id, 0 on failure. */
    uint32_t connect(const char *pszService, int32_t *prc = nullptr)
    {
        uint32_t u32ClientId = 0;
        PDMHGCMCOMMAND *pCmd = hgcmTestCmd(++m_uNextCmd);
        int rc = HGCMGuestConnect(m_Port.port(), pCmd, pszService, &u32ClientId);
        EXPECT_EQ(VINF_HGCM_ASYNC_EXECUTE, rc);
        int32_t rcDone = m_Port.statusOf(pCmd);
        if (prc)
            *prc = rcDone;
        return RT_SUCCESS(rcDone) ? u32ClientId : 0;
    }

    int32_t disconnect(uint32_t u32ClientId)
    {
        PDMHGCMCOMMAND *pCmd = hgcmTestCmd(++m_uNextCmd);
        int rc = HGCMGuestDisconnect(m_Port.port(), pCmd, u32ClientId);
        return rc == VINF_HGCM_ASYNC_EXECUTE ? m_Port.statusOf(pCmd) : rc;
    }

    /** A guest call that the test waits for; the status the port received. */
    int32_t call(uint32_t u32ClientId, uint32_t u32Function, std::vector<QUILHGCMSVCPARM> aParms = {})
    {
        PDMHGCMCOMMAND *pCmd = startCall(u32ClientId, u32Function, aParms);
        return pCmd ? m_Port.statusOf(pCmd) : m_rcLastStart;
    }

    /** A guest call that the test does not wait for; its command, null when it was refused. */
    PDMHGCMCOMMAND *startCall(uint32_t u32ClientId, uint32_t u32Function, std::vector<QUILHGCMSVCPARM> &aParms)
    {
        PDMHGCMCOMMAND *pCmd = hgcmTestCmd(++m_uNextCmd);
        m_rcLastStart = HGCMGuestCall(m_Port.port(), pCmd, u32ClientId, u32Function,
                                      static_cast<uint32_t>(aParms.size()), aParms.data());
        return m_rcLastStart == VINF_HGCM_ASYNC_EXECUTE ? pCmd : nullptr;
    }

    RecordingPort m_Port;
    uintptr_t m_uNextCmd = 0;
    int m_rcLastStart = VINF_SUCCESS;
    bool m_fRunning = false;
};
