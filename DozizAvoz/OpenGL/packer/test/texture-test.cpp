// The texture encoders: image packets with their no-image flag, pixel word and tightly packed
// image, the byte-swapping twins' shorter headers, the parameter packets under their vector
// form's opcode, the name lists and the queries.
#include "cr_opcodes.h"
#include "cr_pack.h"
#include "cr_pixeldata.h"

#include "pack-fixture.h"
#include "pixel-store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace texture_test {

using crtest::cat;
using crtest::doubleWords;
using crtest::hex;
using crtest::pixelStore;
using crtest::words;

// Each row gives a label, the call, whether the packet's words are byte-swapped, the opcode and
// the expected bytes. The first word is the length in bytes and counts itself: a plain 2D image
// without data is the length, eight header words, the flag and the pixel word, 11 words or 44
// bytes.
TEST(PackTexture, ImagePacketsCarryFlagWordAndTightRows)
{
    // Row length 3 makes a row of four-byte RGBA pixels 12 bytes, which alignment 4 leaves as it
    // is. A 2-pixel-wide image read through this store therefore leaves a 4-byte gap after each
    // row, and the packets must not carry it.
    CRPixelStoreState const unpack = pixelStore(4, 3);
    // Two rows of a 3-pixel-wide RGBA image: rows 12 bytes apart, of which 8 are used.
    unsigned char source[24];
    // Every byte equals its own index, so a row or skip taken from the wrong offset shows up in
    // the expected bytes.
    for (int i = 0; i < 24; i++)
        source[i] = static_cast<unsigned char>(i);
    // A named image: "ab", its NUL, then the 2 x 1 RGB pixels behind it.
    char const named[] = "ab\0\x11\x12\x13\x14\x15\x16";
    // With an unpack buffer bound, GL reads the pixels argument as an offset into that buffer, so
    // this is the number 256 in pointer form and must not be dereferenced.
    auto const *pv256 = reinterpret_cast<const GLvoid *>(256);
    std::string const header2D = words({ GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE });
    crtest::expectPackets({
        { "TexImage2D without pixels", [&] { crPackTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA,
                                                              GL_UNSIGNED_BYTE, nullptr, &unpack); },
          false, CR_TEXIMAGE2D_OPCODE, cat({ words({ 44 }), header2D, words({ 1, 0 }) }) },
        { "TexImage2D with an unpack buffer bound", [&] {
              // The binding object has to live through the call, and its scope ends with the
              // lambda, so the rows after it again pass real client memory.
              crtest::UnpackBufferBound b;
              crPackTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pv256, &unpack); },
          false, CR_TEXIMAGE2D_OPCODE, cat({ words({ 44 }), header2D, words({ 1, 256 }) }) },
        { "TexImage2D with alignment 4 and row length 3", [&] {
              // Rows start at source + 0 and source + 12, and 8 bytes are taken from each. The 16
              // packed bytes raise the length from 44 to 60, and the flag is 0 because an image
              // follows.
              crPackTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, source, &unpack); },
          false, CR_TEXIMAGE2D_OPCODE,
          cat({ words({ 60 }), header2D, words({ 0, crtest::pointerWord(source) }), hex(source, 8),
                hex(source + 12, 8) }) },
        { "TexImage2D of a named image", [&] {
              // With type 1 the packer has to find the end of the name itself: 3 bytes for "ab"
              // and its NUL plus 2 * 1 * 3 pixel bytes make 9. These are padded to 12, so the
              // length is 44 + 12 = 56, with CC expected in the three padding bytes.
              crPackTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 1, 0, GL_RGB, 1, named, nullptr); },
          false, CR_TEXIMAGE2D_OPCODE,
          cat({ words({ 56, GL_TEXTURE_2D, 0, GL_RGB, 2, 1, 0, GL_RGB, 1, 0, crtest::pointerWord(named) }),
                hex(reinterpret_cast<const unsigned char *>(named), 9), "CC CC CC" }) },
        { "TexImage1D applies skips", [&] {
              // One skipped RGBA pixel moves the read position by 4 bytes. The image bytes
              // therefore come from source + 4, while the pixel word is still made from the
              // unskipped pointer.
              CRPixelStoreState const skip = pixelStore(1, 0, 0, 1);
              crPackTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, source, &skip); },
          false, CR_TEXIMAGE1D_OPCODE,
          cat({ words({ 44, GL_TEXTURE_1D, 0, GL_RGBA, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0,
                        crtest::pointerWord(source) }), hex(source + 4, 4) }) },
        { "TexSubImage3D copies the image as it is", [&] {
              // The store's row length of 3 would put the second 1 x 1 slice at source + 12. The
              // packet is expected to hold source[0] to source[7] instead, so this call takes its
              // slices back to back and the store has no effect.
              crPackTexSubImage3D(GL_TEXTURE_3D, 0, 1, 2, 3, 1, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE, source, &unpack); },
          false, CR_TEXSUBIMAGE3D_OPCODE,
          cat({ words({ 60, GL_TEXTURE_3D, 0, 1, 2, 3, 1, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE, 0,
                        crtest::pointerWord(source) }), hex(source, 8) }) },
        { "TexImage2DSWAP has no pixel word", [&] {
              // The missing image is still announced by the final 1, but the header stops there:
              // ten words, 40 bytes, against 44 for the plain form. The length word is
              // byte-swapped like the rest.
              crPackTexImage2DSWAP(GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, &unpack); },
          true, CR_TEXIMAGE2D_OPCODE,
          words({ 40, GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, 1 }, true) },
        { "TexSubImage2DSWAP has neither flag nor word", [&] {
              // Nine header words take 36 bytes and the two tight rows 16, giving 52. The swap
              // applies to the header words; the image, being single bytes, keeps its order.
              crPackTexSubImage2DSWAP(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, source, &unpack); },
          true, CR_TEXSUBIMAGE2D_OPCODE,
          cat({ words({ 52, GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE }, true), hex(source, 8),
                hex(source + 12, 8) }) },
        { "TexSubImage3DSWAP puts its image at payload offset 40", [&] {
              // The offset in the label counts from behind the length word: ten header words are
              // 40 bytes, so the image starts 44 bytes into the packet and the total is 48.
              crPackTexSubImage3DSWAP(GL_TEXTURE_3D, 0, 1, 2, 3, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, source,
                                      &unpack); },
          true, CR_TEXSUBIMAGE3D_OPCODE,
          cat({ words({ 48, GL_TEXTURE_3D, 0, 1, 2, 3, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE }, true),
                hex(source, 4) }) },
        { "CompressedTexImage2DARB without data", [&] {
              // Extended packets put the sub-opcode right after the length. The imageSize of 8 is
              // sent although no data follows; the flag of 1 tells the reader not to expect those
              // 8 bytes.
              crPackCompressedTexImage2DARB(GL_TEXTURE_2D, 0, 0x83F0, 4, 4, 0, 8, nullptr); },
          false, CR_EXTENDED_OPCODE,
          words({ 44, CR_COMPRESSEDTEXIMAGE2DARB_SUBOPCODE, GL_TEXTURE_2D, 0, 0x83F0, 4, 4, 0, 8, 1, 0 }) },
        { "CompressedTexSubImage1DARBSWAP with data", [&] {
              // Three data bytes are padded by one to keep the packet a whole number of words: 36
              // + 3 + 1 = 40. The data is not reversed, unlike the words before it.
              crPackCompressedTexSubImage1DARBSWAP(GL_TEXTURE_1D, 0, 4, 4, 0x83F0, 3, source); },
          true, CR_EXTENDED_OPCODE,
          cat({ words({ 40, CR_COMPRESSEDTEXSUBIMAGE1DARB_SUBOPCODE, GL_TEXTURE_1D, 0, 4, 4, 0x83F0, 3, 0 }, true),
                hex(source, 3), "CC" }) },
    });
}

// Scalar calls share the vector form's opcode, so the pname decides how many values a packet
// holds: four for a colour or plane, one for a mode. A reader derives the same count from the
// pname, which is why a scalar call must send as many values as the vector call.
TEST(PackTexture, ParameterPacketsUseTheVectorFormAndItsCount)
{
    GLfloat const color[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    GLdouble const plane[4] = { 1.5, -2, 0.125, 8 };
    GLint const wrap = GL_CLAMP;
    // The expected words are integers, so floats are compared by their bit patterns. An enum
    // passed through a float call is converted first: GL_MODULATE, 0x2100, travels as the bits of
    // 8448.0f.
    auto const f = crtest::bitsOf;
    crtest::expectPackets({
        { "TexParameterfv with the border colour", [&] {
              crPackTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, color); },
          false, CR_TEXPARAMETERFV_OPCODE,
          words({ 28, GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, f(0.25f), f(0.5f), f(0.75f), f(1.0f) }) },
        { "TexParameteriv", [&] { crPackTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap); },
          false, CR_TEXPARAMETERIV_OPCODE, words({ 16, GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP }) },
        { "TexParameterf reads its one value", [&] {
              // The border colour takes four values but the caller supplies one. The other three
              // must be sent as zeros, not read from memory behind the argument, so the length is
              // 28 as in the vector form.
              crPackTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, 0.5f); },
          false, CR_TEXPARAMETERFV_OPCODE,
          words({ 28, GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, f(0.5f), 0, 0, 0 }) },
        { "TexGendv with the object plane", [&] { crPackTexGendv(GL_S, GL_OBJECT_PLANE, plane); },
          false, CR_TEXGENDV_OPCODE,
          cat({ words({ 44, GL_S, GL_OBJECT_PLANE }), doubleWords(1.5), doubleWords(-2), doubleWords(0.125),
                doubleWords(8) }) },
        { "TexGeni", [&] { crPackTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP); },
          false, CR_TEXGENIV_OPCODE, words({ 16, GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP }) },
        { "TexEnvfv with the environment colour", [&] {
              crPackTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color); },
          false, CR_TEXENVFV_OPCODE,
          words({ 28, GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, f(0.25f), f(0.5f), f(0.75f), f(1.0f) }) },
        { "TexEnvf", [&] { crPackTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE); },
          false, CR_TEXENVFV_OPCODE, words({ 16, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, f(GL_MODULATE) }) },
        { "TexGendvSWAP reverses whole doubles", [&] { crPackTexGendvSWAP(GL_T, GL_EYE_PLANE, plane); },
          true, CR_TEXGENDV_OPCODE,
          cat({ words({ 44, GL_T, GL_EYE_PLANE }, true), doubleWords(1.5, true), doubleWords(-2, true),
                doubleWords(0.125, true), doubleWords(8, true) }) },
        { "TexEnviSWAP", [&] { crPackTexEnviSWAP(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL); },
          true, CR_TEXENVIV_OPCODE, words({ 16, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL }, true) },
    });

    // The error log is global and appended to, and the comparison below covers the whole string,
    // so leftovers from earlier calls would make it fail.
    crtest::g_packErrors.clear();
    crtest::PackRig rig;
    crPackErrorFunction(rig.pc, crtest::recordPackError);
    // Both byte orders are expected to refuse the pname with 1280, GL_INVALID_ENUM, and to report
    // it under the same name, without the SWAP suffix.
    for (auto *fn : { crPackTexParameteri, crPackTexParameteriSWAP })
        EXPECT_TRUE(crtest::returnsWithoutLocking(rig.pc, [&] { fn(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, 1); }));
    EXPECT_EQ(crtest::g_packErrors,
              "1280:crPackTexParameter(bad pname);1280:crPackTexParameter(bad pname);");
    // An error report alone is not enough: a refused call must also leave no opcode in the buffer.
    EXPECT_TRUE(rig.opcodes().empty());
}

TEST(PackTexture, NameListsAndQueries)
{
    // The array is longer than some of the counts passed below. A count of 2 must send 7 and 8 but
    // not 9, and a count of 0 still sends a packet of just length and count, 8 bytes.
    GLuint const names[3] = { 7, 8, 9 };
    GLfloat const priorities[2] = { 0.5f, 1.0f };
    // These addresses are made up and point at nothing usable. The packers may send the pointer
    // values, but reading or writing through them would crash the test.
    auto *residences = reinterpret_cast<GLboolean *>(0x1000);
    auto *result = reinterpret_cast<GLboolean *>(0x2000);
    auto *writeback = reinterpret_cast<int *>(0x3000);
    // Two 8-byte little-endian pointers, 0x1000 and then 0x3000. The result pointer 0x2000 is
    // absent, because the plain packet does not carry it.
    std::string const pointers = "00 10 00 00 00 00 00 00 00 30 00 00 00 00 00 00";
    crtest::expectPackets({
        { "DeleteTextures of none", [&] { crPackDeleteTextures(0, names); }, false, CR_DELETETEXTURES_OPCODE,
          words({ 8, 0 }) },
        { "DeleteTexturesSWAP", [&] { crPackDeleteTexturesSWAP(2, names); }, true, CR_DELETETEXTURES_OPCODE,
          words({ 16, 2, 7, 8 }, true) },
        { "PrioritizeTextures", [&] { crPackPrioritizeTextures(2, names, priorities); }, false,
          CR_PRIORITIZETEXTURES_OPCODE, words({ 24, 2, 7, 8, crtest::bitsOf(0.5f), crtest::bitsOf(1.0f) }) },
        { "AreTexturesResident", [&] { crPackAreTexturesResident(3, names, residences, result, writeback); },
          false, CR_EXTENDED_OPCODE, cat({ words({ 40, CR_ARETEXTURESRESIDENT_SUBOPCODE, 3, 7, 8, 9 }), pointers }) },
        { "AreTexturesResidentSWAP sends the result pointer too", [&] {
              // Six words and three pointers give 24 + 24 = 48 bytes, against 40 for the plain
              // form. The pointers stay in little-endian order even here, where the words are
              // reversed.
              crPackAreTexturesResidentSWAP(3, names, residences, result, writeback); },
          true, CR_EXTENDED_OPCODE,
          cat({ words({ 48, CR_ARETEXTURESRESIDENT_SUBOPCODE, 3, 7, 8, 9 }, true), "00 10 00 00 00 00 00 00",
                "00 20 00 00 00 00 00 00 00 30 00 00 00 00 00 00" }) },
        { "GetCompressedTexImageARB", [&] {
              crPackGetCompressedTexImageARB(GL_TEXTURE_2D, 2, residences, writeback); },
          false, CR_EXTENDED_OPCODE,
          cat({ words({ 32, CR_GETCOMPRESSEDTEXIMAGEARB_SUBOPCODE, GL_TEXTURE_2D, 2 }), pointers }) },
    });
    crtest::PackRig rig;
    // This call ends the process, so it runs in a child process that must exit with code 1 and
    // print the message; the test itself carries on.
    EXPECT_EXIT(crPackGetCompressedTexImageARBSWAP(GL_TEXTURE_2D, 0, residences, writeback),
                testing::ExitedWithCode(1), "GetCompressedTexImageARB needs to be special cased!");
}

TEST(PackTexture, RefusalsSendNothing)
{
    // Far smaller than the sizes claimed below, so an oversized image has to be refused from its
    // dimensions before any pixel is read.
    unsigned char pixels[16] = {};
    struct
    {
        const char *what;
        std::function<void()> fn;
        std::string error;
    } const cases[] = {
        { "a negative width", [&] { crPackTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, -1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                                     pixels, nullptr); },
          "1281:crPackTexImage2D(bad size);" },
        { "an image the length word cannot cover", [&] {
              // 4096 * 4096 * 4096 pixels of 16 bytes are 2^40 bytes, which fits in 64 bits but
              // not in the packet's 32-bit length word.
              crPackTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, 4096, 4096, 4096, GL_RGBA, GL_FLOAT, pixels, nullptr); },
          "1281:crPackTexSubImage3D(bad size);" },
        { "an image whose size overflows 64 bits", [&] {
              // About 2^93 pixels of 16 bytes: a plain 64-bit product would wrap, and the wrapped
              // value could pass a check made only on the final size.
              crPackTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0, GL_RGBA, GL_FLOAT,
                               pixels, nullptr); },
          "1281:crPackTexImage3D(bad size);" },
        { "a negative imageSize", [&] { crPackCompressedTexImage1DARB(GL_TEXTURE_1D, 0, 0x83F0, 4, 0, -1, pixels); },
          "1281:crPackCompressedTexImage1DARB(bad imageSize);" },
        { "a negative count", [&] { crPackDeleteTextures(-1, nullptr); }, "1281:crPackDeleteTextures(bad n);" },
        // The twins have no word for an unpack-buffer offset and no flag for a missing image.
        { "a twin's image from a bound buffer", [&] {
              crtest::UnpackBufferBound b;
              crPackTexImage2DSWAP(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels, nullptr); },
          "1282:crPackTexImage2DSWAP(unpack buffer bound);" },
        { "a twin's sub-image without pixels", [&] {
              // Unlike the full-image twin, which can send a flag of 1 for null pixels, the
              // sub-image twin cannot express this case, so it reports 1282, GL_INVALID_OPERATION.
              crPackTexSubImage1DSWAP(GL_TEXTURE_1D, 0, 0, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, nullptr); },
          "1282:crPackTexSubImage1DSWAP(null pixels);" },
        { "a twin's compressed data from a bound buffer", [&] {
              crtest::UnpackBufferBound b;
              crPackCompressedTexImage2DARBSWAP(GL_TEXTURE_2D, 0, 0x83F0, 4, 4, 0, 8, pixels); },
          "1282:crPackCompressedTexImage2DARBSWAP(unpack buffer bound);" },
    };
    for (auto const &c : cases)
    {
        crtest::g_packErrors.clear();
        // The recorder is installed inside the callable so that it lands on the context that is
        // current while the packet is captured. An empty string means that nothing was packed.
        EXPECT_EQ(crtest::packet([&] { crPackErrorFunction(crPackGetContext(), crtest::recordPackError); c.fn(); }),
                  "") << c.what;
        EXPECT_EQ(crtest::g_packErrors, c.error) << c.what;
    }

    // The named form of a two-dimensional image is RGB only.
    crtest::PackRig rig;
    // Type 0 selects the named form as well, so "x" is taken as a name and the RGBA format trips
    // the assertion. That ends the process, hence the check in a child process.
    EXPECT_EXIT(crPackTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, 0, "x", nullptr),
                testing::ExitedWithCode(1), "Assertion failed: format == GL_RGB");
}

} // namespace texture_test
