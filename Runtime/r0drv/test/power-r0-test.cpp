// Power-event registrations and signals.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/mpnotify.h>
#include <rt/r0/power.h>

#include <string>

namespace {

/** What the callbacks saw, as "<user><event>" pairs. */
std::string g_sCalls;

void Record(RTPOWEREVENT enmEvent, void *pvUser)
{
    g_sCalls += static_cast<const char *>(pvUser);
    g_sCalls += std::to_string(enmEvent);
}

char g_szA[] = "a", g_szB[] = "b", g_szC[] = "c";

void DeregisterOther(RTPOWEREVENT enmEvent, void *pvUser)
{
    Record(enmEvent, pvUser);
    EXPECT_EQ(RTPowerNotificationDeregister(Record, g_szB), VINF_SUCCESS);
    // a registration made during the signal is not called by it
    EXPECT_EQ(RTPowerNotificationRegister(Record, g_szC), VINF_SUCCESS);
}

void TearDownRuntime(RTPOWEREVENT, void *)
{
    RTR0TermForced();
}

void NoMp(RTMPEVENT, uint32_t, void *) {}

} // namespace

using R0Power = R0Kernel;

TEST_F(R0Power, RegistryMisuseAndDuplicates)
{
    InKernel([] {
        EXPECT_EQ(RTPowerNotificationRegister(Record, g_szA), VERR_WRONG_ORDER);
        EXPECT_EQ(RTPowerNotificationDeregister(Record, g_szA), VERR_WRONG_ORDER);
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VERR_ACCESS_DENIED);
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);

        EXPECT_EQ(RTPowerNotificationRegister(nullptr, g_szA), VERR_INVALID_POINTER);
        EXPECT_EQ(RTPowerNotificationDeregister(nullptr, g_szA), VERR_INVALID_POINTER);
        EXPECT_EQ(RTPowerNotificationDeregister(Record, g_szA), VERR_NOT_FOUND);
        EXPECT_EQ(RTPowerNotificationRegister(Record, g_szA), VINF_SUCCESS);
        EXPECT_EQ(RTPowerNotificationRegister(Record, g_szA), VERR_ALREADY_EXISTS);
        EXPECT_EQ(RTPowerNotificationRegister(Record, g_szB), VINF_SUCCESS);

        g_sCalls.clear();
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VINF_SUCCESS);
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_RESUME), VINF_SUCCESS);
        EXPECT_EQ(g_sCalls, "a1b1a2b2");

        EXPECT_EQ(RTPowerNotificationDeregister(Record, g_szA), VINF_SUCCESS);
        g_sCalls.clear();
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VINF_SUCCESS);
        EXPECT_EQ(g_sCalls, "b1");

        // The processor registry is the same code, and nothing signals it here.
        EXPECT_EQ(RTMpNotificationRegister(NoMp, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTMpNotificationRegister(NoMp, nullptr), VERR_ALREADY_EXISTS);
        EXPECT_EQ(RTMpNotificationDeregister(NoMp, nullptr), VINF_SUCCESS);

        RTR0Term();   // leaves the registered record to the teardown
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VERR_ACCESS_DENIED);
    });
}

TEST_F(R0Power, CallbacksChangingTheListDuringASignal)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        ASSERT_EQ(RTPowerNotificationRegister(Record, g_szA), VINF_SUCCESS);
        ASSERT_EQ(RTPowerNotificationRegister(DeregisterOther, g_szA), VINF_SUCCESS);
        ASSERT_EQ(RTPowerNotificationRegister(Record, g_szB), VINF_SUCCESS);
        g_sCalls.clear();
        // The walk restarts after the list changed; "a" is not called twice, "b" not after it went.
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VINF_SUCCESS);
        EXPECT_EQ(g_sCalls, "a1a1");   // Record(a), then DeregisterOther(a)
        g_sCalls.clear();
        ASSERT_EQ(RTPowerNotificationDeregister(DeregisterOther, g_szA), VINF_SUCCESS);
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_RESUME), VINF_SUCCESS);
        EXPECT_EQ(g_sCalls, "a2c2");

        // A callback that tears the runtime down ends the signal with VERR_ACCESS_DENIED.
        ASSERT_EQ(RTPowerNotificationRegister(TearDownRuntime, nullptr), VINF_SUCCESS);
        g_sCalls.clear();
        EXPECT_EQ(RTPowerSignalEvent(RTPOWER_EVENT_SUSPEND), VERR_ACCESS_DENIED);
        EXPECT_EQ(g_sCalls, "a1c1");
    });
}
