// The older-model miniport's mode table: the alternating index of host requests, the bound of
// the 194-record table, and the custom mode of the registry.
#include "xpdm-world.h"

#include <nt/reg.h>

#include <cstring>

using xpdm_world::XpdmWorld;

namespace {

class XpdmModes : public XpdmWorld
{
protected:
    void SetDword(const std::u16string &name, uint32_t u32)
    {
        std::u16string const key = m_pAdapter->RegistryKey();
        UNICODE_STRING uKey{USHORT(key.size() * 2), USHORT(key.size() * 2), const_cast<PWSTR>(key.c_str())};
        OBJECT_ATTRIBUTES attr;
        InitializeObjectAttributes(&attr, &uKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE hKey = nullptr;
        ASSERT_EQ(ZwOpenKey(&hKey, KEY_READ | KEY_WRITE, &attr), STATUS_SUCCESS);
        UNICODE_STRING uName{USHORT(name.size() * 2), USHORT(name.size() * 2), const_cast<PWSTR>(name.c_str())};
        EXPECT_EQ(ZwSetValueKey(hKey, &uName, 0, REG_DWORD, &u32, 4), STATUS_SUCCESS);
        ZwClose(hKey);
    }

    static uint32_t IndexOf(const std::vector<VIDEO_MODE_INFORMATION> &modes, uint32_t cx, uint32_t cy, uint32_t cBits)
    {
        uint32_t iFound = 0;
        for (const VIDEO_MODE_INFORMATION &m : modes)
            if (m.VisScreenWidth == cx && m.VisScreenHeight == cy && m.BitsPerPlane == cBits)
                iFound = m.ModeIndex;   // the last one: the request sits behind the standard list
        return iFound;
    }

    void SetMode(uint32_t cx, uint32_t cy, uint32_t cBits)
    {
        uint32_t const iMode = IndexOf(Modes(), cx, cy, cBits);
        ASSERT_NE(iMode, 0u);
        ASSERT_EQ(Request(IOCTL_VIDEO_SET_CURRENT_MODE, &iMode, 4, nullptr, 0), NO_ERROR);
    }
};

TEST_F(XpdmModes, ModeRecordsFollowTheDepth)
{
    Start();
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes();
    ASSERT_GE(modes.size(), 4u);
    // 800 x 600 at every depth first, each index its position + 1; the 32-bit one is the
    // display's custom mode, requested behind the list, and its place holds a copy of entry 2.
    EXPECT_EQ(modes[3].BitsPerPlane, 24u);
    for (uint32_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(modes[i].VisScreenWidth, 800u);
        EXPECT_EQ(modes[i].BitsPerPlane, 8u * (i + 1));
    }
    for (uint32_t i = 0; i < modes.size(); i++)
        EXPECT_EQ(modes[i].ModeIndex, i + 1);
    EXPECT_EQ(modes[0].AttributeFlags, 0x2Fu);
    EXPECT_EQ(modes[1].RedMask, 0xF800u);
    EXPECT_EQ(modes[2].ScreenStride, 800 * 3);
    EXPECT_EQ(modes[3].BlueMask, 0xFFu);
    // 24 bits are offered by this miniport.
    EXPECT_NE(IndexOf(modes, 1024, 768, 24), 0u);
}

TEST_F(XpdmModes, HostRequestsAlternateTheirIndex)
{
    Start();
    SetMode(1024, 768, 32);
    m_pDev->SetDisplayChangeRequest(1280, 1024, 32, 0);
    std::vector<VIDEO_MODE_INFORMATION> const first = Modes();
    m_pDev->SetDisplayChangeRequest(1152, 864, 16, 0);
    std::vector<VIDEO_MODE_INFORMATION> const second = Modes();
    std::vector<VIDEO_MODE_INFORMATION> const again = Modes();
    EXPECT_EQ(first.size(), second.size());
    uint32_t const i1 = IndexOf(first, 1280, 1024, 32), i2 = IndexOf(second, 1152, 864, 16);
    ASSERT_NE(i1, 0u);
    ASSERT_NE(i2, 0u);
    EXPECT_NE(i1, i2);
    EXPECT_EQ(IndexOf(again, 1152, 864, 16), i2);
    // The request is listed once: earlier equal entries became copies of entry 2.
    unsigned cSeen = 0;
    for (const VIDEO_MODE_INFORMATION &m : second)
        cSeen += m.VisScreenWidth == 1152 && m.VisScreenHeight == 864 && m.BitsPerPlane == 16;
    EXPECT_EQ(cSeen, 1u);
    // A request for another display is not this device's.
    m_pDev->SetDisplayChangeRequest(1400, 1050, 32, 1);
    EXPECT_EQ(IndexOf(Modes(), 1400, 1050, 32), IndexOf(first, 1400, 1050, 32));
}

class XpdmManyModes : public XpdmModes
{
protected:
    xpdm_world::WorldConfig Config() override
    {
        xpdm_world::WorldConfig w;
        w.cbVRAM = 64u << 20;
        return w;
    }
};

TEST_F(XpdmManyModes, TheTableKeepsRoomForTheModesBehindTheStandardList)
{
    // Every standard mode fits and 800 x 600 comes twice per depth: 64 standard records.
    m_pDev->SetHeightReduction(20);
    Start();
    // 128 extra registry modes fill the standard list to its bound.
    for (unsigned k = 0; k < 128; k++)
    {
        std::u16string const n = u"CustomMode" + [&] {
            std::string s = std::to_string(k);
            return std::u16string(s.begin(), s.end());
        }();
        SetDword(n + u"Width", 640);
        SetDword(n + u"Height", 480);
        SetDword(n + u"BPP", 16);
    }
    m_pDev->SetDisplayChangeRequest(1280, 960, 32, 0);
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes();
    ASSERT_LE(modes.size(), QUIL_VIDEO_MODE_TABLE_SIZE);
    EXPECT_EQ(modes.size(), QUIL_VIDEO_MODE_TABLE_SIZE);
    // Behind the list: the display's custom mode, then the request twice (no mode set yet).
    const VIDEO_MODE_INFORMATION &last = modes.back();
    EXPECT_EQ(last.VisScreenWidth, 1280u);
    EXPECT_EQ(last.VisScreenHeight, 960u);
    EXPECT_EQ(modes[modes.size() - 2].VisScreenWidth, 1280u);
    EXPECT_EQ(last.ModeIndex, QUIL_VIDEO_MODE_TABLE_SIZE);
}

TEST_F(XpdmModes, RegistryCustomModeOfTheDisplayIsOffered)
{
    Start();
    SetDword(u"CustomXRes", 1400);
    SetDword(u"CustomYRes", 900);
    SetDword(u"CustomBPP", 32);
    // Custom modes are read when the device initialises.
    ASSERT_TRUE(m_pAdapter->Initialize());
    std::vector<VIDEO_MODE_INFORMATION> const modes = Modes();
    EXPECT_NE(IndexOf(modes, 1400, 900, 32), 0u);
}

} // namespace
