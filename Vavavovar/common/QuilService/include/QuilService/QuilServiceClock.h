// The guest clock as the time synchronisation sees it: the wall clock, setting it, the system
// time adjustment (units per clock interrupt, in 100 ns) and the right to change the time.
// QuilServiceClockGet answers the real clock, or the fake clock kept in the file named by
// QUIL_GUEST_FAKE_CLOCK (tests never touch the real clock).
#pragma once

#include <cstdint>

class QuilServiceClock
{
public:
    virtual ~QuilServiceClock() = default;
    /** Nanoseconds since 1970-01-01 UTC. */
    virtual int64_t Now() = 0;
    virtual int Set(int64_t i64Nano) = 0;
    /** Whether the process may set the time and its rate. */
    virtual bool HasPrivilege() = 0;
    /** The adjustment and the nominal increment per interrupt (100 ns units); disabled when the
     *  system's own rate is in force. */
    virtual int GetAdjustment(uint32_t *puAdjustment, uint32_t *puIncrement, bool *pfDisabled) = 0;
    /** fDisable: back to the system's own rate (uAdjustment is then not used). */
    virtual int SetAdjustment(uint32_t uAdjustment, bool fDisable) = 0;
};

/** The environment variable that selects the fake clock, and its file's state keys:
 *  "now <ns>", "step <ns>" (added after each reading), "adjustment <units>", "increment
 *  <units>", "disabled 0|1". The fake appends "set <ns>" and "adjust <units> <0|1>" records. */
inline constexpr const char *kszQuilServiceFakeClockEnv = "QUIL_GUEST_FAKE_CLOCK";

QuilServiceClock &QuilServiceClockGet();
