// The older-model miniport's build: a 16 KB base area at the end of video memory, the host flags
// at 0x3FF0 within it, and the host-area limit reduced by 16 KB.
#include "video-world.h"

#include <quilvideo/QuilVideoDisplay.h>

namespace base16_test {

using namespace video_world;

TEST_F(VideoWorld, TheBaseAreaIs16KAtTheEndOfVideoMemory)
{
    uint32_t const cbVRAM = m_pDevice->VRAMSize();
    QuilHGSMISetupCommon(&m_Common, cbVRAM, 0);
    ASSERT_TRUE(m_Common.fHGSMI);
    EXPECT_EQ(m_Common.pvBaseArea, m_pDevice->VRAM() + cbVRAM - 0x4000);
    EXPECT_EQ(m_Common.guestCtx.heapCtx.area.cbArea, 0x3FF0u);
    EXPECT_EQ(m_pDevice->ChannelState().offHostFlags, cbVRAM - 0x4000 + 0x3FF0);
    EXPECT_FALSE(m_pDevice->ChannelState().fCapsReported);
    EXPECT_EQ(m_Common.pvHostArea, m_pDevice->VRAM() + cbVRAM - 0x4000 - 0x100000);
    // 4 MB asking for 1 MB: the limit is 1 MB - 16 KB.
    m_pDevice->SetQueryAnswers(1, 1u << 20);
    uint32_t off = 0, cb = 0;
    QuilHGSMIGetHostAreaMapping(&m_Common.guestCtx, 4u << 20, (4u << 20) - 0x4000, &off, &cb);
    EXPECT_EQ(cb, 0xFC000u);
    EXPECT_EQ(off, (4u << 20) - 0x4000 - 0xFC000);
    QuilHGSMIFreeCommon(&m_Common);
}

} // namespace base16_test
