// The time synchronisation sub-service against a guest machine whose host gives the time and
// the session id, on the fake clock: the decision between nothing, a slew and a set, the slew's
// limits, the first-pass and restore rules, slow queries, and the settings' ranges.
#include "quilservice-process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quilsvctest;

namespace {

constexpr int64_t kHostMs = INT64_C(1700000000000);
constexpr int64_t kMs = 1000000;

std::vector<std::string> AllButTimeSync()
{
    return {"--disable-control", "--disable-vminfo", "--disable-memballoon", "--disable-vmstats", "--disable-pagesharing"};
}

class QuilServiceTimeSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilsvc-ts-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_dir = szDir;
        m_clock = m_dir + "/clock";
        ASSERT_TRUE(m_machine.Up());
        Host({"host-time", std::to_string(kHostMs)});
        Host({"session-id", "7"});
    }
    void TearDown() override
    {
        RemoveServiceLock(m_machine);
        unlink(m_clock.c_str());
        rmdir(m_dir.c_str());
    }
    /** A host verb the machine must carry out: a machine left with the real host time or
     *  another session would turn every case into a set. */
    void Host(const std::vector<std::string> &verb)
    {
        guestprog::RunResult const r = m_machine.Host(verb);
        ASSERT_EQ(r.iExit, 0) << verb.front() << ": " << r.out << r.err;
    }
    /** A fake clock whose first pass measures the drift and latency given (the clock moves by
     *  the latency at each reading). */
    void Clock(int64_t i64DriftMs, int64_t i64LatencyMs, uint32_t uAdjustment = 156250)
    {
        std::ofstream file(m_clock, std::ios::trunc);
        file << "now " << kHostMs * kMs - i64DriftMs * kMs - i64LatencyMs * kMs << "\nstep " << i64LatencyMs * kMs
             << "\nadjustment " << uAdjustment << "\nincrement 156250\ndisabled 1\n";
    }
    std::unique_ptr<Background> Start(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "-fvvv");
        std::vector<std::string> const more = AllButTimeSync();
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Background>(QUIL_SERVICE_PROGRAM, args,
                                            std::vector<std::string>{m_machine.Env(), "QUIL_GUEST_FAKE_CLOCK=" + m_clock});
    }
        /** The clock's records: "set <ns>" and "adjust <units> <disabled>". */
    std::vector<std::string> Records() const
    {
        std::vector<std::string> records;
        std::ifstream file(m_clock);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("set ", 0) == 0 || line.rfind("adjust ", 0) == 0)
                records.push_back(line);
        return records;
    }
    /** The records other than cancelled adjustments. */
    std::vector<std::string> Changes() const
    {
        std::vector<std::string> changes;
        for (const std::string &r : Records())
            if (r.rfind("adjust 0 1", 0) != 0)
                changes.push_back(r);
        return changes;
    }

    GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
    std::string m_dir;
    std::string m_clock;
};

constexpr const char *kszPass = "QuilServiceTimeSyncWorker: Host:";

TEST_F(QuilServiceTimeSync, TheFirstPassDecides)
{
    struct Case
    {
        int64_t i64DriftMs;
        int64_t i64LatencyMs;
        const char *pszChange;   // "" nothing, "adjust", "set"
    } const aCases[] = {
        {50, 2, ""},
        {150, 20, ""},
        {150, 10, "adjust 171875 0"},
        {-150, 10, ""},
        {-250, 10, "adjust 140625 0"},
        {30 * 60 * 1000, 2, "set"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.i64DriftMs << " ms at " << c.i64LatencyMs << " ms");
        Clock(c.i64DriftMs, c.i64LatencyMs);
        // An interval of an hour: one pass only.
        auto service = Start({"--timesync-interval", "3600000"});
        ASSERT_TRUE(WaitForOutput(*service, kszPass)) << service->Out() << service->Err();
        int const iExit = service->Stop(SIGTERM);
        SCOPED_TRACE("the service said:\n" + service->Out() + service->Err());
        EXPECT_EQ(iExit, 0);
        std::vector<std::string> const changes = Changes();
        if (!*c.pszChange)
            EXPECT_EQ(changes, std::vector<std::string>{});
        else if (std::string(c.pszChange) == "set")
        {
            ASSERT_EQ(changes.size(), 1u);
            // The clock set to the host's time (the fake moved on by one step when it was read).
            EXPECT_EQ(changes[0], "set " + std::to_string(kHostMs * kMs + c.i64LatencyMs * kMs));
            EXPECT_NE(service->Out().find("QuilService: time set to 2023-11-14T22:13:20"), std::string::npos)
                << service->Out();
        }
        else
            EXPECT_EQ(changes, std::vector<std::string>{c.pszChange});
        // The worker's end gives the system its own rate back.
        ASSERT_FALSE(Records().empty());
        EXPECT_EQ(Records().back(), "adjust 0 1");
        EXPECT_EQ(service->Err(), "");
    }
}

TEST_F(QuilServiceTimeSync, SlewsRaiseTheRateByATenthAndNeverAboveHalfTheInitialRateMore)
{
    Clock(10 * 1000, 1);
    auto service = Start({"--timesync-interval", "50"});
    ASSERT_TRUE(WaitForOutput(*service, "NewTA=234375", 2)) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    std::vector<std::string> const changes = Changes();
    ASSERT_GE(changes.size(), 6u);
    std::vector<std::string> const first(changes.begin(), changes.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::string>{"adjust 171875 0", "adjust 189062 0", "adjust 207968 0", "adjust 228764 0",
                                               "adjust 234375 0", "adjust 234375 0"}));
    EXPECT_NE(service->Out().find("QuilServiceTimeSyncAdjust: OrgTA=156250, CurTA=228764, NewTA=234375, DiffNew=78125, "
                                  "DiffMax=78125\n"),
              std::string::npos);
}

TEST_F(QuilServiceTimeSync, SetAtStartActsOnTheFirstPassOnly)
{
    Clock(150, 10);
    auto service = Start({"--timesync-set-start", "--timesync-interval", "50"});
    ASSERT_TRUE(WaitForOutput(*service, kszPass, 3)) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    std::vector<std::string> const changes = Changes();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].rfind("set ", 0), 0u);
    EXPECT_EQ(CountOf(guestprog::ReadWhole(m_clock), "set "), 1u);
}

TEST_F(QuilServiceTimeSync, ANewSessionSetsAtOnceUnlessSetOnRestoreIsOff)
{
    for (bool fPropertyOff : {false, true})
    {
        SCOPED_TRACE(fPropertyOff);
        const char *pszProp = "/Quillstone/GuestAdd/QuilService/--timesync-set-on-restore";
        if (fPropertyOff)
            Host({"prop-set", pszProp, "0"});
        Host({"session-id", "7"});
        Clock(10 * 1000, 10);
        auto service = Start({"--timesync-interval", "50"});
        ASSERT_TRUE(WaitForOutput(*service, kszPass)) << service->Out();
        Host({"session-id", "8"});
        size_t const cPasses = CountOf(service->Out(), kszPass);
        ASSERT_TRUE(WaitForOutput(*service, kszPass, cPasses + 2)) << service->Out();
        EXPECT_EQ(service->Stop(SIGTERM), 0);
        std::vector<std::string> const changes = Changes();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0], "adjust 171875 0");
        size_t const cSets = CountOf(guestprog::ReadWhole(m_clock), "set ");
        if (fPropertyOff)
        {
            EXPECT_EQ(cSets, 0u);
            EXPECT_NE(service->Err().find("QuilService: error: The guest property value " + std::string(pszProp)
                                          + " = 0 is out of range [1..1].\n"),
                      std::string::npos)
                << service->Err();
        }
        else
        {
            EXPECT_EQ(cSets, 1u);
            EXPECT_NE(service->Out().find("The VM session ID changed, forcing resync."), std::string::npos);
        }
        Host({"prop-delete", pszProp});
    }
}

TEST_F(QuilServiceTimeSync, SlowQueriesChangeNothing)
{
    Clock(30 * 60 * 1000, 300);
    auto service = Start({"--timesync-interval", "3600000"});
    ASSERT_TRUE(WaitForOutput(*service, "latency too high (300 000 000 ns) sleeping 1s", 3)) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    EXPECT_EQ(CountOf(service->Out(), "latency too high"), 3u);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(QuilServiceTimeSync, AnImplausibleHostTimeLeavesTheClockAlone)
{
    struct Case
    {
        const char *pszHostMs;
        const char *pszLog;
    } const aCases[] = {
        {"0", "Host time 1970-01-01T00:00:00.000000000Z is not plausible"},
        {"1000000000000", "Host time 2001-09-09T01:46:40.000000000Z is not plausible"},
        {"9223372036855", "QuglR3GetHostTime failed; rc2=VERR_OUT_OF_RANGE"},   // the nanoseconds overflow
        {"18446744073709551615", "QuglR3GetHostTime failed; rc2=VERR_OUT_OF_RANGE"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszHostMs);
        Clock(30 * 60 * 1000, 2);
        Host({"host-time", c.pszHostMs});
        auto service = Start({"--timesync-interval", "3600000"});
        bool fLogged = false;
        for (int i = 0; i < 1500 && !fLogged; i++)
        {
            fLogged = (service->Out() + service->Err()).find(c.pszLog) != std::string::npos;
            if (!fLogged)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fLogged) << service->Out() << service->Err();
        EXPECT_EQ(service->Stop(SIGTERM), 0);
        EXPECT_EQ(Changes(), std::vector<std::string>{});
    }
}

TEST_F(QuilServiceTimeSync, OptionRanges)
{
    for (const char *pszArgs : {"--timesync-set-on-restore 0", "--timesync-interval 49", "--timesync-latency-factor 0",
                                "--timesync-set-threshold 604800001"})
    {
        SCOPED_TRACE(pszArgs);
        std::istringstream in(pszArgs);
        std::vector<std::string> args{"-f"};
        for (std::string arg; in >> arg;)
            args.push_back(arg);
        RunResult const r = guestprog::RunProgram(QUIL_SERVICE_PROGRAM, args, {m_machine.Env()});
        EXPECT_EQ(r.iExit, 2);
        EXPECT_NE(r.err.find("is out of range"), std::string::npos) << r.err;
    }
}

} // namespace
