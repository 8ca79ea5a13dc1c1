// The performance collector in process: name patterns and selectors, rings and aggregates, the
// metrics' sampling rules on a scripted platform collector, the guest statistics registry, and
// the collector's API driven tick by tick with an injected clock.
#include "registered-machine-fixture.h"

#include <server/host/host.h>
#include <server/pm/performance-collector.h>
#include <server/root/quillstone.h>
#include <server/pm/aggregate.h>
#include <server/pm/collector-hal.h>
#include <server/pm/guest-stats-registry.h>
#include <server/pm/guest-stats-source.h>
#include <server/pm/host-metrics.h>
#include <server/pm/machine-metrics.h>
#include <server/pm/metric-selector.h>
#include <server/pm/object-identity.h>
#include <server/pm/published-metric.h>
#include <server/pm/sample-ring.h>
#include <server/pm/sampling-plan.h>

#include <glue/bstr.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <string>
#include <vector>

namespace perfmetricstest {

// ---- Name patterns and selectors ----

TEST(MetricPatternTest, PatternTable)
{
    struct Row
    {
        const char *pszPattern;
        const char *pszName;
        bool fMatch;
    };
    static const Row s_aRows[] = {
        { "*", "CPU/Load/User:avg", true },
        { "*:", "CPU/Load/User", true },
        { "*:", "CPU/Load/User:avg", false },
        { "CPU/Load/User", "CPU/Load/User:avg", false },
        { "CPU/Load/User:", "CPU/Load/User", true },
        { "CPU/Load/User:*", "CPU/Load/User:avg", true },
        { "CPU/Load/User:*", "CPU/Load/User", false },
        { "CPU/*", "CPU/MHz", true },
        { "CPU/Load/*", "CPU/Load", false },
        { "*/User", "Guest/CPU/Load/User", true },
        { "RAM/*:", "RAM/Usage/Used:max", false },
        { "*:max", "RAM/Usage/Used:max", true },
        { "CPU/?oad", "CPU/Load", true },
        { "?", "", false },
        { "*?", "", true },
        { "a:b:", "a:b", false },
        { "", "", true },
    };
    for (const Row &rRow : s_aRows)
        EXPECT_EQ(pm::matchMetricPattern(rRow.pszPattern, rRow.pszName), rRow.fMatch)
            << "'" << rRow.pszPattern << "' against '" << rRow.pszName << "'";
}

/** An object with an identity and nothing more. */
class IdentityObject : public IUnknown
{
public:
    // Answers for the identity interface alone, which is enough because selectors tell objects
    // apart by pointer.
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    // Plain counting is enough, as one thread uses these objects, and reaching zero deletes
    // nothing.
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override { return --m_cRefs; } // lives on the test's stack

private:
    ULONG m_cRefs = 1;
};

TEST(MetricPatternTest, SelectorConstruction)
{
    IdentityObject object1, object2, other;
    // Copies the selector's pairs into plain pointers and strings, so that whole lists can be
    // compared by value and in order.
    auto const pairsOf = [](const pm::MetricSelector &rSelector) {
        std::vector<std::pair<IUnknown *, std::string>> pairs;
        for (const auto &[pObject, strPattern] : rSelector.pairs())
            pairs.emplace_back(pObject, strPattern);
        return pairs;
    };
    using Pairs = std::vector<std::pair<IUnknown *, std::string>>;

    // One name may hold several patterns separated by commas. Without objects each is stored with
    // a null object, which stands for any object.
    pm::MetricSelector listed;
    listed.addObjectNames({ "RAM/Usage/Used,RAM/Usage/Free" }, {});
    EXPECT_EQ(pairsOf(listed), (Pairs{ { nullptr, "RAM/Usage/Used" }, { nullptr, "RAM/Usage/Free" } }));

    // Two names and two objects are matched by position, not combined: object1 gets no RAM
    // pattern.
    pm::MetricSelector paired;
    paired.addObjectNames({ "CPU/Load", "RAM/Usage" }, { &object1, &object2 });
    EXPECT_EQ(pairsOf(paired), (Pairs{ { &object1, "CPU/Load" }, { &object2, "RAM/Usage" } }));

    // A single name applies to each of the objects.
    pm::MetricSelector shared;
    shared.addObjectNames({ "CPU/Load" }, { &object1, &object2 });
    EXPECT_EQ(pairsOf(shared), (Pairs{ { &object1, "CPU/Load" }, { &object2, "CPU/Load" } }));

    // With neither names nor objects the selector takes everything, stored as the pattern "*" for
    // any object.
    pm::MetricSelector everything;
    everything.addObjectNames({}, {});
    EXPECT_EQ(pairsOf(everything), (Pairs{ { nullptr, "*" } }));
    EXPECT_TRUE(everything.matches(&other, "Guest/RAM/Usage/Cache:min"));

    // Objects without names get the pattern "*", but only for themselves.
    pm::MetricSelector oneObject;
    oneObject.addObjectNames({}, { &object1 });
    EXPECT_TRUE(oneObject.matches(&object1, "CPU/MHz"));
    EXPECT_FALSE(oneObject.matches(&object2, "CPU/MHz"));

    // Objects beyond two or more names select nothing of their own; an empty piece is an empty pattern.
    pm::MetricSelector beyond;
    beyond.addObjectNames({ "CPU/Load", "RAM/Usage" }, { &object1, &object2, &other });
    EXPECT_FALSE(beyond.matches(&other, "CPU/Load"));
    pm::MetricSelector emptyPiece;
    emptyPiece.addPatternList("CPU/MHz,", nullptr);
    EXPECT_EQ(pairsOf(emptyPiece), (Pairs{ { nullptr, "CPU/MHz" }, { nullptr, "" } }));
}

// ---- Rings, aggregates and published reads ----

/** A base metric over one series, pushed by hand. */
class HandMetric : public pm::BaseMetric
{
public:
    explicit HandMetric(pm::SampleSeries *pSeries, IUnknown *pObject = nullptr)
        : BaseMetric(nullptr, "Hand", pObject), m_pSeries(pSeries)
    {
    }
    // Passes its one series on to setupSeries, which sizes the ring for cLength samples.
    void setup(uint32_t cSecPeriod, uint32_t cLength) override { setupSeries(cSecPeriod, cLength, { m_pSeries.get() }); }
    // Asks for no platform data, and sample below does nothing, so the ring holds just what a test
    // pushes.
    void requestSources(pm::SamplingPlan &, uint64_t) override {}
    void sample() override {}
    const char *unit() const noexcept override { return ""; }
    int32_t minimumValue() const noexcept override { return 0; }
    int32_t maximumValue() const noexcept override { return 0; }
    uint32_t scale() const noexcept override { return 1; }

private:
    // Keeps hold of the series that the test made with new; the test itself never deletes it.
    pm::SeriesPtr m_pSeries;
};

// Walks one series through overflow, resizing and a length of zero, then checks the aggregates on
// plain arrays.
TEST(MetricRingTest, RingsAggregatesAndReads)
{
    auto *pSeries = new pm::SampleSeries("Hand/Series", "By hand.");
    HandMetric metric(pSeries);
    // Room for three samples; the five pushes below overwrite the two oldest.
    metric.setup(1, 3);
    for (uint32_t u = 1; u <= 5; ++u)
        pSeries->push(u);
    EXPECT_EQ(pSeries->filled(), 3u);
    // Counts the overwritten samples too, unlike filled().
    EXPECT_EQ(pSeries->pushCount(), 5u);
    uint32_t au[3] = {};
    pSeries->copyOut(au);
    EXPECT_EQ(std::vector<uint32_t>(au, au + 3), (std::vector<uint32_t>{ 3, 4, 5 }));

    std::vector<uint32_t> values;
    // Starts at a value no read should give, so a read that leaves it untouched is noticed.
    uint32_t uSequence = 99;
    pm::PublishedMetric const plain(&metric, pSeries, nullptr);
    plain.read(values, uSequence);
    EXPECT_EQ(values, (std::vector<uint32_t>{ 3, 4, 5 }));
    // The sequence number is that of the oldest sample kept: 5 pushed minus 3 held is 2.
    EXPECT_EQ(uSequence, 2u);
    pm::PublishedMetric const maximum(&metric, pSeries, std::make_unique<pm::AggregateMax>());
    EXPECT_EQ(maximum.name(), "Hand/Series:max");
    // An aggregate turns the ring into one value but keeps the sequence number of the samples it
    // was made from.
    maximum.read(values, uSequence);
    EXPECT_EQ(values, (std::vector<uint32_t>{ 5 }));
    EXPECT_EQ(uSequence, 2u);

    // Resizing empties the ring; an aggregate over no samples reads nothing.
    metric.setup(1, 4);
    maximum.read(values, uSequence);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(uSequence, 0u);

    // Without storage nothing is counted.
    metric.setup(1, 0);
    // Dropped: with a length of zero there is no place for the value.
    pSeries->push(7);
    EXPECT_EQ(pSeries->pushCount(), 0u);

    uint32_t const auSmall[] = { 1, 2, 2 };
    // The sum 5 divided by 3 is 1.67, and the fraction is cut off.
    EXPECT_EQ(pm::AggregateAvg().reduce(auSmall, 3), 1u); // truncated
    uint32_t const auSigned[] = { 5, 0x80000000u, 7 };
    // Samples are compared as unsigned numbers. Read as signed, 0x80000000 would be the smallest
    // of the three and not the largest.
    EXPECT_EQ(pm::AggregateMax().reduce(auSigned, 3), 0x80000000u);
    EXPECT_EQ(pm::AggregateMin().reduce(auSigned, 3), 5u);
    // A 32-bit sum would wrap to 0xFFFFFFFE and give an average of 0x7FFFFFFF.
    uint32_t const auBig[] = { 0xFFFFFFFFu, 0xFFFFFFFFu };
    EXPECT_EQ(pm::AggregateAvg().reduce(auBig, 2), 0xFFFFFFFFu); // the sum does not wrap
}

// ---- Metrics on a scripted platform ----

/** Answers from scripts, one entry per call; an empty script fails the read. */
class ScriptedHal : public pm::CollectorHAL
{
public:
    // One scripted answer. The third value is the idle time for the host and the host's total time
    // for a process. With a failing rc the times are not handed out.
    struct Times
    {
        int rc;
        uint64_t uUser, uKernel, uThird;
    };
    std::deque<Times> hostTimes;
    std::deque<Times> processTimes; // user, kernel, host total
    // The used amount grows by one with each read, so samples can be told apart: 1024, 1025, 1026
    // and so on.
    uint32_t cKbTotal = 4096, cKbUsed = 1024, cKbAvailable = 3072;
    // Lets a test see whether a tick asked the platform for anything.
    int cPrepares = 0;

    int prepare(const pm::SamplingPlan &, uint64_t) override
    {
        ++cPrepares;
        return VINF_SUCCESS;
    }
    // The times are running totals since some start, not shares; the metrics work out the
    // differences.
    int rawHostCpuTimes(uint64_t &uUser, uint64_t &uKernel, uint64_t &uIdle) override
    {
        return take(hostTimes, uUser, uKernel, uIdle);
    }
    // The process id is ignored, so all processes would share one script.
    int rawProcessCpuTimes(RTPROCESS, uint64_t &uUser, uint64_t &uKernel, uint64_t &uTotal) override
    {
        return take(processTimes, uUser, uKernel, uTotal);
    }
    int hostMemoryUsage(uint32_t &rTotal, uint32_t &rUsed, uint32_t &rAvailable) override
    {
        rTotal = cKbTotal;
        rUsed = cKbUsed++;
        rAvailable = cKbAvailable;
        return VINF_SUCCESS;
    }
    int hostCpuMhz(uint32_t &uMhz) override
    {
        uMhz = 2400;
        return VINF_SUCCESS;
    }

private:
    // Consumes one entry per call, failed ones included. On failure the outputs keep their old
    // values, so a metric that used them anyway would show up in the expected samples.
    static int take(std::deque<Times> &rScript, uint64_t &u1, uint64_t &u2, uint64_t &u3)
    {
        if (rScript.empty())
            return VERR_NOT_FOUND;
        // Copied before pop_front, which destroys the entry.
        Times const times = rScript.front();
        rScript.pop_front();
        if (RT_SUCCESS(times.rc))
        {
            u1 = times.uUser;
            u2 = times.uKernel;
            u3 = times.uThird;
        }
        return times.rc;
    }
};

// Reads a series without an aggregate, oldest sample first, and drops the sequence number.
std::vector<uint32_t> readPlain(pm::BaseMetric &rMetric, pm::SampleSeries *pSeries)
{
    std::vector<uint32_t> values;
    uint32_t uSequence = 0;
    pm::PublishedMetric(&rMetric, pSeries, nullptr).read(values, uSequence);
    return values;
}

// Feeds running totals to a host metric and a process metric and checks the shares they make of
// the differences, above all when time stands still or a read fails.
TEST(MetricSamplingTest, RawLoadsAndFailedReads)
{
    ScriptedHal hal;
    auto *pUser = new pm::SampleSeries("CPU/Load/User", "");
    auto *pKernel = new pm::SampleSeries("CPU/Load/Kernel", "");
    auto *pIdle = new pm::SampleSeries("CPU/Load/Idle", "");
    pm::HostCpuLoadRaw host(&hal, nullptr, pUser, pKernel, pIdle);
    host.setup(1, 10);
    // The first entry sums to 400, so 100 is 25 %, stored as 25000 in thousandths of a percent.
    // The third adds 50 user and 50 idle to the second, which gives 50 %, 0 and 50 %.
    hal.hostTimes = { { VINF_SUCCESS, 100, 100, 200 }, { VINF_SUCCESS, 100, 100, 200 }, { VINF_SUCCESS, 150, 100, 250 } };
    host.sample(); // measured from 0: 25 %, 25 %, 50 %
    // No time has passed, so there is nothing to divide by; the sample is stored as zeros and not
    // left out.
    host.sample(); // unmoving times
    host.sample();
    EXPECT_EQ(readPlain(host, pUser), (std::vector<uint32_t>{ 25000, 0, 50000 }));
    EXPECT_EQ(readPlain(host, pKernel), (std::vector<uint32_t>{ 25000, 0, 0 }));
    EXPECT_EQ(readPlain(host, pIdle), (std::vector<uint32_t>{ 50000, 0, 50000 }));

    auto *pVmUser = new pm::SampleSeries("CPU/Load/User", "");
    auto *pVmKernel = new pm::SampleSeries("CPU/Load/Kernel", "");
    pm::MachineCpuLoadRaw vm(&hal, nullptr, 42, pVmUser, pVmKernel);
    vm.setup(1, 10);
    // The first read gives 10 of 1000, or 1 %. The failed one must not move the starting point:
    // the third is measured from the first, with 20 and 40 of 200 making 10 % and 20 %.
    hal.processTimes = { { VINF_SUCCESS, 10, 10, 1000 },
                         { VERR_PROCESS_NOT_FOUND, 0, 0, 0 },
                         { VINF_SUCCESS, 30, 50, 1200 },
                         { VINF_SUCCESS, 30, 50, 1200 } };
    vm.sample();
    vm.sample(); // no sample
    vm.sample(); // covers both intervals: 20 and 40 ticks of 200
    vm.sample(); // total unchanged
    // Three samples from four calls: a failed read leaves no gap filled with zero, whereas an
    // unchanged total does store zero.
    EXPECT_EQ(readPlain(vm, pVmUser), (std::vector<uint32_t>{ 1000, 10000, 0 }));
    EXPECT_EQ(readPlain(vm, pVmKernel), (std::vector<uint32_t>{ 1000, 20000, 0 }));

    // Both metrics write their needs into one plan. The machine's need goes under its process and
    // must not appear among the host flags, and the host's need adds no process entry.
    pm::SamplingPlan plan;
    vm.requestSources(plan, 1);
    host.requestSources(plan, 1);
    EXPECT_EQ(plan.hostFlags(), pm::SamplingPlan::kfHostCpuLoad);
    ASSERT_EQ(plan.processes().size(), 1u);
    EXPECT_EQ(plan.processes()[0].fFlags, pm::SamplingPlan::kfProcessCpuLoad);
}

// ---- The guest statistics registry ----

TEST(GuestStatsRegistryTest, ProviderChoiceAndMonitorTotals)
{
    // The sources are told apart by their process ids 101 to 103. None has a machine, so no
    // statistics ever arrive.
    pm::GuestStatsRegistry registry;
    auto *pFirst = new pm::GuestStatsSource(nullptr, 101);
    auto *pSecond = new pm::GuestStatsSource(nullptr, 102);
    auto *pThird = new pm::GuestStatsSource(nullptr, 103);
    registry.add(pFirst);
    registry.add(pSecond);
    registry.add(pThird);
    // The first source added provides the monitor totals until it is retired.
    EXPECT_EQ(registry.vmmStatsSource(), pFirst);

    // The third's own guest metrics are due: it is switched on (without a machine the enabling
    // fails, yet it counts as enabled); the provider is not wanted and stays off.
    pm::SamplingPlan plan;
    // Sets the flag by hand for process 103, as one of its due metrics would in requestSources.
    plan.processFlags(103) |= pm::SamplingPlan::kfProcessGuestStats;
    registry.prepare(registry.sources(), plan, 1);
    EXPECT_TRUE(pThird->isEnabled());
    EXPECT_FALSE(pFirst->isEnabled());
    // Enabled says that statistics were asked for; valid would need values to have come in.
    EXPECT_FALSE(pThird->isValid());

    // A retired provider is replaced by the first enabled source, else by the first live one.
    registry.retire(pFirst);
    // The second source was added earlier, yet the third wins because it is enabled.
    EXPECT_EQ(registry.vmmStatsSource(), pThird);
    registry.retire(pThird);
    EXPECT_EQ(registry.vmmStatsSource(), pSecond);
    // Retiring only takes a source out of the choice; the purge removes it from the list. The test
    // does not use pFirst or pThird after this point.
    registry.purgeRetired();
    EXPECT_EQ(registry.sources(), std::vector<pm::GuestStatsSource *>{ pSecond });

    // The monitor totals: the provider's last values while they are not valid, zeros without one.
    auto *pUsed = new pm::SampleSeries("RAM/VMM/Used", "");
    auto *pFree = new pm::SampleSeries("RAM/VMM/Free", "");
    auto *pBallooned = new pm::SampleSeries("RAM/VMM/Ballooned", "");
    auto *pShared = new pm::SampleSeries("RAM/VMM/Shared", "");
    pm::HostRamVmm vmm(&registry, nullptr, pUsed, pFree, pBallooned, pShared);
    vmm.setup(1, 4);
    // The provider has never had valid values, so its last ones are still zeros.
    vmm.sample();
    registry.retire(pSecond);
    EXPECT_EQ(registry.vmmStatsSource(), nullptr);
    vmm.sample();
    // Two entries: a sample is stored both with an idle provider and without any, so the ring
    // keeps pace with the ticks.
    EXPECT_EQ(readPlain(vmm, pUsed), (std::vector<uint32_t>{ 0, 0 }));
    EXPECT_EQ(readPlain(vmm, pShared), (std::vector<uint32_t>{ 0, 0 }));
}

// ---- The collector, tick by tick ----

class CollectorTest : public ::testing::Test
{
protected:
    // Builds a collector that moves only when a test calls tick, with a scripted platform, a clock
    // read from m_msNow and a host that has published its metrics.
    void SetUp() override
    {
        auto pHal = std::make_unique<ScriptedHal>();
        // Taken before the collector becomes the owner. The pointer is good only until uninit.
        m_pHal = pHal.get();
        // Running totals over ten ticks: user time is 10·i² and all times together are 1000·i.
        // Tick i thus adds 10·(2i−1) of 1000, so the user shares are 1 %, 3 %, 5 % and so on, each
        // different from the others. An eleventh read would fail.
        for (uint64_t i = 1; i <= 10; ++i)
            m_pHal->hostTimes.push_back({ VINF_SUCCESS, i * i * 10, 0, 1000 * i - i * i * 10 });
        ASSERT_TRUE(SUCCEEDED(m_pCollector.createObject()));
        PerformanceCollector::SamplerSetup setup;
        setup.pCollector = std::move(pHal);
        setup.clock = [this] { return m_msNow; };
        // Without the timer no tick comes between two steps of a test.
        setup.fTimer = false;
        ASSERT_EQ(m_pCollector->init(std::move(setup)), S_OK);
        ASSERT_TRUE(SUCCEEDED(m_pHost.createObject()));
        m_pHost->publishHostMetrics(m_pCollector);
    }
    void TearDown() override
    {
        // Comes before the host is released, because the collector's metrics hold references to
        // it. One test has already called uninit itself, so a second call has to do no harm.
        m_pCollector->uninit();
        m_pHost.setNull();
    }

    /** One second later, one tick. */
    void tick()
    {
        // The clock moves before the tick, so a metric with a period of one second is due each
        // time.
        m_msNow += 1000;
        m_pCollector->onSamplerTick(++m_iTick);
    }
    // The cast by way of IHost settles which IUnknown of the object is meant.
    IUnknown *host() { return static_cast<IHost *>(m_pHost); }

    // What a setup call reported; names and counts at the same index belong to the same metric.
    struct Affected
    {
        HRESULT hrc;
        std::vector<std::string> names;
        std::vector<ULONG> counts;
    };
    // Sets up metrics of the test's host alone and reports what the call changed. It does not
    // check the result code, which is returned as hrc.
    Affected setup(const std::vector<const char *> &names, ULONG cSecPeriod, ULONG cCount)
    {
        com::SafeArray<BSTR> nameArray(names.size());
        // detachTo hands the string over to the array, so the temporary no longer frees it.
        for (size_t i = 0; i < names.size(); ++i)
            com::Bstr(names[i]).detachTo(&nameArray[i]);
        com::SafeIfaceArray<IUnknown> objects(1);
        // The array releases its elements when it goes, so it needs a reference of its own.
        host()->AddRef();
        objects[0] = host();
        com::SafeIfaceArray<IPerformanceMetric> affected;
        Affected result;
        result.hrc = m_pCollector->SetupMetrics(nameArray.array(), objects.array(), cSecPeriod, cCount, affected.outParam());
        for (size_t i = 0; i < affected.size(); ++i)
        {
            com::Bstr bstrName;
            affected[i]->get_MetricName(bstrName.asOutParam());
            result.names.emplace_back(com::Utf8Str(bstrName).c_str());
            ULONG cCountNow = 0;
            // Asked after the call, so this is the new length and not the old one.
            affected[i]->get_Count(&cCountNow);
            result.counts.push_back(cCountNow);
        }
        return result;
    }

    // The vectors run in parallel, one entry per metric. The values of all metrics share data:
    // those of metric i start at indices[i] and number lengths[i].
    struct Query
    {
        std::vector<std::string> names;
        std::vector<ULONG> sequences, indices, lengths, scales;
        std::vector<LONG> data;
    };
    // Passes no objects, so the patterns apply to any object. All names returned must still belong
    // to the host, which the loop checks.
    Query query(const char *pszNames)
    {
        com::SafeArray<BSTR> nameArray(1);
        com::Bstr(pszNames).detachTo(&nameArray[0]);
        com::SafeArray<BSTR> names, units;
        com::SafeIfaceArray<IUnknown> objects;
        com::SafeArray<ULONG> scales, sequences, indices, lengths;
        com::SafeArray<LONG> data;
        EXPECT_EQ(m_pCollector->QueryMetricsData(nameArray.array(), nullptr, names.outParam(), objects.outParam(),
                                                 units.outParam(), scales.outParam(), sequences.outParam(),
                                                 indices.outParam(), lengths.outParam(), data.outParam()),
                  S_OK);
        Query result;
        for (size_t i = 0; i < names.size(); ++i)
        {
            result.names.emplace_back(com::Utf8Str(names[i]).c_str());
            result.sequences.push_back(sequences[i]);
            result.indices.push_back(indices[i]);
            result.lengths.push_back(lengths[i]);
            result.scales.push_back(scales[i]);
            // Compares identities, since one object can be reached through different interface
            // pointers.
            EXPECT_EQ(objects[i], static_cast<IUnknown *>(pm::objectIdentity(host())));
        }
        // Copies the whole array, unused slots included, so tests can check its size as well.
        result.data.assign(data.raw(), data.raw() + data.size());
        return result;
    }

    ComObjPtr<PerformanceCollector> m_pCollector;
    ComObjPtr<Host> m_pHost;
    // Owned by the collector; must not be used after uninit.
    ScriptedHal *m_pHal = nullptr;
    uint64_t m_msNow = 100000;
    uint64_t m_iTick = 0;
};

TEST_F(CollectorTest, SetupFiveSamplesAndQuery)
{
    // Setup goes by the base name "CPU/Load", while the queries below use the names of its series.
    Affected const affected = setup({ "CPU/Load" }, 1, 3);
    EXPECT_EQ(affected.names, std::vector<std::string>{ "CPU/Load" });
    EXPECT_EQ(affected.counts, std::vector<ULONG>{ 3 });
    for (int i = 0; i < 5; ++i)
        tick();
    // User shares of the ticks: 1 %, 3 %, 5 %, 7 %, 9 % (the first one measured from 0).
    Query const user = query("CPU/Load/User");
    ASSERT_EQ(user.names, std::vector<std::string>{ "CPU/Load/User" });
    EXPECT_EQ(user.lengths, std::vector<ULONG>{ 3 });
    // Five samples taken and three kept, so the oldest one left has number 2.
    EXPECT_EQ(user.sequences, std::vector<ULONG>{ 2 });
    // Values have to be divided by the scale: 5000 stands for 5 %.
    EXPECT_EQ(user.scales, std::vector<ULONG>{ 1000 });
    EXPECT_EQ(user.data, (std::vector<LONG>{ 5000, 7000, 9000 }));
    Query const maximum = query("CPU/Load/User:max");
    EXPECT_EQ(maximum.lengths, std::vector<ULONG>{ 1 });
    EXPECT_EQ(maximum.sequences, std::vector<ULONG>{ 2 });
    EXPECT_EQ(maximum.data, std::vector<LONG>{ 9000 });
}

TEST_F(CollectorTest, PackingLeavesUnfilledSlotsAtTheEnd)
{
    // Before any setup: one entry per published metric, all empty; each aggregate keeps its one slot.
    Query const before = query("*");
    // 44 names are 11 series, each read plainly and through avg, min and max.
    EXPECT_EQ(before.names.size(), 44u);
    EXPECT_EQ(before.lengths, std::vector<ULONG>(44, 0));
    // A plain read reserves as many slots as its ring has, here none, and each of the 33
    // aggregates reserves one.
    EXPECT_EQ(before.data, std::vector<LONG>(33, 0));

    // Room for ten samples of which four get filled, so that packing has something to close up.
    setup({ "RAM/Usage" }, 1, 10);
    for (int i = 0; i < 4; ++i)
        tick();
    Query const packed = query("RAM/Usage/Used,RAM/Usage/Used:avg");
    EXPECT_EQ(packed.names, (std::vector<std::string>{ "RAM/Usage/Used", "RAM/Usage/Used:avg" }));
    EXPECT_EQ(packed.lengths, (std::vector<ULONG>{ 4, 1 }));
    // The average starts at 4, right behind the filled samples, and not at 10, the ring's
    // capacity.
    EXPECT_EQ(packed.indices, (std::vector<ULONG>{ 0, 4 }));
    // 10 slots and 1 make 11. The average of 1024 to 1027 is 1025.5, cut to 1025, and the six
    // unused slots follow as zeros.
    EXPECT_EQ(packed.data, (std::vector<LONG>{ 1024, 1025, 1026, 1027, 1025, 0, 0, 0, 0, 0, 0 }));
}

TEST_F(CollectorTest, SetupSelectsBaseNamesAndCountZeroDisables)
{
    // "CPU/Load/User" names a series, not a base metric, so setup matches nothing.
    EXPECT_TRUE(setup({ "CPU/Load/User" }, 1, 3).names.empty());
    EXPECT_EQ(setup({ "*" }, 1, 1).names,
              (std::vector<std::string>{ "CPU/Load", "CPU/MHz", "RAM/Usage", "RAM/VMM" }));
    tick();
    EXPECT_EQ(query("CPU/MHz").data, std::vector<LONG>{ 2400 });
    // The monitor totals without any VM.
    EXPECT_EQ(query("RAM/VMM/Used").data, std::vector<LONG>{ 0 });

    // Turned off by a length of zero, which also empties the ring filled by the tick above.
    Affected const disabled = setup({ "CPU/MHz" }, 1, 0);
    EXPECT_EQ(disabled.counts, std::vector<ULONG>{ 0 });
    // Taken after the last tick, so later differences count only the ticks that follow.
    int const cPrepares = m_pHal->cPrepares;
    // A period of zero turns metrics off as well. With CPU/MHz disabled before, no metric is left
    // to be due.
    setup({ "CPU/Load,RAM/Usage,RAM/VMM" }, 0, 5);
    tick();
    EXPECT_EQ(m_pHal->cPrepares, cPrepares); // nothing due: the platform is not asked
    EXPECT_EQ(query("CPU/MHz").lengths, std::vector<ULONG>{ 0 });

    // Enabled without storage: due on every tick, yet never holding a sample.
    com::SafeArray<BSTR> names(1);
    com::Bstr("CPU/MHz").detachTo(&names[0]);
    com::SafeIfaceArray<IPerformanceMetric> affected;
    // Enabling keeps the length of zero from the earlier setup, so the metric has no ring.
    EXPECT_EQ(m_pCollector->EnableMetrics(names.array(), nullptr, affected.outParam()), S_OK);
    EXPECT_EQ(affected.size(), 1u);
    tick();
    // The platform is asked again, which shows that the metric was due.
    EXPECT_EQ(m_pHal->cPrepares, cPrepares + 1);
    EXPECT_EQ(query("CPU/MHz").lengths, std::vector<ULONG>{ 0 });
}

// Withdrawing takes effect in two steps: published metrics vanish at once, while base metrics stay
// until a tick lets them go.
TEST_F(CollectorTest, RetiredBaseMetricsLastUntilTheNextTick)
{
    setup({ "CPU/Load" }, 1, 2);
    m_pHost->withdrawHostMetrics(m_pCollector);
    // Clients see nothing of a withdrawn host, even before the next tick.
    EXPECT_TRUE(query("*").names.empty());
    // Still matched by setup until the next tick.
    EXPECT_EQ(setup({ "*" }, 1, 2).names.size(), 4u);
    // The tick drops the withdrawn base metrics, so the same setup then finds none.
    tick();
    EXPECT_TRUE(setup({ "*" }, 1, 2).names.empty());

    // Also a tick that samples nothing lets go of withdrawn metrics: they hold their owner.
    ComObjPtr<Host> pOther;
    ASSERT_TRUE(SUCCEEDED(pOther.createObject()));
    pOther->publishHostMetrics(m_pCollector);
    pOther->withdrawHostMetrics(m_pCollector);
    // AddRef is the way to read the count: it returns the new value, and Release takes the extra
    // one back. Both readings are made alike, so the extra reference cancels out.
    ULONG const cRefs = pOther->AddRef();
    pOther->Release();
    int const cPrepares = m_pHal->cPrepares;
    tick();
    EXPECT_EQ(m_pHal->cPrepares, cPrepares); // nothing was due
    ULONG const cRefsAfter = pOther->AddRef();
    pOther->Release();
    EXPECT_EQ(cRefsAfter, cRefs - 4); // the four base metrics' references
}

// A tick may come in after shutdown and has to return without touching what uninit has released.
TEST_F(CollectorTest, TickAfterUninitDoesNothing)
{
    setup({ "*" }, 1, 2);
    m_pCollector->uninit();
    tick(); // the platform collector is gone: touching it would crash
    com::SafeArray<BSTR> names;
    // Calls from clients fail after uninit instead of giving an empty list.
    EXPECT_TRUE(FAILED(m_pCollector->get_MetricNames(names.outParam())));
}

/** A metric that takes any length without storage, as one whose allocation failed. */
class StoragelessMetric : public HandMetric
{
public:
    StoragelessMetric(pm::SampleSeries *pSeries, IUnknown *pObject) : HandMetric(pSeries, pObject) {}
    // Hands no series to setupSeries, so the length is recorded but no memory is asked for. This
    // lets a test claim a huge capacity cheaply.
    void setup(uint32_t cSecPeriod, uint32_t cLength) override { setupSeries(cSecPeriod, cLength, {}); }
};

TEST_F(CollectorTest, CapacitiesBeyondOneArrayAreRefused)
{
    auto *pSeries = new pm::SampleSeries("Huge/Series", "");
    // The collector becomes the owner and returns the pointer that the published metrics need.
    pm::BaseMetric *pBase = m_pCollector->addBaseMetric(std::make_unique<StoragelessMetric>(pSeries, host()));
    ASSERT_TRUE(pBase);
    // Three reads of one series, each claiming the full capacity: 3 times 0xFFFFFFFF no longer
    // fits in 32 bits, and a wrapped sum would look like a size that can be allocated.
    for (int i = 0; i < 3; ++i)
        m_pCollector->addPublishedMetric(std::make_unique<pm::PublishedMetric>(pBase, pSeries, nullptr));
    EXPECT_EQ(setup({ "Hand" }, 1, 0xFFFFFFFFu).counts, std::vector<ULONG>{ 0xFFFFFFFFu });
    com::SafeArray<BSTR> names(1);
    com::Bstr("Huge/Series").detachTo(&names[0]);
    com::SafeArray<LONG> data;
    // Asks for the data alone; the null outputs are no error by themselves. The refusal must leave
    // the array unset.
    EXPECT_EQ(m_pCollector->QueryMetricsData(names.array(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, data.outParam()),
              E_OUTOFMEMORY);
    EXPECT_TRUE(data.isNull());
}

// The list also holds names beyond the 44 that this host has published, guest metrics among them.
// Each series comes first, followed by its aggregates, so 80 entries are 20 groups of four.
TEST_F(CollectorTest, MetricNamesInOrder)
{
    com::SafeArray<BSTR> names;
    ASSERT_EQ(m_pCollector->get_MetricNames(names.outParam()), S_OK);
    ASSERT_EQ(names.size(), 80u);
    EXPECT_STREQ(com::Utf8Str(names[0]).c_str(), "CPU/Load/User");
    EXPECT_STREQ(com::Utf8Str(names[1]).c_str(), "CPU/Load/User:avg");
    EXPECT_STREQ(com::Utf8Str(names[3]).c_str(), "CPU/Load/User:max");
    EXPECT_STREQ(com::Utf8Str(names[4]).c_str(), "CPU/Load/Kernel");
    EXPECT_STREQ(com::Utf8Str(names[79]).c_str(), "Guest/Pagefile/Usage/Total:max");
    EXPECT_EQ(m_pCollector->get_MetricNames(nullptr), E_POINTER);
}

} // namespace perfmetricstest

namespace perfmetricstest {

// The sampler on its own thread while owners register and withdraw and clients set up and read.
TEST(CollectorThreadsTest, SamplerAgainstOwnersAndClients)
{
    // Runs real threads against each other. It checks that calls succeed and that nothing crashes
    // or hangs, not which values come out.
    ComObjPtr<PerformanceCollector> pCollector;
    ASSERT_TRUE(SUCCEEDED(pCollector.createObject()));
    auto pHal = std::make_unique<ScriptedHal>();
    for (uint64_t i = 1; i <= 2000; ++i)
        pHal->hostTimes.push_back({ VINF_SUCCESS, i * 3, i, i * 6 });
    // Atomic because the sampler's thread reads the clock while the main thread works. Each
    // reading moves it on by a second, so metrics with a period of one second keep coming due.
    std::atomic<uint64_t> msNow{1000};
    PerformanceCollector::SamplerSetup setup;
    setup.pCollector = std::move(pHal);
    setup.clock = [&msNow] { return msNow.fetch_add(1000); };
    setup.fTimer = false;
    ASSERT_EQ(pCollector->init(std::move(setup)), S_OK);

    std::atomic<bool> fStop{false};
    // Refers to the test's own variables, so the thread must be joined before they go. The tick
    // limit ends the loop even if it runs faster than the rounds.
    std::thread sampler([&] {
        for (uint64_t iTick = 1; !fStop && iTick < 2000; ++iTick)
            pCollector->onSamplerTick(iTick);
    });
    for (int iRound = 0; iRound < 50; ++iRound)
    {
        ComObjPtr<Host> pHost;
        ASSERT_TRUE(SUCCEEDED(pHost.createObject()));
        pHost->publishHostMetrics(pCollector);
        // The raw pointer is used once more, to retire the source. After that the sampler may get
        // rid of it at any moment.
        pm::GuestStatsSource *pSource = pCollector->addGuestSource(std::make_unique<pm::GuestStatsSource>(nullptr, 7));
        com::SafeIfaceArray<IPerformanceMetric> affected;
        // No names and no objects means all metrics, including those of earlier hosts that no tick
        // has dropped yet.
        EXPECT_EQ(pCollector->SetupMetrics(nullptr, nullptr, 1, 4, affected.outParam()), S_OK);
        com::SafeArray<BSTR> names, units;
        com::SafeIfaceArray<IUnknown> objects;
        com::SafeArray<ULONG> scales, sequences, indices, lengths;
        com::SafeArray<LONG> data;
        EXPECT_EQ(pCollector->QueryMetricsData(nullptr, nullptr, names.outParam(), objects.outParam(), units.outParam(),
                                               scales.outParam(), sequences.outParam(), indices.outParam(),
                                               lengths.outParam(), data.outParam()),
                  S_OK);
        pCollector->retireGuestSource(pSource);
        // Each round withdraws before its host pointer goes out of scope, so the sampler is left
        // to drop the last metrics while the next round registers new ones.
        pHost->withdrawHostMetrics(pCollector);
    }
    fStop = true;
    // Joined before uninit, so this test does not cover a tick that runs into the shutdown.
    sampler.join();
    pCollector->uninit();
}

} // namespace perfmetricstest

namespace perfmetricstest {

// A machine's metrics in process: a power-up's outcome decides, the session's end withdraws.
class MachineMetricsTest : public RegisteredMachineTest
{
protected:
    // Counts the published metrics of the test's machine. Leaving out the names selects them all,
    // and the object keeps the host's metrics out of the count.
    size_t machineMetricCount()
    {
        com::SafeIfaceArray<IUnknown> objects(1);
        // Writes the reference straight into the array, which releases it later; no AddRef is
        // needed as it is elsewhere.
        m_pMachine->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&objects[0]));
        com::SafeIfaceArray<IPerformanceMetric> metrics;
        EXPECT_EQ(m_pRoot->performanceCollector()->GetMetrics(nullptr, objects.array(), metrics.outParam()), S_OK);
        return metrics.size();
    }
};

TEST_F(MachineMetricsTest, PowerUpRegistersAndTheSessionEndWithdraws)
{
    // An ASSERT inside a helper function only leaves that function. The wrapper carries the
    // failure over and ends the test.
    ASSERT_NO_FATAL_FAILURE(registerNewMachine("Alpha"));
    ASSERT_NO_FATAL_FAILURE(lockWrite(m_pMachine));
    ComPtr<IInternalMachineControl> pControl;
    // The session's machine, not the registered one, offers the control interface through which a
    // power-up's end is reported.
    m_pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(pControl.asOutParam()));
    ASSERT_TRUE(pControl);
    // A power-up that failed is accepted as a report but registers nothing, and a later success
    // still works.
    EXPECT_EQ(pControl->EndPowerUp(E_FAIL), S_OK);
    EXPECT_EQ(machineMetricCount(), 0u);
    EXPECT_EQ(pControl->EndPowerUp(S_OK), S_OK);
    // As with the host's metrics this is a multiple of four: 12 series with a plain read and three
    // aggregates each.
    EXPECT_EQ(machineMetricCount(), 48u);
    // Dropped before unlock, so the test holds no reference into the session while it ends.
    pControl.setNull();
    unlock();
    EXPECT_EQ(machineMetricCount(), 0u);
}

} // namespace perfmetricstest
