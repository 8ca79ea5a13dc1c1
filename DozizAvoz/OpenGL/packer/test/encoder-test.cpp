// The hand-written encoders: their packets byte for byte in both orders, their refusals and
// the packer's error report.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack-fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using crtest::Bytes;
using crtest::hex;
using crtest::PackRig;
using crtest::packet;

namespace {

TEST(PackHandWritten, BufferObjectPacketsInBothOrders)
{
    unsigned char const ten[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    unsigned char const four[4] = { 0xA, 0xB, 0xC, 0xD };
    GLuint const names[2] = { 5, 7 };
    std::string const target = "92 88 00 00", usage = "E4 88 00 00";
    struct
    {
        const char *what;
        std::function<void()> fn;
        bool fSwap;
        std::string expected;
    } const cases[] = {
        { "BufferData with data", [&] { crPackBufferDataARB(0x8892, 10, ten, 0x88E4); }, false,
          "24 00 00 00 15 00 00 00 " + target + " 0A 00 00 00 " + usage + " 01 00 00 00 " + hex(ten, 10) + " CC CC" },
        { "BufferData without data", [&] { crPackBufferDataARB(0x8892, 100, nullptr, 0x88E4); }, false,
          "18 00 00 00 15 00 00 00 " + target + " 64 00 00 00 " + usage + " 00 00 00 00" },
        { "BufferData of size 0", [&] { crPackBufferDataARB(0x8892, 0, ten, 0x88E4); }, false,
          "18 00 00 00 15 00 00 00 " + target + " 00 00 00 00 " + usage + " 01 00 00 00" },
        { "BufferDataSWAP", [&] { crPackBufferDataARBSWAP(0x8892, 4, four, 0x88E4); }, true,
          "00 00 00 1C 00 00 00 15 00 00 88 92 00 00 00 04 00 00 88 E4 00 00 00 01 0A 0B 0C 0D" },
        { "BufferSubData", [&] { crPackBufferSubDataARB(0x8892, 16, 4, four); }, false,
          "18 00 00 00 16 00 00 00 " + target + " 10 00 00 00 04 00 00 00 0A 0B 0C 0D" },
        { "DeleteBuffers", [&] { crPackDeleteBuffersARB(2, names); }, false,
          "14 00 00 00 33 00 00 00 02 00 00 00 05 00 00 00 07 00 00 00" },
        { "DeleteBuffers of none", [&] { crPackDeleteBuffersARB(0, names); }, false,
          "0C 00 00 00 33 00 00 00 00 00 00 00" },
        { "DeleteFencesSWAP", [&] { GLuint const f[2] = { 1, 2 }; crPackDeleteFencesNVSWAP(2, f); }, true,
          "00 00 00 14 00 00 00 34 00 00 00 02 00 00 00 01 00 00 00 02" },
        { "GetBufferSubData", [&] { crPackGetBufferSubDataARB(0x8892, 8, 12, reinterpret_cast<void *>(0x1000),
                                                              reinterpret_cast<int *>(0x2000)); }, false,
          "24 00 00 00 62 00 00 00 " + target + " 08 00 00 00 0C 00 00 00 00 10 00 00 00 00 00 00 00 20 00 00 00 00 00 00" },
        { "GetBufferSubDataSWAP keeps the pointers", [&] {
              crPackGetBufferSubDataARBSWAP(0x8892, 8, 12, reinterpret_cast<void *>(0x1000),
                                            reinterpret_cast<int *>(0x2000)); }, true,
          "00 00 00 24 00 00 00 62 00 00 88 92 00 00 00 08 00 00 00 0C 00 10 00 00 00 00 00 00 00 20 00 00 00 00 00 00" },
        { "DeleteQueries of none", [&] { crPackDeleteQueriesARB(0, names); }, false,
          "0C 00 00 00 3A 00 00 00 00 00 00 00" },
        { "WindowVisibleRegion of none", [&] { crPackWindowVisibleRegion(3, 0, nullptr); }, false,
          "10 00 00 00 2D 01 00 00 03 00 00 00 00 00 00 00" },
    };
    for (auto const &c : cases)
        EXPECT_EQ(packet(c.fn, c.fSwap), c.expected) << c.what;
}

TEST(PackHandWritten, NullListsSendNothingAndBadSizesAreRefused)
{
    crtest::g_packErrors.clear();
    GLuint const names[1] = { 1 };
    std::function<void()> const silent[] = {
        [] { crPackBufferSubDataARB(1, 0, 4, nullptr); },
        [] { crPackDeleteBuffersARB(2, nullptr); },
        [] { crPackDeleteFencesNVSWAP(2, nullptr); },
        [] { crPackDeleteQueriesARB(2, nullptr); },
    };
    for (auto const &fn : silent)
        EXPECT_EQ(packet(fn), "");
    EXPECT_EQ(crtest::g_packErrors, "");

    std::function<void()> const refused[] = {
        [&] { crPackDeleteBuffersARB(-1, names); },
        [&] { crPackDeleteFencesNV(-1, names); },
        [&] { crPackDeleteQueriesARBSWAP(-1, names); },
        [&] { crPackBufferDataARB(1, -1, nullptr, 2); },
        [&] { crPackBufferSubDataARB(1, 0, GLsizeiptrARB(1) << 32, names); },
        [&] { crPackVonnetParametervCR(1, 0x1404, -1, names); },
        [&] { crPackWindowVisibleRegion(1, -1, nullptr); },
    };
    for (auto const &fn : refused)
    {
        std::string const before = crtest::g_packErrors;
        EXPECT_EQ(packet([&] { crPackErrorFunction(crPackGetContext(), crtest::recordPackError); fn(); }), "");
        EXPECT_EQ(crtest::g_packErrors.substr(before.size(), 5), "1281:") << crtest::g_packErrors;
    }
}

TEST(PackHandWritten, ContextAndWindowCreationCarryAFixedWidthName)
{
    std::string const longName(300, 'n');
    PackRig rig;
    crPackCreateContext(longName.c_str(), 7, 0, reinterpret_cast<GLint *>(0x10), reinterpret_cast<int *>(0x20));
    crPackWindowCreate(nullptr, 3, reinterpret_cast<GLint *>(0x30), reinterpret_cast<int *>(0x40));
    Bytes const d = rig.data();
    ASSERT_EQ(d.size(), 288u + 284u);
    EXPECT_EQ(hex(d, 0, 8), "20 01 00 00 30 00 00 00");
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 263), std::string(255, 'n'));
    EXPECT_EQ(d[263], 0);
    EXPECT_EQ(hex(d, 264, 24), "07 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(d, 288, 8), "1C 01 00 00 18 01 00 00");
    EXPECT_EQ(Bytes(d.begin() + 296, d.begin() + 552), Bytes(256, 0));
    EXPECT_EQ(hex(d, 552, 20), "03 00 00 00 30 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00");

    EXPECT_EQ(packet([] { crPackCreateContextSWAP("x", 1, 2, nullptr, reinterpret_cast<int *>(0x20)); }, true)
                  .substr(0, 23),
              "00 00 01 20 00 00 00 30");
}

TEST(PackHandWritten, ParameterListsKeepTheirExactLength)
{
    crtest::g_packErrors.clear();
    PackRig rig;
    crPackErrorFunction(rig.pc, crtest::recordPackError);
    unsigned char const bytes[3] = { 1, 2, 3 };
    crPackVonnetParametervCR(0x10, 0x1401, 3, bytes);
    crPackEnd();
    Bytes const d = rig.data();
    ASSERT_EQ(d.size(), 27u);
    EXPECT_EQ(hex(d, 0, 27), "17 00 00 00 1A 00 00 00 10 00 00 00 01 14 00 00 03 00 00 00 01 02 03 EF BE AD DE");

    crPackVonnetParametervCR(0x10, 0x140A /* GL_DOUBLE */, 1, bytes);
    EXPECT_EQ(rig.data().size(), 27u);
    EXPECT_EQ(crtest::g_packErrors, "1280:crPackVonnetParametervCR(bad type);");

    GLshort const shorts[2] = { 0x0102, 0x0304 };
    EXPECT_EQ(packet([&] { crPackVonnetParametervCRSWAP(0x10, 0x1402, 2, shorts); }, true),
              "00 00 00 18 00 00 00 1A 00 00 00 10 00 00 14 02 00 00 00 02 01 02 03 04");
}

TEST(PackHandWritten, BeginAndEndMarkSectionsAndFlushForTheBarfSend)
{
    PackRig rig;
    crPackBegin(4);
    EXPECT_EQ(rig.pc->begin_data, rig.pc->buffer.data_start);
    EXPECT_EQ(rig.pc->begin_op, rig.pc->buffer.opcode_start);
    crPackEndSWAP();
    EXPECT_EQ(hex(rig.data()), "04 00 00 00 EF BE AD DE");
    EXPECT_EQ(rig.pc->buffer.has_primitive, 0) << "without barf_ok no flag changes";
    EXPECT_EQ(rig.flushes, 0);

    rig.pc->buffer.barf_ok = 1;
    crPackBegin(4); // the buffer holds other packets: they go first
    EXPECT_EQ(rig.flushes, 1);
    crPackEnd();
    EXPECT_EQ(rig.pc->buffer.has_primitive, 1);
    EXPECT_EQ(rig.pc->buffer.in_primitive, 0);
    crPackBegin(1); // a second section joins the first
    crPackEnd();
    EXPECT_EQ(rig.flushes, 1);
    EXPECT_EQ(rig.opcodes().size(), 4u);
    crPackDeleteBuffersARB(0, reinterpret_cast<const GLuint *>(&rig)); // any other packet splits
    EXPECT_EQ(rig.flushes, 2);
    EXPECT_EQ(rig.pc->buffer.has_primitive, 0);
    EXPECT_EQ(rig.opcodes().size(), 1u);
}

TEST(PackHandWritten, LargeVisibleRegionsGoOutAsHugePackets)
{
    PackRig rig(1024);
    std::vector<GLint> rects(4 * 100);
    for (size_t i = 0; i < rects.size(); i++)
        rects[i] = static_cast<GLint>(i);
    crPackWindowVisibleRegion(9, 100, rects.data());
    ASSERT_EQ(rig.messages.size(), 1u);
    Bytes const &m = rig.messages[0];
    ASSERT_EQ(m.size(), 16u + 1616u);
    EXPECT_EQ(hex(m, 15, 17), "F7 50 06 00 00 2D 01 00 00 09 00 00 00 64 00 00 00");
    EXPECT_EQ(memcmp(m.data() + 32, rects.data(), 1600), 0);
    EXPECT_EXIT(crPackWindowVisibleRegionSWAP(9, 0, nullptr), testing::ExitedWithCode(1),
                "crPackWindowVisibleRegionSWAP unimplemented and shouldn't be called");
}

TEST(PackHandWritten, RefusalsWarnAndReportsNameTheError)
{
    auto capture = [](const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_NE(capture([] { crPackMapBufferARB(1, 2); }).find("Can't pack MapBufferARB command!"), std::string::npos);
    EXPECT_NE(capture([] { crPackUnmapBufferARBSWAP(1); }).find("Can't pack UnmapBufferARB command!"),
              std::string::npos);
    std::string const fb = capture([] { crPackFeedbackBuffer(1, 2, nullptr); });
    EXPECT_NE(fb.find("Packer wont pass FeedbackBuffer()"), std::string::npos);
    EXPECT_NE(fb.find("Try using the feedbackspu"), std::string::npos);
    EXPECT_NE(capture([] { crPackSelectBufferSWAP(1, nullptr); }).find("Packer wont pass SelectBuffer()"),
              std::string::npos);

    PackRig rig;
    unsetenv("CR_DEBUG");
    EXPECT_EQ(capture([] { crPackReportError(1, "f.cpp", 0x0500, "quiet"); }), "");
    setenv("CR_DEBUG", "1", 1);
    EXPECT_NE(capture([] { crPackReportError(12, "f.cpp", 0x0500, "m"); })
                  .find("GL error in packer: f.cpp, line 12: GL_INVALID_ENUM: m"),
              std::string::npos);
    EXPECT_NE(capture([] { crPackReportError(12, "f.cpp", 0x1234, "m"); }).find(": unknown: m"), std::string::npos);
    unsetenv("CR_DEBUG");
}

} // namespace
