// The host power service in process: suspend, resume and low battery with fake consoles, the
// battery rule on fixtures of the kernel's power supplies, and the Linux thread end to end
// with a private message bus as the system bus and a socket of uevents.
#include "registry-fixture.h"
#include "socket-listening.h"
#include "wait-until.h"
#include "write-session.h"

#include <server/host/host-power-service.h>
#include <server/host/power-supply.h>
#include <server/pm/performance-collector.h>
#include <server/root/quillstone.h>

#include <glue/safearray.h>

#include <systemd/sd-bus.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the host power service against a real root object whose machines are locked by fake
// sessions, and reads the outcome from the calls those sessions recorded. The first tests hand
// events straight to HostPowerService::notify, which has done its work when it returns, so counts
// are checked at once. The battery test skips the service and feeds fixture folders to
// readPowerStatus and isBatteryLow. The last two run HostPowerServiceLinux, whose events arrive
// through a D-Bus signal or a socket and are handled on another thread, so they poll with
// waitUntil or destroy the service before checking.
extern char **environ;

namespace hostpowertest {

namespace fs = std::filesystem;

// Opens a root with machines A, B and C, each registered and write-locked by its own fake session.
// m_sessions keeps creation order, so index 0 is A, 1 is B and 2 is C throughout the tests.
class HostPowerTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        useOwnRuntimeDir();
        ASSERT_EQ(openRoot(), S_OK);
        for (const char *pszName : { "A", "B", "C" })
        {
            ComPtr<IMachine> pMachine = createMachine(pszName);
            ASSERT_TRUE(pMachine);
            ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
            ComPtr<FakeSession> pSession = FakeSession::create();
            ASSERT_EQ(pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
            m_sessions.push_back(pSession);
        }
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the sessions give up their locks and are released before the
        // root closes, and the base fixture goes last.
        for (ComPtr<FakeSession> &pSession : m_sessions)
            pSession->UnlockMachine();
        m_sessions.clear();
        closeRoot();
        RegistryTest::TearDown();
    }

    /** How often the session's console or guest got the call. */
    size_t count(size_t iSession, const std::string &strCall)
    {
        // Works on the list returned by calls() and matches whole strings, so "SaveState" and
        // "Saved" are counted apart.
        std::vector<std::string> const calls = m_sessions[iSession]->calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), strCall));
    }
    /** The samples the host's processor load took so far. */
    ULONG hostLoadSamples()
    {
        com::SafeArray<BSTR> names(1);
        // detachTo hands the string over to the array, which frees it; the temporary Bstr no
        // longer owns it.
        com::Bstr("CPU/Load/User").detachTo(&names[0]);
        com::SafeArray<BSTR> returnNames, units;
        com::SafeIfaceArray<IUnknown> objects;
        com::SafeArray<ULONG> scales, sequences, indices, lengths;
        com::SafeArray<LONG> data;
        EXPECT_EQ(m_pRoot->performanceCollector()->QueryMetricsData(
                      names.array(), nullptr, returnNames.outParam(), objects.outParam(), units.outParam(),
                      scales.outParam(), sequences.outParam(), indices.outParam(), lengths.outParam(), data.outParam()),
                  S_OK);
        // The sequence number of the first sample returned plus the number of samples returned
        // gives a running total: sequence 5 with 3 samples yields 8. Unlike the length alone, it
        // keeps growing once old samples drop out of the buffer. Without exactly one matching
        // metric the result is 0, which callers read as "nothing sampled yet".
        return sequences.size() == 1 ? sequences[0] + lengths[0] : 0;
    }

    std::vector<ComPtr<FakeSession>> m_sessions;
};

// Separates machines the service paused itself from one that was already paused, and checks that
// the load sampler stops and restarts along with them.
TEST_F(HostPowerTest, SuspendPausesTheRunningResumeExactlyThose)
{
    // Machine C was paused by its user.
    ComPtr<IConsole> pConsoleC = m_sessions[2]->console();
    // This call is recorded too, so C already stands at one "Pause" before the service gets its
    // event.
    ASSERT_EQ(pConsoleC->Pause(), S_OK);
    com::SafeArray<BSTR> names(1);
    com::Bstr("CPU/Load").detachTo(&names[0]);
    com::SafeIfaceArray<IPerformanceMetric> affected;
    ASSERT_EQ(m_pRoot->performanceCollector()->SetupMetrics(names.array(), nullptr, 1, 100, affected.outParam()), S_OK);
    // A first sample must exist before suspending; otherwise an unchanged count later could just
    // mean that sampling never began.
    ASSERT_TRUE(waitUntil([&] { return hostLoadSamples() > 0; }));

    HostPowerService service(m_pRoot);
    service.notify(HostPowerEvent_Suspend);
    EXPECT_EQ(count(0, "Pause"), 1u);
    EXPECT_EQ(count(1, "Pause"), 1u);
    EXPECT_EQ(count(2, "Pause"), 2u); // the user's and the refused one
    // The sampler stands still (a tick under way may still finish).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ULONG const cPaused = hostLoadSamples();
    // Longer than two sampling periods, so a sampler that was still running would have raised the
    // total.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(hostLoadSamples(), cPaused);

    service.notify(HostPowerEvent_Resume);
    EXPECT_EQ(count(0, "Resume"), 1u);
    EXPECT_EQ(count(1, "Resume"), 1u);
    EXPECT_EQ(count(2, "Resume"), 0u); // still paused
    // The total has to pass the frozen value, which shows that sampling goes on after the resume
    // rather than that old data is still readable.
    EXPECT_TRUE(waitUntil([&] { return hostLoadSamples() > cPaused; }));

    // A second resume has nothing left to resume.
    service.notify(HostPowerEvent_Resume);
    EXPECT_EQ(count(0, "Resume"), 1u);
}

TEST_F(HostPowerTest, ResumeWithoutSuspendTouchesNothing)
{
    HostPowerService service(m_pRoot);
    service.notify(HostPowerEvent_Resume);
    // The three counts are summed, so a single call of any kind fails the check. Including
    // "GetRemoteConsole" shows that the service does not even ask a session for its console when
    // it has no machines to resume.
    for (size_t i = 0; i < m_sessions.size(); ++i)
        EXPECT_EQ(count(i, "GetRemoteConsole") + count(i, "Resume") + count(i, "Pause"), 0u) << i;
}

TEST_F(HostPowerTest, BatteryLowSavesOneMachineAfterTheOther)
{
    m_sessions[1]->failCall("SaveState", E_FAIL); // a refusal skips that machine
    HostPowerService service(m_pRoot);
    service.notify(HostPowerEvent_BatteryLow);
    EXPECT_EQ(count(0, "Saved"), 1u);
    EXPECT_EQ(count(1, "Saved"), 0u);
    EXPECT_EQ(count(2, "Saved"), 1u);
    // "SaveState" marks the start of a save and "Saved" its completion. A must be completed before
    // C is begun, which rules out parallel saves; B in between fails and does not stop the
    // sequence.
    EXPECT_LT(m_sessions[0]->callOrder("Saved"), m_sessions[2]->callOrder("SaveState"));
    // Saved machines are not remembered for a resume.
    service.notify(HostPowerEvent_Resume);
    EXPECT_EQ(count(0, "Resume"), 0u);
}

// ---- The battery rule ----

/** A fixture of the kernel's power supply folder. */
class PowerSupplies
{
public:
    explicit PowerSupplies(fs::path root) : m_root(std::move(root)) { fs::create_directories(m_root); }
    // Writes one file per attribute, with the trailing newline that sysfs values have. Returning
    // the object lets a mains supply and a battery be chained in one statement; naming a supply
    // again adds to its folder or overwrites files there.
    PowerSupplies &supply(const char *pszName, std::initializer_list<std::pair<const char *, const char *>> attributes)
    {
        fs::create_directories(m_root / pszName);
        for (const auto &[pszFile, pszValue] : attributes)
            std::ofstream(m_root / pszName / pszFile) << pszValue << "\n";
        return *this;
    }
    const fs::path &root() const { return m_root; }

private:
    fs::path m_root;
};

TEST_F(HostPowerTest, BatteryRuleOnPowerSupplies)
{
    struct Row
    {
        const char *pszCase;
        const char *pszOnline;
        const char *pszLevel;
        const char *pszEnergyNow; // µWh at a draw of 6 W
        uint8_t bFlag;
        bool fLow;
    };
    // Time left is energy over draw: 1000000 / 6000000 h is 600 s, and 400000 / 6000000 h is 240
    // s. With the level "Low" only the second counts as low. "Critical" counts even at 600 s, but
    // not on mains. "Normal" does not count although 100000 / 6000000 h is just 60 s, so the level
    // is needed as well as the time.
    static const Row s_aRows[] = {
        { "low, 10 minutes left", "0", "Low", "1000000", 2, false },
        { "low, 4 minutes left", "0", "Low", "400000", 2, true },
        { "critical", "0", "Critical", "1000000", 4, true },
        { "critical on mains", "1", "Critical", "1000000", 4, false },
        { "normal", "0", "Normal", "100000", 0, false },
    };
    int iRow = 0;
    for (const Row &rRow : s_aRows)
    {
        // A fresh folder per row keeps attribute files of one row from reaching the next.
        PowerSupplies supplies(m_base / ("supplies" + std::to_string(iRow++)));
        supplies.supply("AC", { { "type", "Mains" }, { "online", rRow.pszOnline } })
            .supply("BAT0", { { "type", "Battery" },
                              { "capacity_level", rRow.pszLevel },
                              { "energy_now", rRow.pszEnergyNow },
                              { "power_now", "6000000" } });
        host::PowerStatus const status = host::readPowerStatus(supplies.root());
        EXPECT_EQ(status.bBatteryFlag, rRow.bFlag) << rRow.pszCase;
        EXPECT_EQ(host::isBatteryLow(status), rRow.fLow) << rRow.pszCase;
    }
    // The estimate from charge and current; none without a draw; no folder, no battery rule.
    PowerSupplies charge(m_base / "charge");
    charge.supply("AC", { { "type", "Mains" }, { "online", "0" } })
        .supply("BAT1", { { "type", "Battery" }, { "capacity_level", "Low" }, { "charge_now", "100000" },
                          { "current_now", "2000000" } });
    // 100000 / 2000000 h is 0.05 h, hence 180 s.
    EXPECT_EQ(host::readPowerStatus(charge.root()).cSecEstimated, 180);
    PowerSupplies idle(m_base / "idle");
    idle.supply("AC", { { "type", "Mains" }, { "online", "0" } })
        .supply("BAT1", { { "type", "Battery" }, { "capacity_level", "Low" }, { "energy_now", "100" },
                          { "power_now", "0" } });
    // A draw of 0 would make the division meaningless, so there is no estimate, and the level
    // "Low" without one is not enough to call the battery low.
    EXPECT_FALSE(host::isBatteryLow(host::readPowerStatus(idle.root())));
    EXPECT_FALSE(host::readPowerStatus((m_base / "none").string()).fKnown);
}

// ---- The Linux thread, end to end ----

/** A message bus of the test's own, ended with the test. */
class PrivateBus
{
public:
    explicit PrivateBus(const fs::path &folder)
    {
        fs::path const config = folder / "bus.conf";
        m_socket = folder / "bus";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the daemon is started to read it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>custom</type><listen>unix:path="
                              << m_socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"*\"/>"
                                 "<allow receive_type=\"*\"/></policy></busconfig>\n";
        std::string const strConfig = "--config-file=" + config.string();
        // With --nofork the spawned process remains the daemon itself, so m_pid is the process the
        // destructor has to stop.
        const char *apszArgs[] = { "dbus-daemon", strConfig.c_str(), "--nofork", "--nopidfile", nullptr };
        // posix_spawnp reports failure through its return value and may leave the pid unspecified,
        // so it is set back to -1, the mark for "no daemon" that isUp and the destructor test.
        if (posix_spawnp(&m_pid, "dbus-daemon", nullptr, nullptr, const_cast<char **>(apszArgs), environ) != 0)
            m_pid = -1;
        // The daemon makes its socket file before it listens on it: up once a connect succeeds.
        waitUntil([&] { return listening(); });
    }
    ~PrivateBus()
    {
        // The guard matters: kill with a pid of -1 would signal every process the user is allowed
        // to signal. After SIGTERM, waitpid reaps the child so that no zombie remains.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string address() const { return "unix:path=" + m_socket.string(); }
    bool isUp() const { return m_pid > 0 && listening(); }

private:
    bool listening() const { return socketListening(m_socket.string()); }

    pid_t m_pid = -1;
    fs::path m_socket;
};

/** The login manager's side: owns its bus name and announces sleep and wake-up. */
class FakeLoginManager
{
public:
    // Each step runs only if the ones before it succeeded, so rc keeps the first error and
    // m_fReady is true just when the name is owned. Being set as a bus client makes the connection
    // register with the daemon on start, which must happen before a name can be requested.
    explicit FakeLoginManager(const std::string &strAddress)
    {
        int rc = sd_bus_new(&m_pBus);
        if (rc >= 0)
            rc = sd_bus_set_address(m_pBus, strAddress.c_str());
        if (rc >= 0)
            rc = sd_bus_set_bus_client(m_pBus, 1);
        if (rc >= 0)
            rc = sd_bus_start(m_pBus);
        if (rc >= 0)
            rc = sd_bus_request_name(m_pBus, "org.freedesktop.login1", 0);
        m_fReady = rc >= 0;
    }
    ~FakeLoginManager() { sd_bus_flush_close_unref(m_pBus); }
    bool isReady() const { return m_fReady; }
    void prepareForSleep(bool fSleeping)
    {
        // The "b" type is read from the variable arguments as an int, hence the cast.
        EXPECT_GE(sd_bus_emit_signal(m_pBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", static_cast<int>(fSleeping)),
                  0);
        // Nothing here runs an event loop for this connection, so the flush makes sure the signal
        // has left before the test starts waiting for its effect.
        sd_bus_flush(m_pBus);
    }

private:
    sd_bus *m_pBus = nullptr;
    bool m_fReady = false;
};

TEST_F(HostPowerTest, SleepSignalsOnThePrivateSystemBus)
{
    PrivateBus bus(m_base);
    // The daemon must accept connections before the login manager and the service connect to it.
    ASSERT_TRUE(bus.isUp());
    FakeLoginManager login(bus.address());
    ASSERT_TRUE(login.isReady());
    HostPowerServiceLinux::Sources sources;
    sources.strBusAddress = bus.address();
    // This folder is never created, so no battery reading can interfere with the sleep signals.
    sources.strPowerSupplyRoot = (m_base / "no-supplies").string();
    int aSockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, aSockets), 0);
    sources.fdUevents = aSockets[0];
    auto pService = std::make_unique<HostPowerServiceLinux>(m_pRoot, sources);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its match is in place

    // Anybody else's signal of the same name does nothing.
    std::string const strBusArg = "--bus=" + bus.address();
    const char *apszArgs[] = { "dbus-send", strBusArg.c_str(), "--type=signal", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true", nullptr };
    pid_t pidSend = -1;
    ASSERT_EQ(posix_spawnp(&pidSend, "dbus-send", nullptr, nullptr, const_cast<char **>(apszArgs), environ), 0);
    int iStatus = -1;
    // Waiting for the sender's exit puts the foreign signal on the bus ahead of the login
    // manager's.
    waitpid(pidSend, &iStatus, 0);
    EXPECT_EQ(iStatus, 0);

    login.prepareForSleep(true);
    EXPECT_TRUE(waitUntil([&] { return count(0, "Pause") == 1 && count(2, "Pause") == 1; }));
    login.prepareForSleep(false);
    EXPECT_TRUE(waitUntil([&] { return count(0, "Resume") == 1 && count(2, "Resume") == 1; }));
    // Had the foreign signal been obeyed, the genuine one would have added a second "Pause", as it
    // does for an already paused machine, and the count would be 2.
    EXPECT_EQ(count(1, "Pause"), 1u); // never the foreign signal's

    pService.reset();
    close(aSockets[1]);
}

// "Critical" off mains is enough to trigger saving, so the fixture needs no energy or draw
// figures.
TEST_F(HostPowerTest, PowerSupplyUeventAndTheDestructorJoinsWhileSaving)
{
    PowerSupplies supplies(m_base / "supplies");
    supplies.supply("AC", { { "type", "Mains" }, { "online", "0" } })
        .supply("BAT0", { { "type", "Battery" }, { "capacity_level", "Critical" } });
    HostPowerServiceLinux::Sources sources;
    sources.strBusAddress = "unix:path=" + (m_base / "no-bus").string(); // one log line, then uevents only
    sources.strPowerSupplyRoot = supplies.root().string();
    int aSockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, aSockets), 0);
    sources.fdUevents = aSockets[0];
    auto pService = std::make_unique<HostPowerServiceLinux>(m_pRoot, sources);

    auto const sendUevent = [&](const std::string &strSubsystem) {
        // The text is 17 characters long; the length of 18 takes in its terminating NUL. The
        // uevent format separates its fields by NULs, so the later ones are appended as characters
        // and the message is sent by size, not as a C string.
        std::string const strMessage =
            std::string("change@/devices/x", 18) + "ACTION=change" + '\0' + "SUBSYSTEM=" + strSubsystem + '\0';
        ASSERT_EQ(send(aSockets[1], strMessage.data(), strMessage.size(), 0), static_cast<ssize_t>(strMessage.size()));
    };
    // Datagrams arrive in the order sent, so this one has been dealt with before the power supply
    // event starts any saving.
    sendUevent("net"); // not a power supply
    sendUevent("power_supply");
    ASSERT_TRUE(waitUntil([&] { return count(0, "SaveState") == 1; }));
    // Destroyed while saving: the destructor waits until the event has been handled.
    pService.reset();
    // The wait above ended when A's save began. C's finished save right after reset() therefore
    // shows that the destructor let the whole round run to its end.
    EXPECT_EQ(count(2, "Saved"), 1u);
    EXPECT_EQ(count(0, "SaveState"), 1u); // the "net" uevent saved nothing
    close(aSockets[1]);
}

} // namespace hostpowertest
