// The pixel-transfer encoders: DrawPixels and Bitmap with their images, ReadPixels with the
// pack parameters, ZPixCR and GetTexImage; and an image too big for the buffer, which leaves
// as a huge message between the packets around it.
#include "cr_opcodes.h"
#include "cr_pack.h"
#include "cr_packfunctions.h"
#include "cr_pixeldata.h"

#include "pack-fixture.h"
#include "pixel-store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pixel_test {

using crtest::cat;
using crtest::hex;
using crtest::words;

// Each row gives a name, the call, whether the packet is byte-swapped, its opcode and the expected
// bytes. Where a packet opens with a length word, that length counts the word itself and the
// padding, so changing a field means changing the number as well.
TEST(PackPixels, PacketsInBothOrders)
{
    // The bytes run from A0 to AF without a repeat, so a byte copied from the wrong offset shows
    // up in the comparison.
    unsigned char image[16];
    for (int i = 0; i < 16; i++)
        image[i] = static_cast<unsigned char>(0xA0 + i);
    CRPixelStoreState const packed = crtest::pixelStore(1);
    CRPixelStoreState const aligned4 = crtest::pixelStore(4);
    auto *pixels = reinterpret_cast<GLvoid *>(0x5000);
    auto *writeback = reinterpret_cast<int *>(0x6000);
    // 0x5000 as eight bytes, low byte first. The SWAP rows expect this same string, because
    // network pointers keep their byte order while the words around them are reversed.
    std::string const pixelsPointer = "00 50 00 00 00 00 00 00";
    auto const f = crtest::bitsOf;
    // With no pixels the word before the pointer word is 1 and the pointer word 0; with an image
    // they are 0 and the image's pointer word. Bitmap follows the same pattern: its 9-bit rows
    // take 2 bytes each at alignment 1, so two rows add 4 bytes to a 36-byte header, giving 40.
    crtest::expectPackets({
        { "DrawPixels without pixels", [&] { crPackDrawPixels(0, 3, GL_RGB, GL_UNSIGNED_BYTE, nullptr, &packed); },
          false, CR_DRAWPIXELS_OPCODE, words({ 28, 0, 3, GL_RGB, GL_UNSIGNED_BYTE, 1, 0 }) },
        { "DrawPixels of a 2 x 2 RGB image from rows aligned to 4", [&] {
              // A row of two RGB pixels is 6 bytes, padded to 8 in the source by the alignment of
              // 4. The packet takes bytes 0 to 5 and 8 to 13 and leaves the padding out: 28 + 12 =
              // 40.
              crPackDrawPixels(2, 2, GL_RGB, GL_UNSIGNED_BYTE, image, &aligned4); },
          false, CR_DRAWPIXELS_OPCODE,
          cat({ words({ 40, 2, 2, GL_RGB, GL_UNSIGNED_BYTE, 0, crtest::pointerWord(image) }), hex(image, 6),
                hex(image + 8, 6) }) },
        { "DrawPixelsSWAP", [&] { crPackDrawPixelsSWAP(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image, &packed); },
          true, CR_DRAWPIXELS_OPCODE,
          cat({ words({ 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0, crtest::pointerWord(image) }, true),
                hex(image, 4) }) },
        { "ReadPixels of 3 RGB pixels with alignment 4", [&] {
              // Three RGB pixels make 9 bytes, which alignment 4 rounds up to 12. The packet
              // carries both figures: 12 ahead of the pack parameters, and 9 between the skips and
              // the row length.
              crPackReadPixels(1, 2, 3, 1, GL_RGB, GL_UNSIGNED_BYTE, pixels, &aligned4, writeback); },
          false, CR_READPIXELS_OPCODE,
          cat({ words({ 1, 2, 3, 1, GL_RGB, GL_UNSIGNED_BYTE, 12, 4, 0, 0, 9, 0 }), pixelsPointer }) },
        { "ReadPixels of 3 RGB pixels with alignment 1", [&] {
              // Different values for the two skips and the row length reveal fields written in the
              // wrong order. The row length of 7 travels as it is and does not widen the stride,
              // which stays 3 x 3 = 9.
              CRPixelStoreState pack = crtest::pixelStore(1);
              pack.skipRows = 5;
              pack.skipPixels = 6;
              pack.rowLength = 7;
              crPackReadPixels(1, 2, 3, 1, GL_RGB, GL_UNSIGNED_BYTE, pixels, &pack, writeback); },
          false, CR_READPIXELS_OPCODE,
          cat({ words({ 1, 2, 3, 1, GL_RGB, GL_UNSIGNED_BYTE, 9, 1, 5, 6, 9, 7 }), pixelsPointer }) },
        { "ReadPixelsSWAP", [&] {
              crPackReadPixelsSWAP(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels, &aligned4, writeback); },
          true, CR_READPIXELS_OPCODE,
          cat({ words({ 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 4, 0 }, true), pixelsPointer }) },
        { "Bitmap 9 x 2", [&] { crPackBitmap(9, 2, 0.5f, 1, 2, 3, image, &packed); },
          false, CR_BITMAP_OPCODE,
          cat({ words({ 40, 9, 2, f(0.5f), f(1), f(2), f(3), 0, crtest::pointerWord(image) }), hex(image, 4) }) },
        { "Bitmap as a raster-position move", [&] { crPackBitmap(0, 0, 0, 0, 4, 5, nullptr, &packed); },
          false, CR_BITMAP_OPCODE, words({ 36, 0, 0, 0, 0, f(4), f(5), 1, 0 }) },
        { "BitmapSWAP", [&] { crPackBitmapSWAP(8, 1, 0, 0, 1, 0, image, &packed); },
          true, CR_BITMAP_OPCODE,
          cat({ words({ 40, 8, 1, 0, 0, f(1), 0, 0, crtest::pointerWord(image) }, true), hex(image, 1),
                "CC CC CC" }) },
        { "ZPixCR of 10 bytes", [&] { crPackZPixCR(4, 5, GL_RGBA, GL_UNSIGNED_BYTE, 7, 8, 10, image); },
          false, CR_EXTENDED_OPCODE,
          cat({ words({ 52, CR_ZPIXCR_SUBOPCODE, 4, 5, GL_RGBA, GL_UNSIGNED_BYTE, 7, 8, 10 }), hex(image, 10),
                "00 00 00 00 CC CC" }) },
        { "GetTexImage", [&] {
              // The packet ends with the pixel pointer and then the writeback pointer: 24 + 8 + 8
              // = 40. The ReadPixels packets above carry the pixel pointer alone, although a
              // writeback pointer is passed to them too.
              crPackGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_FLOAT, pixels, &aligned4, writeback); },
          false, CR_EXTENDED_OPCODE,
          cat({ words({ 40, CR_GETTEXIMAGE_SUBOPCODE, GL_TEXTURE_2D, 1, GL_RGBA, GL_FLOAT }), pixelsPointer,
                "00 60 00 00 00 00 00 00" }) },
        { "GetTexImageSWAP", [&] {
              // A null pack record gives the same 40-byte layout as the row above, so this packet
              // holds nothing taken from the record.
              crPackGetTexImageSWAP(GL_TEXTURE_2D, 1, GL_RGBA, GL_FLOAT, pixels, nullptr, writeback); },
          true, CR_EXTENDED_OPCODE,
          cat({ words({ 40, CR_GETTEXIMAGE_SUBOPCODE, GL_TEXTURE_2D, 1, GL_RGBA, GL_FLOAT }, true), pixelsPointer,
                "00 60 00 00 00 00 00 00" }) },
    });
}

TEST(PackPixels, DroppedAndRefusedCallsSendNothing)
{
    unsigned char image[4] = {};
    CRPixelStoreState const pack = crtest::pixelStore(4);
    // An empty error string means that the call is dropped in silence; the other rows must report
    // exactly the text given. The number in front is the GL error in decimal: 1280 is
    // GL_INVALID_ENUM and 1281 is GL_INVALID_VALUE.
    struct
    {
        const char *what;
        std::function<void()> fn;
        std::string error;
    } const cases[] = {
        { "DrawPixels of width 0", [&] { crPackDrawPixels(0, 2, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr); }, "" },
        { "DrawPixels of negative size", [&] { crPackDrawPixels(-1, -1, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr); },
          "" },
        { "ZPixCR without pixels", [&] { crPackZPixCR(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, 4, nullptr); }, "" },
        { "ReadPixels of bitmap pixels", [&] {
              crPackReadPixels(0, 0, 1, 1, GL_RGB, GL_BITMAP, image, &pack, nullptr); },
          "1280:crPackReadPixels(format 0x1907 or type 0x1a00);" },
        { "ReadPixelsSWAP of bitmap pixels", [&] {
              crPackReadPixelsSWAP(0, 0, 1, 1, GL_RGB, GL_BITMAP, image, &pack, nullptr); },
          "1280:crPackReadPixelsSWAP(format 0x1907 or type 0x1a00);" },
        { "ReadPixels of negative width", [&] {
              crPackReadPixels(0, 0, -1, 1, GL_RGB, GL_UNSIGNED_BYTE, image, &pack, nullptr); },
          "1281:crPackReadPixels(bad size);" },
        { "Bitmap of negative width", [&] { crPackBitmap(-8, 1, 0, 0, 0, 0, image, nullptr); },
          "1281:crPackBitmap(bad size);" },
        { "ZPixCR of negative length", [&] { crPackZPixCR(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, -4, image); },
          "1281:crPackZPixCR(bad length);" },
    };
    for (auto const &c : cases)
    {
        // The recorder's string is shared by the whole test program, so a report left from an
        // earlier case would fail the comparison below.
        crtest::g_packErrors.clear();
        // The recorder is installed inside the callback because it must go on the context that is
        // current while packet() runs the call.
        EXPECT_EQ(crtest::packet([&] { crPackErrorFunction(crPackGetContext(), crtest::recordPackError); c.fn(); }),
                  "") << c.what;
        EXPECT_EQ(crtest::g_packErrors, c.error) << c.what;
    }
}

/** The debug line of a dropped DrawPixels, in a fresh process whose debug output is on. */
TEST(PackPixels, DroppedDrawPixelsSaySoUnderDebug)
{
    unsigned char image[4] = {};
    // In this style the death test runs the test binary again instead of going on from a fork, so
    // nothing that earlier tests set up in the process carries over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 2 if either call queued an opcode, so the exit code proves that nothing
    // was packed while the pattern checks the text. The pattern spans line breaks and needs the
    // plain call's message before the SWAP one.
    EXPECT_EXIT(
        {
            setenv("CR_DEBUG", "1", 1);
            crtest::PackRig rig;
            crPackDrawPixels(0, 2, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr);
            crPackDrawPixelsSWAP(0, 2, GL_RGBA, GL_UNSIGNED_BYTE, image, nullptr);
            exit(rig.opcodes().empty() ? 0 : 2);
        },
        testing::ExitedWithCode(0), "crPackDrawPixels: 0 image size, ignoring(.|\n)*crPackDrawPixels:SWAP 0 image");
}

/** A huge image leaves as its own message, in order with the packets around it. */
TEST(PackPixels, ImagesLargerThanTheBufferLeaveAsHugeMessages)
{
    // 5,242,880 bytes, less than the image's 5,760,000. Raising this above the image size would
    // let the image fit and defeat the test.
    constexpr int kBuffer = 5 * 1024 * 1024;
    constexpr int kSide = 1200;                     // 1200 x 1200 RGBA: 5,760,000 bytes
    std::vector<unsigned char> image(static_cast<size_t>(kSide) * kSide * 4);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a shifted or partly copied image does
    // not match.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 7);
    CRPixelStoreState const unpack = crtest::pixelStore(4);
    for (bool fSwap : { false, true })
    {
        crtest::PackRig rig(kBuffer, fSwap);
        (fSwap ? crPackColor3ubSWAP : crPackColor3ub)(1, 2, 3);
        (fSwap ? crPackTexSubImage2DSWAP : crPackTexSubImage2D)(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA,
                                                               GL_UNSIGNED_BYTE, image.data(), &unpack);
        (fSwap ? crPackColor3ubSWAP : crPackColor3ub)(4, 5, 6);
        // The second colour is still in the buffer at this point; sending it produces the third
        // message.
        rig.send();
        // This has to stop the test on failure, since the lines below index all three messages.
        ASSERT_EQ(rig.messages.size(), 3u) << fSwap;
        EXPECT_EQ(hex(rig.messages[0], 16, 3), "01 02 03");
        // The swapped packet's header is 8 bytes shorter, so the pixels start at offset 52 of the
        // message instead of 60.
        uint32_t const cbHeader = fSwap ? 36 : 44;
        uint32_t const cbPacket = cbHeader + static_cast<uint32_t>(image.size());
        crtest::Bytes const &huge = rig.messages[1];
        ASSERT_EQ(huge.size(), 16u + cbPacket);
        // Bytes 8 to 11 of the message hold the opcode count, in the byte order of the connection.
        // The single opcode is the last byte of the next word, at 15, and the packet starts at 16.
        EXPECT_EQ(hex(huge, 8, 4), words({ 1 }, fSwap));
        EXPECT_EQ(huge[15], CR_TEXSUBIMAGE2D_OPCODE);
        EXPECT_EQ(hex(huge, 16, 4), words({ cbPacket }, fSwap));
        // The pixels are single bytes and stay in the same order in both runs; the words of the
        // header are what gets reversed.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), huge.begin() + 16 + cbHeader)) << fSwap;
        EXPECT_EQ(hex(rig.messages[2], 16, 3), "04 05 06");
    }
}

} // namespace pixel_test
