// The saved state of host-guest communication, written into and read from a saved-state file
// of its own: the layout item by item, a restore into a fresh start, damaged or foreign
// states, and calls completed while the state is saved.
#include "hgcm-test-util.h"

#include "release-log-capture.h"

#include <vmm/ssm.h>

#include <rt/file.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class HgcmState : public HgcmTest
{
protected:
    void SetUp() override
    {
        HgcmTest::SetUp();
        char szTmp[RTPATH_MAX];
        RTPathTemp(szTmp, sizeof(szTmp));
        m_strFile = std::string(szTmp) + "/quil-hgcm-state-" + std::to_string(getpid()) + ".sav";
        RTFileDelete(m_strFile.c_str());
    }
    void TearDown() override
    {
        RTFileDelete(m_strFile.c_str());
        HgcmTest::TearDown();
    }

    /** A fresh start, as a new VM process would make it. */
    void restart()
    {
        ASSERT_EQ(VINF_SUCCESS, shutdown());
        ASSERT_EQ(VINF_SUCCESS, HGCMHostInit());
        m_fRunning = true;
    }

    /** Writes the unit "HGCM" with what write() puts into it; the status of write(). */
    int writeUnit(const std::function<int(PSSMHANDLE)> &write)
    {
        PSSMHANDLE pSSM = nullptr;
        int rc = SSMR3CreateFile(m_strFile.c_str(), 0, &pSSM);
        if (RT_FAILURE(rc))
            return rc;
        rc = SSMR3BeginUnit(pSSM, "HGCM", 0, 2, SSM_PASS_FINAL);
        int const rcWrite = RT_SUCCESS(rc) ? write(pSSM) : rc;
        if (RT_SUCCESS(rc))
            rc = SSMR3EndUnit(pSSM);
        if (RT_SUCCESS(rc))
            rc = SSMR3FinishFile(pSSM);
        else
            SSMR3AbortFile(pSSM);
        EXPECT_EQ(VINF_SUCCESS, rc);
        return rcWrite;
    }

    int save()
    {
        return writeUnit([](PSSMHANDLE pSSM) { return hgcmHostLoadSaveState(pSSM, HGCM_SAVE_STATE); });
    }

    /** Opens the unit and hands it to read(); the status of read(). */
    int readUnit(const std::function<int(PSSMHANDLE)> &read)
    {
        PSSMHANDLE pSSM = nullptr;
        int rc = SSMR3Open(m_strFile.c_str(), 0, &pSSM);
        if (RT_SUCCESS(rc))
            rc = SSMR3Seek(pSSM, "HGCM", 0, nullptr);
        if (RT_SUCCESS(rc))
            rc = read(pSSM);
        if (pSSM)
            SSMR3Close(pSSM);
        return rc;
    }

    int load()
    {
        return readUnit([](PSSMHANDLE pSSM) { return hgcmHostLoadSaveState(pSSM, HGCM_LOAD_STATE); });
    }

    /** The guest-visible value the probe keeps for a client. */
    uint32_t valueOf(uint32_t u32ClientId)
    {
        std::vector<QUILHGCMSVCPARM> aParms = {hgcmTestU32(0)};
        PDMHGCMCOMMAND *pCmd = startCall(u32ClientId, QUIL_PROBE_FN_GET_VALUE, aParms);
        EXPECT_EQ(VINF_SUCCESS, pCmd ? m_Port.statusOf(pCmd) : m_rcLastStart);
        return aParms[0].u.uint32;
    }

    /** A probe with clients 1 and 3 (2 went) holding 0x1111 and 0x3333, and a second service. */
    void makeProbeWithClientsOneAndThree()
    {
        ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
        ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedFolders", "QuilSharedFolders"));
        ASSERT_EQ(1u, connect("QuilProbe"));
        ASSERT_EQ(2u, connect("QuilProbe"));
        ASSERT_EQ(3u, connect("QuilProbe"));
        ASSERT_EQ(VINF_SUCCESS, disconnect(2));
        ASSERT_EQ(VINF_SUCCESS, call(1, QUIL_PROBE_FN_SET_VALUE, {hgcmTestU32(0x1111)}));
        ASSERT_EQ(VINF_SUCCESS, call(3, QUIL_PROBE_FN_SET_VALUE, {hgcmTestU32(0x3333)}));
    }

    std::string m_strFile;
};

/** The items of the unit as text, in order (the services are the probe and others without client data). */
std::vector<std::string> hgcmTestReadLayout(PSSMHANDLE pSSM, int *prc)
{
    std::vector<std::string> aItems;
    auto u32 = [&]() {
        uint32_t u = 0;
        *prc = SSMR3GetU32(pSSM, &u);
        aItems.push_back(std::to_string(u));
        return u;
    };
    u32();
    uint32_t const cServices = u32();
    for (uint32_t i = 0; i < cServices && RT_SUCCESS(*prc); i++)
    {
        u32();
        char szName[1025];
        *prc = SSMR3GetStrZ(pSSM, szName, sizeof(szName));
        aItems.push_back(szName);
        bool const fProbe = !std::strcmp(szName, "QuilProbe");
        uint32_t const cClients = u32();
        for (uint32_t j = 0; j < cClients && RT_SUCCESS(*prc); j++)
        {
            u32();    // the id
            if (fProbe)
                u32();    // what the probe wrote: the client's value
        }
    }
    if (RT_SUCCESS(*prc))
        *prc = SSMR3CheckUnitFullyRead(pSSM);
    return aItems;
}

TEST_F(HgcmState, SavedStateHoldsCounterServicesNewestFirstAndEachClientsData)
{
    makeProbeWithClientsOneAndThree();
    ASSERT_EQ(VINF_SUCCESS, save());
    std::vector<std::string> aItems;
    EXPECT_EQ(VINF_SUCCESS, readUnit([&](PSSMHANDLE pSSM) {
                  int rc = VINF_SUCCESS;
                  aItems = hgcmTestReadLayout(pSSM, &rc);
                  return rc;
              }));
    EXPECT_EQ((std::vector<std::string>{"3", "2",                                    // counter, services
                                        "18", "QuilSharedFolders", "0",             // newest first
                                        "10", "QuilProbe", "2",                      //
                                        "1", std::to_string(0x1111), "3", std::to_string(0x3333)}),
              aItems);
}

TEST_F(HgcmState, RestoreRecreatesTheSavedClientsAndNewIdsComeAfterTheCounter)
{
    ProbeRecord Record;
    makeProbeWithClientsOneAndThree();
    ASSERT_EQ(VINF_SUCCESS, save());
    restart();
    ReleaseLogCapture Log;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedFolders", "QuilSharedFolders"));
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    size_t const cBefore = Record.lines().size();

    EXPECT_EQ(VINF_SUCCESS, load());
    std::vector<std::string> aRecord = Record.lines();
    aRecord.erase(aRecord.begin(), aRecord.begin() + static_cast<ptrdiff_t>(cBefore));
    EXPECT_EQ((std::vector<std::string>{"connect 1", "restore 1", "connect 3", "restore 3"}), aRecord);
    EXPECT_EQ(0x1111u, valueOf(1));
    EXPECT_EQ(0x3333u, valueOf(3));
    EXPECT_EQ(4u, connect("QuilProbe"));
    std::vector<std::string> const aLog = Log.lines();
    EXPECT_NE(aLog.end(), std::find(aLog.begin(), aLog.end(), "HGCM: restoring [QuilProbe]\n"));
}

TEST_F(HgcmState, AMachineWhoseGuestHoldsAClipboardClientSavesAndRestores)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedClipboard", "QuilSharedClipboard"));
    uint32_t const idClient = connect("QuilSharedClipboard");
    ASSERT_NE(0u, idClient);
    ASSERT_EQ(VINF_SUCCESS, save());
    restart();
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedClipboard", "QuilSharedClipboard"));
    EXPECT_EQ(VINF_SUCCESS, load());
    /* The restored client is connected: its calls reach the service (mode off: refused). */
    EXPECT_EQ(VERR_NOT_SUPPORTED, call(idClient, 2, {hgcmTestU32(1)}));
}

TEST_F(HgcmState, AServiceWithoutStateEntriesSavesAndRestoresItsClients)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbeNoState", "NoState"));
    ASSERT_EQ(1u, connect("NoState"));
    ASSERT_EQ(2u, connect("NoState"));
    ASSERT_EQ(VINF_SUCCESS, save());
    restart();
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbeNoState", "NoState"));
    size_t const cBefore = Record.lines().size();

    EXPECT_EQ(VINF_SUCCESS, load());
    std::vector<std::string> aRecord = Record.lines();
    aRecord.erase(aRecord.begin(), aRecord.begin() + static_cast<ptrdiff_t>(cBefore));
    EXPECT_EQ((std::vector<std::string>{"connect 1 nodata", "connect 2 nodata"}), aRecord);
    EXPECT_EQ(3u, connect("NoState"));
}

TEST_F(HgcmState, DamagedOrForeignStatesFailTheRestore)
{
    ProbeRecord Record;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    ASSERT_EQ(1u, connect("QuilProbe"));
    auto probeWithClient = [](uint32_t u32Counter, uint32_t u32ClientId) {
        return [=](PSSMHANDLE pSSM) {
            SSMR3PutU32(pSSM, u32Counter);
            SSMR3PutU32(pSSM, 1);
            SSMR3PutU32(pSSM, 10);
            SSMR3PutStrZ(pSSM, "QuilProbe");
            SSMR3PutU32(pSSM, 1);
            SSMR3PutU32(pSSM, u32ClientId);
            return SSMR3PutU32(pSSM, 0);
        };
    };
    struct
    {
        const char *pszCase;
        std::function<int(PSSMHANDLE)> write;
        int rcExpected;
    } const aCases[] = {
        {"name of 1025 bytes",
         [](PSSMHANDLE pSSM) {
             SSMR3PutU32(pSSM, 9);
             SSMR3PutU32(pSSM, 1);
             return SSMR3PutU32(pSSM, 1025);
         },
         VERR_SSM_UNEXPECTED_DATA},
        {"service not loaded",
         [](PSSMHANDLE pSSM) {
             SSMR3PutU32(pSSM, 9);
             SSMR3PutU32(pSSM, 1);
             SSMR3PutU32(pSSM, 8);
             SSMR3PutStrZ(pSSM, "Missing");
             return SSMR3PutU32(pSSM, 0);
         },
         VERR_SSM_UNEXPECTED_DATA},
        {"client id 0", probeWithClient(9, 0), VERR_SSM_UNEXPECTED_DATA},
        {"counter beyond the client ids", probeWithClient(0x80000000u, 5), VERR_SSM_UNEXPECTED_DATA},
        {"client id in use", probeWithClient(9, 1), VERR_ALREADY_EXISTS},
    };
    ReleaseLogCapture Log;
    for (auto const &c : aCases)
    {
        ASSERT_EQ(VINF_SUCCESS, writeUnit(c.write)) << c.pszCase;
        EXPECT_EQ(c.rcExpected, load()) << c.pszCase;
    }
    // Nothing was created for the saved client 1: the probe saw one connect only.
    std::vector<std::string> const aRecord = Record.lines();
    EXPECT_EQ(1, std::count(aRecord.begin(), aRecord.end(), "connect 1"));
    std::vector<std::string> const aLog = Log.lines();
    EXPECT_NE(aLog.end(), std::find(aLog.begin(), aLog.end(), "HGCM: restoring [Missing]\n"));
    EXPECT_NE(aLog.end(), std::find_if(aLog.begin(), aLog.end(), [](std::string const &s) {
                  return s.find("HGCMService::LoadState") != std::string::npos;
              }));
}

TEST_F(HgcmState, ACallCompletedInsideTheSaveIsReportedAsSavedWithTheState)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    uint32_t const idClient = connect("QuilProbe");
    std::vector<QUILHGCMSVCPARM> aHeld;
    PDMHGCMCOMMAND *pHeld = startCall(idClient, QUIL_PROBE_FN_HOLD, aHeld);
    ASSERT_NE(nullptr, pHeld);
    ASSERT_EQ(VINF_SUCCESS, save());
    EXPECT_EQ(VINF_HGCM_SAVE_STATE, m_Port.statusOf(pHeld));
    // Afterwards completions carry their own status again.
    EXPECT_EQ(-77, call(idClient, QUIL_PROBE_FN_ECHO, {hgcmTestU32(static_cast<uint32_t>(-77))}));
}

TEST_F(HgcmState, SixtyFiveClientsKeepTheirOrderWhenOneInTheMiddleGoes)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilProbe", "QuilProbe"));
    for (uint32_t i = 1; i <= 65; i++)
        ASSERT_EQ(i, connect("QuilProbe"));
    ASSERT_EQ(VINF_SUCCESS, disconnect(30));
    ASSERT_EQ(VINF_SUCCESS, save());
    std::vector<uint32_t> aIds;
    EXPECT_EQ(VINF_SUCCESS, readUnit([&](PSSMHANDLE pSSM) {
                  uint32_t u32Counter = 0, cServices = 0, cbName = 0, cClients = 0;
                  char szName[16];
                  SSMR3GetU32(pSSM, &u32Counter);
                  SSMR3GetU32(pSSM, &cServices);
                  SSMR3GetU32(pSSM, &cbName);
                  SSMR3GetStrZ(pSSM, szName, sizeof(szName));
                  int rc = SSMR3GetU32(pSSM, &cClients);
                  for (uint32_t i = 0; i < cClients && RT_SUCCESS(rc); i++)
                  {
                      uint32_t u32Id = 0, u32Value = 0;
                      rc = SSMR3GetU32(pSSM, &u32Id);
                      if (RT_SUCCESS(rc))
                          rc = SSMR3GetU32(pSSM, &u32Value);
                      aIds.push_back(u32Id);
                  }
                  return rc;
              }));
    std::vector<uint32_t> aExpected;
    for (uint32_t i = 1; i <= 65; i++)
        if (i != 30)
            aExpected.push_back(i);
    EXPECT_EQ(aExpected, aIds);
}

} // namespace
