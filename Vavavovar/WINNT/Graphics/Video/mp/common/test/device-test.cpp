// The graphics device's half of the channel as a driver meets it: buffers refused before they
// are read, and 2D and 3D command buffers completed at once, later with the interrupt, or never.
#include "video-world.h"

#include <QuilDev/SharedCommand.h>
#include <QuilDev/VHWA.h>
#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

namespace device_test {

using namespace video_world;

TEST_F(VideoWorld, TheDeviceRefusesBuffersItCannotTrust)
{
    SetUpCommon();
    auto *pConf = static_cast<QLVACONF32 *>(QuilHGSMIBufferAlloc(&m_Common.guestCtx, 8, HGSMI_CHANNEL_QLVA, 1));
    ASSERT_NE(pConf, nullptr);
    uint32_t const off = HGSMIOffsetOfBuffer(&m_Common.guestCtx.heapCtx, pConf);
    auto *pHeader = reinterpret_cast<HGSMIBufferHeader *>(pConf) - 1;
    uint32_t const cbVRAM = m_pDevice->VRAMSize();
    struct Case
    {
        const char *pszName;
        uint32_t off;
        uint32_t cbData;   ///< written over the header's size without a new checksum
        int32_t rc;
    } const aCases[] = {
        {"past the end", cbVRAM, 8, VERR_INVALID_HANDLE},
        {"header past the end", cbVRAM - 23, 8, VERR_INVALID_HANDLE},
        {"void", HGSMIOFFSET_VOID, 8, VERR_INVALID_HANDLE},
        {"unaligned", off + 2, 8, VERR_INVALID_HANDLE},
        {"size past the end", off, cbVRAM, VERR_INVALID_HANDLE},
        {"size changed", off, 16, VERR_INVALID_HANDLE},
        {"good", off, 8, VINF_SUCCESS},
    };
    for (auto const &c : aCases)
    {
        pHeader->u32DataSize = c.cbData;
        m_Services.pfnWritePortU32(this, VGA_PORT_HGSMI_GUEST, c.off);
        std::vector<guestdev::GraphicsSubmission> subs = Submissions();
        ASSERT_EQ(subs.size(), 1u) << c.pszName;
        EXPECT_EQ(subs[0].rc, c.rc) << c.pszName;
        EXPECT_EQ(subs[0].abData.empty(), c.rc != VINF_SUCCESS) << c.pszName;
    }
    QuilHGSMIBufferFree(&m_Common.guestCtx, pConf);
    void *pv = QuilHGSMIBufferAlloc(&m_Common.guestCtx, 4, HGSMI_CHANNEL_QLVA, 99);   // an unknown code
    EXPECT_EQ(QuilHGSMIBufferSubmit(&m_Common.guestCtx, pv), VINF_SUCCESS);
    EXPECT_EQ(Submissions()[0].rc, VERR_INVALID_FUNCTION);
    QuilHGSMIBufferFree(&m_Common.guestCtx, pv);
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, CommandBuffersCompleteByPolicy)
{
    SetUpCommon();
    struct Case
    {
        guestdev::CompletionPolicy enmPolicy;
        uint16_t u16Info;
        size_t offFlags;
        bool fAsync;
        size_t cCompleted;
    } const aCases[] = {
        {guestdev::CompletionPolicy::Now, QLVA_CMD_VHWA, offsetof(QuilVhwaCommand, Flags), false, 0},
        {guestdev::CompletionPolicy::Later, QLVA_CMD_VHWA, offsetof(QuilVhwaCommand, Flags), true, 1},
        {guestdev::CompletionPolicy::Later, QLVA_CMD_VDMA_BUFFER, offsetof(QuilSharedCommandHeader, fFlags), true, 1},
        {guestdev::CompletionPolicy::Never, QLVA_CMD_VDMA_CONTROL, offsetof(QuilSharedCommandHeader, fFlags), true, 0},
    };
    for (auto const &c : aCases)
    {
        m_pDevice->SetCompletionPolicy(c.enmPolicy);
        auto *pb = static_cast<uint8_t *>(QuilHGSMIBufferAlloc(&m_Common.guestCtx, 64, HGSMI_CHANNEL_QLVA, c.u16Info));
        memset(pb, 0, 64);
        ASSERT_EQ(QuilHGSMIBufferSubmit(&m_Common.guestCtx, pb), VINF_SUCCESS);
        uint32_t fFlags;
        memcpy(&fFlags, pb + c.offFlags, 4);
        EXPECT_EQ((fFlags & QUILVHWACMD_FLAG_HG_ASYNCH) != 0, c.fAsync);
        unsigned const cInterrupts = m_cInterrupts;
        EXPECT_EQ(m_pDevice->CompletePending(), c.cCompleted);
        EXPECT_EQ(m_cInterrupts - cInterrupts, c.cCompleted);
        if (c.cCompleted)
        {
            EXPECT_TRUE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_GCOMMAND_COMPLETED);
            EXPECT_EQ(m_Services.pfnReadPortU32(this, VGA_PORT_HGSMI_GUEST), HGSMIOffsetOfBuffer(&m_Common.guestCtx.heapCtx, pb));
            EXPECT_FALSE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_GCOMMAND_COMPLETED);
            // The interrupt handler acknowledges.
            m_Services.pfnWritePortU32(this, VGA_PORT_HGSMI_HOST, HGSMIOFFSET_VOID);
            EXPECT_FALSE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_IRQ);
        }
        EXPECT_EQ(m_Services.pfnReadPortU32(this, VGA_PORT_HGSMI_GUEST), HGSMIOFFSET_VOID);
        QuilHGSMIBufferFree(&m_Common.guestCtx, pb);
    }

    // Handed to the host, which completes it itself.
    m_pDevice->SetCompletionPolicy(guestdev::CompletionPolicy::Host);
    auto *pCmd = static_cast<QuilVhwaCommand *>(QuilHGSMIBufferAlloc(&m_Common.guestCtx, 48, HGSMI_CHANNEL_QLVA, QLVA_CMD_VHWA));
    memset(pCmd, 0, 48);
    ASSERT_EQ(QuilHGSMIBufferSubmit(&m_Common.guestCtx, pCmd), VINF_SUCCESS);
    ASSERT_EQ(m_Host.Commands().size(), 1u);
    EXPECT_EQ(m_Host.Commands()[0], pCmd);
    m_pDevice->CompleteVhwa(pCmd);
    EXPECT_EQ(m_Services.pfnReadPortU32(this, VGA_PORT_HGSMI_GUEST), HGSMIOffsetOfBuffer(&m_Common.guestCtx.heapCtx, pCmd));
    QuilHGSMIBufferFree(&m_Common.guestCtx, pCmd);
    QuilHGSMIFreeCommon(&m_Common);
}

} // namespace device_test
