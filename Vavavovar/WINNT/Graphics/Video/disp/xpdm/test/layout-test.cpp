// The display driver's video memory layout behind the frame buffer.
#include "QuilDisp.h"

#include <gtest/gtest.h>

namespace {

TEST(DispLayout, RingHeapAndChannelArea)
{
    struct Case
    {
        ULONG cbVRAM;
        bool fOn;
        ULONG offArea, offRing, cbRing, offHeap, cbHeap;
    };
    // A 1024 x 768 x 32 frame buffer (0x300000 bytes), a 64 KB channel area, rings of at least 64 KB.
    const Case aCases[] = {
        {16u << 20, true, 0xFF0000, 0xCF0000, 0x300000, 0x300000, 0x9F0000},
        {4u << 20, true, 0x3F0000, 0x330000, 0xC0000, 0x300000, 0x30000},
        // 64 KB or less after the frame buffer: no reporting, the rest is heap.
        {0x310000, false, 0x310000, 0x310000, 0, 0x300000, 0x10000},
        {0x308000, false, 0x308000, 0x308000, 0, 0x300000, 0x8000},
        {0x300000, false, 0x300000, 0x300000, 0, 0x300000, 0},
    };
    for (const Case &c : aCases)
    {
        DispLayout l{};
        EXPECT_EQ(quilDispLayout(true, c.cbVRAM, 0x300000, 0x10000, 0x10000, &l), c.fOn) << c.cbVRAM;
        EXPECT_EQ(l.offDisplayInfo, c.offArea) << c.cbVRAM;
        EXPECT_EQ(l.offQLVABuffer, c.offRing) << c.cbVRAM;
        EXPECT_EQ(l.cbQLVABuffer, c.cbRing) << c.cbVRAM;
        EXPECT_EQ(l.offDDrawHeap, c.offHeap) << c.cbVRAM;
        EXPECT_EQ(l.cbDDrawHeap, c.cbHeap) << c.cbVRAM;
        if (c.fOn)
        {
            EXPECT_EQ(l.offQLVABuffer + l.cbQLVABuffer, l.offDisplayInfo);
        }
    }
    // Without reporting from the start: the same plain layout.
    DispLayout l{};
    EXPECT_FALSE(quilDispLayout(false, 16u << 20, 0x300000, 0x10000, 0x10000, &l));
    EXPECT_EQ(l.cbDDrawHeap, (16u << 20) - 0x300000);
    EXPECT_EQ(l.offQLVABuffer, 16u << 20);
}

TEST(DispLayout, OnlyFlatGraphicsModesAreUsable)
{
    struct Case
    {
        ULONG cPlanes, cBits, fAttributes;
        bool fUsable;
    };
    const Case aCases[] = {
        {1, 32, 0x23, true}, {1, 8, 0x2F, true}, {1, 24, 0x23, true},
        {1, 4, 0x23, false},    // 4 bits per pixel
        {1, 32, 0xA3, false},   // banked
        {2, 16, 0x23, false},   // two planes
        {1, 32, 0x21, false},   // not graphics
    };
    for (const Case &c : aCases)
    {
        VIDEO_MODE_INFORMATION m{};
        m.NumberOfPlanes = c.cPlanes;
        m.BitsPerPlane = c.cBits;
        m.AttributeFlags = c.fAttributes;
        EXPECT_EQ(quilDispModeUsable(m), c.fUsable) << c.cPlanes << " " << c.cBits << " " << std::hex << c.fAttributes;
    }
}

} // namespace
