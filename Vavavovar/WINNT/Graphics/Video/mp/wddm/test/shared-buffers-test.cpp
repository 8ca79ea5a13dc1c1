// The 3D transport's shared-memory path against the miniport itself: the transport opens the
// adapter, device and 3D command context through the platform graphics library's thunks, whose
// back end is the kernel harness, and its buffers are the allocation manager's. The transport's
// own limits still hold: five buffers are refused before any escape, one to four go to the
// host, and each buffer's event is set when the host completed them. The path is decided once
// per process, hence a program of its own.
#include "mp-world.h"

#include "hgsmi.h"

#include <dxgk/thunk-backend.h>
#include <guestdev/display-thunk.h>

#include <QuilDev/HgBuf.h>

#include <cstring>

using namespace mp_world;

namespace {

class WddmSharedBuffers : public MpWorld
{
protected:
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        m_pBackend = std::make_unique<dxgksim::ThunkBackend>(*m_pHarness);
        guestdev::DisplaySetPrimary(true);
        guestdev::DisplaySetBackend(m_pBackend->Record());
    }
    void TearDown() override
    {
        guestdev::DisplaySetBackend(nullptr);
        guestdev::DisplaySetPrimary(false);
        m_pBackend.reset();
        MpWorld::TearDown();
    }

    /** 3D commands the device was handed since the last call, by their entry counts. */
    std::vector<uint32_t> Sent3D()
    {
        std::vector<uint32_t> v;
        size_t const off = sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCBufDr);
        for (const guestdev::GraphicsSubmission &s : m_pGfx->TakeSubmissions())
        {
            QuilVdma3DBody body{};
            if (s.abData.size() < off + sizeof(body))
                continue;
            memcpy(&body, s.abData.data() + off, sizeof(body));
            if (body.enmType != QUILVDMA_CMD_3D)
                continue;
            v.push_back(body.cEntries);
            QuilVdma3DEntry first{};
            if (s.abData.size() >= off + sizeof(body) + sizeof(first))
                memcpy(&first, s.abData.data() + off + sizeof(body), sizeof(first));
            m_offFirst = first.offVram;
        }
        return v;
    }

    std::unique_ptr<dxgksim::ThunkBackend> m_pBackend;
    uint64_t m_offFirst = 0;   ///< where the last 3D command's first buffer lies
};

} // namespace

TEST_F(WddmSharedBuffers, TransportSubmitsUpToFourBuffersToTheMiniport)
{
    ASSERT_EQ(QuilCrHgsmiInit(), 0);
    QuilUhgsmi *pHgsmi = QuilCrHgsmiCreate();
    ASSERT_NE(pHgsmi, nullptr);
    EXPECT_EQ(guestdev::DisplayGetStats().cContexts, 1u);

    QuilUhgsmiBuffer *apBufs[5] = {};
    for (QuilUhgsmiBuffer *&p : apBufs)
        ASSERT_EQ(pHgsmi->pfnBufferCreate(pHgsmi, 4096, QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT, 0, &p), 0);
    void *pv = nullptr;
    ASSERT_EQ(apBufs[0]->pfnLock(apBufs[0], 0, 16, QUILUHGSMI_LOCK_WRITEONLY, &pv), 0);
    memcpy(pv, "command", 8);
    apBufs[0]->pfnUnlock(apBufs[0]);

    QuilUhgsmiBufferSubmit aSubmit[5];
    for (uint32_t i = 0; i < 5; i++)
        aSubmit[i] = QuilUhgsmiBufferSubmit{apBufs[i], 0, 0, QUILUHGSMI_SUBMIT_ENTIREBUFFER};
    m_pGfx->TakeSubmissions();
    uint32_t const cEscapes = guestdev::DisplayGetStats().cEscapes;
    EXPECT_NE(pHgsmi->pfnBufferSubmitAsynch(pHgsmi, aSubmit, 5), 0);
    EXPECT_EQ(guestdev::DisplayGetStats().cEscapes, cEscapes);

    for (uint32_t c = 1; c <= 4; c++)
    {
        SCOPED_TRACE(c);
        ASSERT_EQ(pHgsmi->pfnBufferSubmitAsynch(pHgsmi, aSubmit, c), 0);
        for (uint32_t i = 0; i < c; i++)
            EXPECT_EQ(QuilCrHgsmiWait(apBufs[i]), 0);
        EXPECT_EQ(Sent3D(), std::vector<uint32_t>{c});
        EXPECT_EQ(memcmp(m_pGfx->VRAM() + m_offFirst, "command", 8), 0);   // the buffer the transport wrote
    }

    for (QuilUhgsmiBuffer *p : apBufs)
        EXPECT_EQ(p->pfnDestroy(p), 0);
    EXPECT_EQ(QuilCrHgsmiDestroy(pHgsmi), 0);
    EXPECT_EQ(guestdev::DisplayGetStats().cContexts, 0u);
    EXPECT_EQ(QuilCrHgsmiTerm(), 0);
}
