// Performance metrics through the server program: the host's metrics right after the start,
// a running fake front end's process and guest metrics, their end with every kind of session
// end, and the monitor totals' provider among two machines. Tests poll until samples arrive.
#include "front-end-fixture.h"

#include <glue/safearray.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

namespace perfprocesstest {

using namespace std::chrono_literals;

/** A description as a client sees it. */
struct Described
{
    std::string strName, strDescription;
    // Both are 0 for a plain series that has not been set up; the ":avg", ":min" and ":max"
    // entries report a count of 1 even then.
    ULONG cSecPeriod, cCount;
};

/** The values of one metric in a query. */
struct Series
{
    ULONG uSequence = 0;
    // Copied out of the flat array that the query returns, so the values outlive that call. The
    // tests read front() as the oldest sample and back() as the newest.
    std::vector<LONG> values;
};

// Wraps the collector's array-based calls so that the tests can work with plain strings and
// vectors. Helpers that return a value check with EXPECT, because gtest's ASSERT macros only
// compile in functions returning void; after a failed call they carry on with whatever came back.
class PerformanceProcessTest : public FrontEndProcessTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp() only returns from that function. The macro ends this
        // one as well, so m_pRoot is not used after a failed start.
        ASSERT_NO_FATAL_FAILURE(FrontEndProcessTest::SetUp());
        ASSERT_EQ(S_OK, m_pRoot->get_PerformanceCollector(m_pCollector.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->get_Host(m_pHost.asOutParam()));
    }
    void TearDown() override
    {
        // Both interfaces were obtained through m_pRoot, so they are released before the base
        // class takes down what it set up.
        m_pCollector.setNull();
        m_pHost.setNull();
        FrontEndProcessTest::TearDown();
    }

    // Builds the two input arrays that each collector call here takes: any number of name
    // patterns, but always exactly one object.
    static void fillArrays(const std::vector<std::string> &names, IUnknown *pObject, com::SafeArray<BSTR> &rNames,
                           com::SafeIfaceArray<IUnknown> &rObjects)
    {
        rNames.reset(names.size());
        // detachTo() hands each string to the array, which frees it; the temporary Bstr must not
        // keep ownership.
        for (size_t i = 0; i < names.size(); ++i)
            com::Bstr(names[i].c_str()).detachTo(&rNames[i]);
        rObjects.reset(1);
        // The array releases its elements when it is destroyed, and storing a raw pointer takes no
        // reference. Without this AddRef the caller's object would lose one reference per call.
        pObject->AddRef();
        rObjects[0] = pObject;
    }
    static std::vector<Described> describe(com::SafeIfaceArray<IPerformanceMetric> &rMetrics)
    {
        std::vector<Described> described;
        for (size_t i = 0; i < rMetrics.size(); ++i)
        {
            com::Bstr bstrName, bstrDescription;
            // Zeroed so that a failing getter leaves a defined period and count.
            Described one{};
            EXPECT_EQ(S_OK, rMetrics[i]->get_MetricName(bstrName.asOutParam()));
            EXPECT_EQ(S_OK, rMetrics[i]->get_Description(bstrDescription.asOutParam()));
            EXPECT_EQ(S_OK, rMetrics[i]->get_Period(&one.cSecPeriod));
            EXPECT_EQ(S_OK, rMetrics[i]->get_Count(&one.cCount));
            one.strName = com::Utf8Str(bstrName).c_str();
            one.strDescription = com::Utf8Str(bstrDescription).c_str();
            described.push_back(one);
        }
        return described;
    }
    // Keeps the collector's order, which the tests rely on when they compute the expected name
    // from the index.
    std::vector<Described> getMetrics(IUnknown *pObject)
    {
        com::SafeArray<BSTR> names;
        com::SafeIfaceArray<IUnknown> objects;
        fillArrays({ "*" }, pObject, names, objects);
        com::SafeIfaceArray<IPerformanceMetric> metrics;
        EXPECT_EQ(S_OK, m_pCollector->GetMetrics(names.array(), objects.array(), metrics.outParam()));
        return describe(metrics);
    }
    // Returns the names the collector reports as affected. These are base names such as
    // "CPU/Load", not the single series below them, and the list is empty when nothing matched.
    std::vector<std::string> setup(const std::vector<std::string> &patterns, IUnknown *pObject, ULONG cSecPeriod,
                                   ULONG cCount)
    {
        com::SafeArray<BSTR> names;
        com::SafeIfaceArray<IUnknown> objects;
        fillArrays(patterns, pObject, names, objects);
        com::SafeIfaceArray<IPerformanceMetric> metrics;
        EXPECT_EQ(S_OK, m_pCollector->SetupMetrics(names.array(), objects.array(), cSecPeriod, cCount, metrics.outParam()));
        std::vector<std::string> affected;
        for (const Described &rOne : describe(metrics))
            affected.push_back(rOne.strName);
        return affected;
    }
    /** The named metrics of the object (all of it when the list is empty), by name. */
    std::map<std::string, Series> query(const std::string &strPattern, IUnknown *pObject)
    {
        com::SafeArray<BSTR> names;
        com::SafeIfaceArray<IUnknown> objects;
        fillArrays({ strPattern }, pObject, names, objects);
        com::SafeArray<BSTR> returnNames, units;
        com::SafeIfaceArray<IUnknown> returnObjects;
        com::SafeArray<ULONG> scales, sequences, indices, lengths;
        com::SafeArray<LONG> data;
        // The reply is one flat data array plus parallel arrays with one entry per returned
        // metric. With index 3 and length 2, a metric owns data[3] and data[4].
        EXPECT_EQ(S_OK, m_pCollector->QueryMetricsData(names.array(), objects.array(), returnNames.outParam(),
                                                       returnObjects.outParam(), units.outParam(), scales.outParam(),
                                                       sequences.outParam(), indices.outParam(), lengths.outParam(),
                                                       data.outParam()));
        std::map<std::string, Series> result;
        for (size_t i = 0; i < returnNames.size(); ++i)
        {
            // Names are unique enough as keys because a query covers a single object.
            Series &rSeries = result[com::Utf8Str(returnNames[i]).c_str()];
            rSeries.uSequence = sequences[i];
            rSeries.values.assign(data.raw() + indices[i], data.raw() + indices[i] + lengths[i]);
        }
        return result;
    }
    /** Polls until the named series has at least cValues values; its values then. */
    std::vector<LONG> waitForValues(const std::string &strName, IUnknown *pObject, size_t cValues)
    {
        // The result of waitFor() is not passed on: after a timeout the caller gets the last,
        // possibly too short list and has to check its size before using front() or back().
        std::vector<LONG> values;
        waitFor([&] {
            // The map's operator[] creates an empty series for a name that was not returned, so a
            // metric that does not exist yet counts as having no values and polling goes on.
            values = query(strName, pObject)[strName].values;
            return values.size() >= cValues;
        });
        return values;
    }
    ComPtr<FakeSession> runMachine(const std::string &strExtra)
    {
        ComPtr<FakeSession> pSession;
        ComPtr<IProgress> pProgress = launch("run", pSession, strExtra);
        EXPECT_TRUE(pProgress);
        if (pProgress)
        {
            // The limit is in milliseconds, so a start may take up to 30 seconds.
            EXPECT_EQ(S_OK, pProgress->WaitForCompletion(30000));
        }
        EXPECT_EQ(MachineState_Running, machineState()) << log();
        return pSession;
    }
    // Asks whatever machine m_pMachine refers to at that moment. A pid needed after m_pMachine
    // changes has to be fetched beforehand.
    pid_t sessionPid()
    {
        ULONG uPid = 0;
        EXPECT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
        return static_cast<pid_t>(uPid);
    }
    IUnknown *machine() { return m_pMachine; }

    ComPtr<IPerformanceCollector> m_pCollector;
    ComPtr<IHost> m_pHost;
};

/** A "Key:  value kB" line of a /proc file. */
unsigned long procKb(const std::string &strFile, const std::string &strKey)
{
    // rfind() with position 0 tests for a prefix. stoul() then skips the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120. A missing file or key gives 0.
    std::ifstream in(strFile);
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine.rfind(strKey, 0) == 0)
            return std::stoul(strLine.substr(strKey.size()));
    return 0;
}

TEST_F(PerformanceProcessTest, HostMetricsRightAfterStart)
{
    static const char *const s_apszSeries[][2] = {
        { "CPU/Load/User", "Percentage of processor time spent in user mode." },
        { "CPU/Load/Kernel", "Percentage of processor time spent in kernel mode." },
        { "CPU/Load/Idle", "Percentage of processor time spent idling." },
        { "CPU/MHz", "Average of current frequency of all processors." },
        { "RAM/Usage/Total", "Total physical memory installed." },
        { "RAM/Usage/Used", "Physical memory currently occupied." },
        { "RAM/Usage/Free", "Physical memory currently available to applications." },
        { "RAM/VMM/Used", "Total physical memory used by the hypervisor." },
        { "RAM/VMM/Free", "Total physical memory free inside the hypervisor." },
        { "RAM/VMM/Ballooned", "Total physical memory ballooned by the hypervisor." },
        { "RAM/VMM/Shared", "Total physical memory shared between VMs." },
    };
    std::vector<Described> const described = getMetrics(m_pHost);
    // Eleven series with four entries each. The check is fatal because a longer list would make i
    // / 4 run past the table below.
    ASSERT_EQ(described.size(), 44u);
    for (size_t i = 0; i < described.size(); ++i)
    {
        static const char *const s_apszSuffixes[] = { "", ":avg", ":min", ":max" };
        // Each series is followed by its three aggregates: entry 5 is series 1 with suffix 1,
        // "CPU/Load/Kernel:avg".
        const char *const *pSeries = s_apszSeries[i / 4];
        EXPECT_EQ(described[i].strName, std::string(pSeries[0]) + s_apszSuffixes[i % 4]);
        EXPECT_EQ(described[i].strDescription, i % 4 ? "" : pSeries[1]);
        EXPECT_EQ(described[i].cSecPeriod, 0u);
        EXPECT_EQ(described[i].cCount, i % 4 ? 1u : 0u);
    }

    EXPECT_EQ(setup({ "*" }, m_pHost, 1, 1),
              (std::vector<std::string>{ "CPU/Load", "CPU/MHz", "RAM/Usage", "RAM/VMM" }));
    std::vector<LONG> const total = waitForValues("RAM/Usage/Total", m_pHost, 1);
    // Only one value is retained, so the length stays 1 however many ticks have passed.
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(static_cast<unsigned long>(total[0]), procKb("/proc/meminfo", "MemTotal:"));
}

TEST_F(PerformanceProcessTest, RunningMachineProcessAndGuestMetrics)
{
    ComPtr<FakeSession> pSession =
        runMachine("\nQUIL_FAKE_BUSY=1\nQUIL_FAKE_GUEST_STATS=37,5,58,1048576,524288,0,0,65536,2097152,4000,3000,0,0");
    std::vector<Described> const described = getMetrics(machine());
    static const char *const s_apszSeries[] = {
        "CPU/Load/User",         "CPU/Load/Kernel",       "RAM/Usage/Used",          "Guest/CPU/Load/User",
        "Guest/CPU/Load/Kernel", "Guest/CPU/Load/Idle",   "Guest/RAM/Usage/Total",   "Guest/RAM/Usage/Free",
        "Guest/RAM/Usage/Balloon", "Guest/RAM/Usage/Shared", "Guest/RAM/Usage/Cache", "Guest/Pagefile/Usage/Total",
    };
    // Twelve series with four entries each, again guarding the table index.
    ASSERT_EQ(described.size(), 48u);
    for (size_t i = 0; i < described.size(); ++i)
    {
        static const char *const s_apszSuffixes[] = { "", ":avg", ":min", ":max" };
        EXPECT_EQ(described[i].strName, std::string(s_apszSeries[i / 4]) + s_apszSuffixes[i % 4]);
    }
    EXPECT_EQ(described[0].strDescription, "Percentage of processor time spent in user mode by the VM process.");
    // Entry 44 is 11 * 4, the plain entry of the last series; the three after it are its
    // aggregates.
    EXPECT_EQ(described[47 - 3].strDescription, "Total amount of space in the page file.");

    // Twelve series, but four base names: the page file series adds no fifth one. Keeping 30
    // values leaves the earliest samples in place for the front() checks below.
    EXPECT_EQ(setup({ "*" }, machine(), 1, 30),
              (std::vector<std::string>{ "CPU/Load", "RAM/Usage", "Guest/CPU/Load", "Guest/RAM/Usage" }));
    // The busy thread shows; the first sample is measured from the process's start.
    EXPECT_TRUE(waitFor([&] {
        std::vector<LONG> const values = query("CPU/Load/User", machine())["CPU/Load/User"].values;
        return !values.empty() && values.back() > 0;
    }));
    std::vector<LONG> const resident = waitForValues("RAM/Usage/Used", machine(), 1);
    ASSERT_FALSE(resident.empty());
    unsigned long const cKbNow = procKb("/proc/" + std::to_string(sessionPid()) + "/status", "VmRSS:");
    // The sample and the /proc reading are taken at different moments, hence the 20 percent
    // margin: 50000 kB allows 10000 either way.
    EXPECT_NEAR(static_cast<double>(resident.back()), static_cast<double>(cKbNow), cKbNow * 0.2);

    // The guest source is switched on in the first due tick and sampled from the second on.
    std::map<std::string, Series> metrics;
    ASSERT_TRUE(waitFor([&] {
        // One query fills the whole map, so the comparisons below look at a single snapshot.
        metrics = query("*", machine());
        return !metrics["Guest/CPU/Load/User"].values.empty();
    }));
    // The fake's first number is 37, and 37 * 1000 is 37000; its third, 58, becomes 58000 in the
    // same way, while memory sizes pass unscaled.
    EXPECT_EQ(metrics["Guest/CPU/Load/User"].values.front(), 37000); // whole percents, stored in thousandths
    EXPECT_EQ(metrics["Guest/CPU/Load/Idle"].values.front(), 58000);
    EXPECT_EQ(metrics["Guest/RAM/Usage/Total"].values.front(), 1048576);
    // The process series is sampled from the first tick, so it leads the guest series by at least
    // one value.
    EXPECT_GE(metrics["CPU/Load/User"].values.size(), metrics["Guest/CPU/Load/User"].values.size() + 1);
    EXPECT_NE(log().find("call StatisticsUpdateInterval(1)"), std::string::npos) << log();

    // Guest metrics off while the process's are still sampled: the guest's reports stop.
    setup({ "Guest/CPU/Load,Guest/RAM/Usage" }, machine(), 0, 0);
    EXPECT_TRUE(waitFor([&] { return log().find("call StatisticsUpdateInterval(0)") != std::string::npos; }))
        << log();
    kill(sessionPid(), SIGKILL);
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(PerformanceProcessTest, EverySessionEndTakesTheMetrics)
{
    // A normal end (the front end powers down on SIGTERM) and a dead VM process.
    for (int iSignal : { SIGTERM, SIGKILL })
    {
        // The same machine is started again in the second round, which is why each round waits for
        // the unlocked state.
        ComPtr<FakeSession> pSession = runMachine("");
        ASSERT_EQ(getMetrics(machine()).size(), 48u);
        // Sampling is active when the process ends, so the removal is tested on metrics in use.
        setup({ "*" }, machine(), 1, 2);
        kill(sessionPid(), iSignal);
        EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; })) << log();
        // Checked without polling: the metrics must be gone from the list once the session is
        // unlocked. Only setup() may still match them until the next tick, so that check polls.
        EXPECT_TRUE(getMetrics(machine()).empty()) << "signal " << iSignal;
        EXPECT_TRUE(waitFor([&] { return setup({ "*" }, machine(), 1, 2).empty(); })); // deleted by a tick
    }
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(S_OK, m_pMachine->Unregister(CleanupMode_DetachAllReturnNone, media.outParam()));
    EXPECT_TRUE(getMetrics(machine()).empty());
}

TEST_F(PerformanceProcessTest, FirstMachineProvidesTheMonitorTotals)
{
    ComPtr<IMachine> pFirst = m_pMachine;
    ComPtr<FakeSession> pFirstSession = runMachine("\nQUIL_FAKE_GUEST_STATS=0,0,0,0,0,0,0,0,0,1111,1,2,3");
    // Taken before Beta is registered, since sessionPid() answers for Beta's session afterwards.
    pid_t const firstPid = sessionPid();
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Beta"));
    ComPtr<FakeSession> pSecondSession = runMachine("\nQUIL_FAKE_GUEST_STATS=0,0,0,0,0,0,0,0,0,2222,1,2,3");

    // Set up on the host, although the numbers come from the guests: the tenth number of each
    // fake, 1111 or 2222, shows which machine provides them.
    setup({ "RAM/VMM" }, m_pHost, 1, 3);
    EXPECT_TRUE(waitFor([&] {
        std::vector<LONG> const values = query("RAM/VMM/Used", m_pHost)["RAM/VMM/Used"].values;
        return !values.empty() && values.back() == 1111;
    }));
    kill(firstPid, SIGKILL);
    EXPECT_TRUE(waitFor([&] {
        // Up to three values are kept, so after the change a series may read 1111, 1111, 2222.
        // Only the newest one tells who provides now.
        std::vector<LONG> const values = query("RAM/VMM/Used", m_pHost)["RAM/VMM/Used"].values;
        return !values.empty() && values.back() == 2222;
    }));
    kill(sessionPid(), SIGKILL);
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
}

} // namespace perfprocesstest
