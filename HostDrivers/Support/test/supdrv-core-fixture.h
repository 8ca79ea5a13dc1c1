// The fixture of the core's kernel-side tests: an initialised device extension with two user
// sessions, on a thread of the simulated kernel; closing them must leave no object behind.
#pragma once

#include "SUPDrvInternal.h"

#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>

class SupCore : public R0Kernel
{
protected:
    /** Runs fn with an initialised device and two user sessions; checks the tear-down. */
    void WithSessions(const std::function<void(PSUPDRVDEVICE, PSUPDRVSESSION &, PSUPDRVSESSION &)> &fn)
    {
        InKernel([&] {
            ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
            SUPDRVDEVICE dev;
            ASSERT_EQ(supdrvDeviceInit(&dev, sizeof(SUPDRVSESSION)), VINF_SUCCESS);
            PSUPDRVSESSION pA = nullptr, pB = nullptr;
            ASSERT_EQ(supdrvSessionCreate(&dev, true, &pA), VINF_SUCCESS);
            ASSERT_EQ(supdrvSessionCreate(&dev, true, &pB), VINF_SUCCESS);
            fn(&dev, pA, pB);
            if (pA)
                supdrvSessionClose(&dev, pA);
            if (pB)
                supdrvSessionClose(&dev, pB);
            EXPECT_EQ(dev.pObjs, nullptr);
            supdrvDeviceTerm(&dev);
            RTR0Term();
        });
    }
};
