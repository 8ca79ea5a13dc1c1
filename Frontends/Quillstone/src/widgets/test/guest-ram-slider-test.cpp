// The guest memory slider's bounds, steps and ranges from the fake host's memory and the fake
// API's guest memory limits.
#include <widgets/QuilGuestRAMSlider.h>

#include "fake-root.h"

#include <QSlider>

#include <gtest/gtest.h>

namespace guest_ram_slider_test {

TEST(GuestRAMSliderTest, BoundsFollowTheBandOfTheHostsMemory)
{
    struct Case
    {
        ULONG uHost, uMinApi, uMaxApi;
        uint uMin, uOptimal, uWarning, uMax;
    };
    const Case cases[] = {
        {2048, 4, 65536, 4, 1024, 1536, 2048},
        {3072, 4, 65536, 4, 1536, 2457, 3072},     /* a band's lower edge belongs to it: 0.8 */
        {4095, 4, 65536, 4, 2047, 3276, 4096},
        {8000, 4, 65536, 4, 5200, 7040, 8192},     /* the maximum lies above the host's memory */
        {16384, 4, 65536, 4, 12288, 15237, 16384}, /* 0.93 truncated */
        {131072, 4, 1048576, 4, 117964, 125829, 131072},
        {16384, 4, 4096, 4, 4096, 4096, 4096},     /* the API's maximum caps all three */
        {0, 4, 65536, 4, 0, 0, 0},                 /* nothing known: everything collapses */
    };
    for (const Case &c : cases)
    {
        FakeRoot root;
        root.host().ulMemorySize = c.uHost;
        root.systemProperties().ulMinGuestRAM = c.uMinApi;
        root.systemProperties().ulMaxGuestRAM = c.uMaxApi;
        root.install();

        QuilGuestRAMSlider slider;
        EXPECT_EQ(slider.minRAM(), c.uMin) << c.uHost;
        EXPECT_EQ(slider.maxOptimalRAM(), c.uOptimal) << c.uHost;
        EXPECT_EQ(slider.maxWarningRAM(), c.uWarning) << c.uHost;
        EXPECT_EQ(slider.maxRAM(), c.uMax) << c.uHost;
        EXPECT_EQ(uint(slider.maximum()), c.uMax) << c.uHost;
        EXPECT_TRUE(slider.isSnappingEnabled());
    }
}

TEST(GuestRAMSliderTest, StepsComeFromTheMaximumAndTheMinimumIsRoundedDownToOne)
{
    EXPECT_EQ(QuilGuestRAMSlider::pageStepFor(0), 4u);
    EXPECT_EQ(QuilGuestRAMSlider::pageStepFor(128), 4u);
    EXPECT_EQ(QuilGuestRAMSlider::pageStepFor(2048), 64u);
    EXPECT_EQ(QuilGuestRAMSlider::pageStepFor(2049), 128u);
    EXPECT_EQ(QuilGuestRAMSlider::pageStepFor(3072), 128u);

    FakeRoot root;
    root.host().ulMemorySize = 3072;
    root.systemProperties().ulMinGuestRAM = 200;
    root.install();
    QuilGuestRAMSlider slider(Qt::Vertical);
    EXPECT_EQ(slider.orientation(), Qt::Vertical);
    EXPECT_EQ(slider.pageStep(), 128);
    EXPECT_EQ(slider.singleStep(), 32);
    EXPECT_EQ(slider.tickInterval(), 128);
    /* Below the API's minimum: such sizes show outside the optimal range. */
    EXPECT_EQ(slider.minimum(), 128);
    EXPECT_EQ(slider.minRAM(), 200u);
}

} // namespace guest_ram_slider_test
