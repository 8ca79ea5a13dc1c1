// A started pack unit over a connection the test scripts, and its release after each test.
#pragma once

#include "packspu.h"

#include "cr_glstate.h"

#include <gtest/gtest.h>

class PackspuFixture : public testing::Test
{
protected:
    /** Starts the unit; hook scripts the devnull connection of every thread record. */
    void startUnit(PackspuConnectionHook hook)
    {
        packspuSetConnectionHook("devnull://test", hook);
        SPUFunctionList *list = packspuInit(7);
        ASSERT_NE(nullptr, list);
        crSPUInitDispatch(&m_gl, list->table);
        crSPUInitDispatchNops(&m_gl);
        m_fStarted = true;
    }

    void TearDown() override
    {
        if (!m_fStarted)
            return;
        crLockMutex(&pack_spu.mutex);
        for (PackContextSlot &slot : pack_spu.context)
            if (slot.clientState)
                crStateDestroyContext(slot.clientState);
        for (PackThread &thread : pack_spu.thread)
            if (thread.inUse)
                packspuReleaseThread(&thread);
        crUnlockMutex(&pack_spu.mutex);
        packspuCleanup();
        crStateDestroy();
        crNetTearDown();
        packspuSetConnectionHook(nullptr, nullptr);
    }

    void flush() { packspu_flush_buffer(packspuThread()); }

    SPUDispatchTable m_gl{};
    bool m_fStarted = false;
};
