// The guest clock: the real one (CLOCK_REALTIME, the kernel's tick length through
// clock_adjtime, CAP_SYS_TIME as the right to change them) and the fake one in a file.
#include <QuilService/QuilServiceClock.h>

#include <rt/err.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

namespace {

class LinuxClock final : public QuilServiceClock
{
public:
    int64_t Now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    int Set(int64_t i64Nano) override
    {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(i64Nano / 1000000000);
        ts.tv_nsec = static_cast<long>(i64Nano % 1000000000);
        if (ts.tv_nsec < 0)
        {
            ts.tv_sec--;
            ts.tv_nsec += 1000000000;
        }
        return clock_settime(CLOCK_REALTIME, &ts) == 0 ? VINF_SUCCESS : RTErrConvertFromErrno(errno);
    }
    bool HasPrivilege() override
    {
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &hdr, data) != 0)
            return false;
        return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
    }
    int GetAdjustment(uint32_t *puAdjustment, uint32_t *puIncrement, bool *pfDisabled) override
    {
        timex tx{};
        if (clock_adjtime(CLOCK_REALTIME, &tx) < 0)
            return RTErrConvertFromErrno(errno);
        // The tick is in microseconds per clock interrupt; the nominal one is a second per USER_HZ.
        *puAdjustment = static_cast<uint32_t>(tx.tick) * 10;
        *puIncrement = nominalTick() * 10;
        *pfDisabled = static_cast<uint32_t>(tx.tick) == nominalTick();
        return VINF_SUCCESS;
    }
    int SetAdjustment(uint32_t uAdjustment, bool fDisable) override
    {
        timex tx{};
        tx.modes = ADJ_TICK;
        tx.tick = fDisable ? nominalTick() : uAdjustment / 10;
        return clock_adjtime(CLOCK_REALTIME, &tx) < 0 ? RTErrConvertFromErrno(errno) : VINF_SUCCESS;
    }

private:
    static uint32_t nominalTick()
    {
        long const cHz = sysconf(_SC_CLK_TCK);
        return static_cast<uint32_t>(1000000 / (cHz > 0 ? cHz : 100));
    }
};

class FakeClock final : public QuilServiceClock
{
public:
    explicit FakeClock(std::string path) : m_path(std::move(path))
    {
        std::ifstream file(m_path);
        std::string key;
        int64_t i64 = 0;
        while (file >> key >> i64)
        {
            if (key == "now")
                m_i64Now = i64;
            else if (key == "step")
                m_i64Step = i64;
            else if (key == "adjustment")
                m_uAdjustment = static_cast<uint32_t>(i64);
            else if (key == "increment")
                m_uIncrement = static_cast<uint32_t>(i64);
            else if (key == "disabled")
                m_fDisabled = i64 != 0;
        }
    }
    int64_t Now() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int64_t const i64 = m_i64Now;
        m_i64Now += m_i64Step;
        return i64;
    }
    int Set(int64_t i64Nano) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_i64Now = i64Nano;
        return record("set " + std::to_string(i64Nano));
    }
    bool HasPrivilege() override { return true; }
    int GetAdjustment(uint32_t *puAdjustment, uint32_t *puIncrement, bool *pfDisabled) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        *puAdjustment = m_uAdjustment;
        *puIncrement = m_uIncrement;
        *pfDisabled = m_fDisabled;
        return VINF_SUCCESS;
    }
    int SetAdjustment(uint32_t uAdjustment, bool fDisable) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_uAdjustment = fDisable ? m_uIncrement : uAdjustment;
        m_fDisabled = fDisable;
        return record("adjust " + std::to_string(uAdjustment) + (fDisable ? " 1" : " 0"));
    }

private:
    int record(const std::string &line)
    {
        std::ofstream file(m_path, std::ios::app);
        file << line << '\n';
        return file.flush() ? VINF_SUCCESS : VERR_WRITE_ERROR;
    }

    std::mutex m_Lock;
    std::string m_path;
    int64_t m_i64Now = 0;
    int64_t m_i64Step = 0;
    uint32_t m_uAdjustment = 156250;
    uint32_t m_uIncrement = 156250;
    bool m_fDisabled = true;
};

} // namespace

QuilServiceClock &QuilServiceClockGet()
{
    static QuilServiceClock *s_pClock = []() -> QuilServiceClock * {
        const char *pszFake = std::getenv(kszQuilServiceFakeClockEnv);
        if (pszFake && *pszFake)
            return new FakeClock(pszFake);
        return new LinuxClock();
    }();
    return *s_pClock;
}
