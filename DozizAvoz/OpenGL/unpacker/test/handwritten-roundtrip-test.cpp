// Every hand-written encoder of images, pixels, texture and fixed-function state, maps and
// lists, normal and byte-swapping, with random valid arguments, through its decoder: each
// argument arrives as it was passed, images and arrays byte for byte.
#include "cr_pack.h"
#include "cr_pixeldata.h"
#include "cr_protocol.h"

#include "pack-fixture.h"
#include "pixel-store.h"
#include "roundtrip-support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace hw_roundtrip {

using Args = std::vector<uint64_t>;
using rt::bits;

// ---- the recorder ------------------------------------------------------------------------------

/** How many elements the recorder reads from each array argument; or, kPointerValue, none:
 *  it records the pointer itself (an offset, or null, that must not be read). */
constexpr int64_t kPointerValue = -1;
// Shared by capture, which sets it, and push, which reads it for each pointer argument of an
// entry. One count serves the whole call, so two arrays in the same call are read to the same
// length.
int64_t g_capture = 0;

// Flattens one decoded argument into a. A scalar adds one value; a pointer adds g_capture
// elements, or just its address under kPointerValue. The element type comes from the entry's own
// signature, with void read as single bytes, so a const void * image is compared byte by byte.
template <class T>
void push(Args &a, T v)
{
    if constexpr (std::is_pointer_v<T>)
    {
        using E = std::remove_const_t<std::remove_pointer_t<T>>;
        using Element = std::conditional_t<std::is_void_v<E>, unsigned char, E>;
        // Tested before the bytes are touched: a null image would crash the loop below. A null
        // pointer leaves one value of 0 here, which is what imageWant expects for it.
        if (g_capture == kPointerValue)
        {
            a.push_back(reinterpret_cast<uintptr_t>(v));
            return;
        }
        auto const *pb = reinterpret_cast<const unsigned char *>(v);
        // A count of 0 adds nothing, matching an empty vector in want. The pointer is then not
        // read at all, so it may be null.
        for (int64_t i = 0; i < g_capture; i++)
        {
            Element e;
            // Copied out rather than dereferenced, since an array inside a packed message need not
            // be aligned for its element type. A GLdouble at an address divisible by 4 but not by
            // 8 still reads correctly.
            memcpy(&e, pb + i * static_cast<int64_t>(sizeof(Element)), sizeof(Element));
            a.push_back(bits(e));
        }
    }
    else
        a.push_back(bits(v));
}

// Wraps a string literal so that it can be a template argument, which a bare literal cannot be. N
// counts the terminating zero, so s is a complete C string: "EndList" gives N = 8.
template <size_t N>
struct Name
{
    char s[N];
    // Not explicit on purpose of use: the literal in Recorder<"EndList", ...> has to convert by
    // itself, and N is deduced from it.
    constexpr Name(const char (&str)[N]) { std::copy_n(str, N, s); }
};

// Declared without a body. An entry whose type is not a pointer to a function returning void
// matches no specialization and fails to compile, instead of going unrecorded.
template <Name kName, class Fn>
struct Recorder;

template <Name kName, class... A>
struct Recorder<kName, void (*)(A...)>
{
    // Has exactly the entry's signature, so its address fits the table without a cast. As a static
    // function it has no object to write to, which is why the results go through the shared
    // rt::g_records.
    static void call(A... a)
    {
        // The comma fold runs left to right, so values are stored in parameter order, with arrays
        // expanded in place. A call (2, {a, b}) under capture(2) becomes 2, a, b. want flattens
        // the expected values in the same way.
        Args args;
        (push(args, a), ...);
        // kName is a template parameter object with static storage, so the name pointer stays
        // valid after this call returns.
        rt::record(kName.s, std::move(args));
    }
};

// Takes both the recorded name and the signature from the one token, so they cannot drift apart.
// The name recorded is the table member's, which is what Case::entry is compared with.
#define HW_RECORD(entry) t.core.entry = Recorder<#entry, decltype(t.core.entry)>::call

// Builds the table handed to crUnpack. The empty initializer leaves unlisted entries null, so a
// new case needs its entry added here as well, under the name given in Case::entry.
CRUnpackTable recorder()
{
    CRUnpackTable t = {};
    HW_RECORD(TexImage1D);
    HW_RECORD(TexImage2D);
    HW_RECORD(TexImage3D);
    HW_RECORD(TexImage3DEXT);
    HW_RECORD(TexSubImage1D);
    HW_RECORD(TexSubImage2D);
    HW_RECORD(TexSubImage3D);
    HW_RECORD(CompressedTexImage1DARB);
    HW_RECORD(CompressedTexImage2DARB);
    HW_RECORD(CompressedTexImage3DARB);
    HW_RECORD(CompressedTexSubImage1DARB);
    HW_RECORD(CompressedTexSubImage2DARB);
    HW_RECORD(CompressedTexSubImage3DARB);
    HW_RECORD(TexEnvfv);
    HW_RECORD(TexEnviv);
    HW_RECORD(TexGendv);
    HW_RECORD(TexGenfv);
    HW_RECORD(TexGeniv);
    HW_RECORD(TexParameterfv);
    HW_RECORD(TexParameteriv);
    HW_RECORD(DeleteTextures);
    HW_RECORD(PrioritizeTextures);
    HW_RECORD(AreTexturesResident);
    HW_RECORD(GetCompressedTexImageARB);
    HW_RECORD(DrawPixels);
    HW_RECORD(Bitmap);
    HW_RECORD(ReadPixels);
    HW_RECORD(ZPixCR);
    HW_RECORD(GetTexImage);
    HW_RECORD(Lightfv);
    HW_RECORD(Lightiv);
    HW_RECORD(LightModelfv);
    HW_RECORD(LightModeliv);
    HW_RECORD(Materialfv);
    HW_RECORD(Materialiv);
    HW_RECORD(Fogfv);
    HW_RECORD(Fogiv);
    HW_RECORD(PointParameterfvARB);
    HW_RECORD(PointParameteriv);
    HW_RECORD(CombinerParameterfvNV);
    HW_RECORD(CombinerParameterivNV);
    HW_RECORD(CombinerStageParameterfvNV);
    HW_RECORD(LoadMatrixd);
    HW_RECORD(LoadMatrixf);
    HW_RECORD(MultMatrixd);
    HW_RECORD(MultMatrixf);
    HW_RECORD(LoadTransposeMatrixdARB);
    HW_RECORD(LoadTransposeMatrixfARB);
    HW_RECORD(MultTransposeMatrixdARB);
    HW_RECORD(MultTransposeMatrixfARB);
    HW_RECORD(ClipPlane);
    HW_RECORD(PolygonStipple);
    HW_RECORD(NewList);
    HW_RECORD(EndList);
    HW_RECORD(CallLists);
    HW_RECORD(Map1d);
    HW_RECORD(Map1f);
    HW_RECORD(Map2d);
    HW_RECORD(Map2f);
    HW_RECORD(PixelMapfv);
    HW_RECORD(PixelMapuiv);
    HW_RECORD(PixelMapusv);
    return t;
}

#undef HW_RECORD

// ---- what the cases expect ---------------------------------------------------------------------

/** The expected record: scalars as their bits, vectors element by element. */
template <class T>
void want1(Args &a, const T &v)
{
    // Anything with begin() is spread out, everything else counts as one scalar. The branch has to
    // be chosen at compile time, because bits(v) is not meant for a vector and a scalar has no
    // begin().
    if constexpr (requires { v.begin(); })
        for (auto const &e : v)
            a.push_back(bits(e));
    else
        a.push_back(bits(v));
}

// Builds the expected counterpart of Recorder::call. Arguments must be listed in the entry's
// parameter order, and constants carry casts such as GLenum(...) so that they go through bits as
// the GL type meant, not as whatever type the macro has.
template <class... A>
Args want(const A &...a)
{
    Args args;
    (want1(args, a), ...);
    return args;
}

/** The recorder reads count elements from arrays (bytes from images). */
void capture(int64_t count)
{
    // The value has to survive the case body: push reads it during crUnpack, after run has
    // returned. The last call made before decoding decides.
    g_capture = count;
}

// Draws one number and reduces it modulo the list size: a draw of 7 over five values picks index
// 2. The list must not be empty, or the modulo divides by zero.
template <class T>
T pick(rt::Rng &r, std::initializer_list<T> values)
{
    return values.begin()[r.get<uint32_t>() % values.size()];
}

// The bound is inclusive, so upTo(r, 3) yields 0 to 3 and 1 + upTo(r, 7) yields 1 to 8. n must
// stay below the largest uint32_t, where n + 1 would wrap to 0 and become the divisor.
uint32_t upTo(rt::Rng &r, uint32_t n)
{
    return r.get<uint32_t>() % (n + 1);
}

// One draw per element, in order. A count of 0 draws nothing and returns an empty vector, whose
// data() may be null.
template <class T>
std::vector<T> randoms(rt::Rng &r, size_t count)
{
    std::vector<T> v(count);
    for (T &e : v)
        e = r.get<T>();
    return v;
}

/** count random values of T padded with zeros to cTotal, as a decoder hands them on. */
template <class T>
std::vector<T> padded(const std::vector<T> &v, size_t cTotal)
{
    // Added elements are value-initialized, so {v} padded to 4 becomes {v, 0, 0, 0}. The max keeps
    // resize from cutting off a vector that is already longer than cTotal.
    std::vector<T> out(v);
    out.resize(std::max(cTotal, v.size()));
    return out;
}

// Picks the encoder for the byte order of the current pass; callers invoke the result at once.
// Both pointers deduce the same Fn, so a pair with different signatures does not compile.
template <class Fn>
Fn *order(bool fSwap, Fn *plain, Fn *swapped)
{
    return fSwap ? swapped : plain;
}

// Alignment 1 means rows follow each other without padding, so an image is exactly w * h * cb
// bytes. Five GL_RGB pixels take 15 bytes here; alignment 4 would make the row 16 and the sizes
// computed in the cases too small.
CRPixelStoreState const g_tight = crtest::pixelStore(1);

/** A random image format and type that the pixel copier knows, and its pixel size. */
struct PixelKind
{
    GLenum format, type;
    // Bytes of a whole pixel, components times component size: GL_RGBA with GL_UNSIGNED_SHORT is 4
    // * 2 = 8. It has to agree with format and type, because the source buffers are sized from it.
    int cb;
};

// The choices mix pixel sizes of 1, 3, 4 and 8 bytes and component sizes of 1, 2 and 4. Multi-byte
// components matter in the swapped pass, where the pixels are still expected in the order they
// were passed.
PixelKind pixelKind(rt::Rng &r)
{
    return pick<PixelKind>(r, { { GL_RGBA, GL_UNSIGNED_BYTE, 4 }, { GL_RGB, GL_UNSIGNED_BYTE, 3 },
                                { GL_LUMINANCE, GL_FLOAT, 4 }, { GL_RGBA, GL_UNSIGNED_SHORT, 8 },
                                { GL_ALPHA, GL_UNSIGNED_BYTE, 1 } });
}

// One encoder under test. The test loop calls run once per byte order and round, then decodes what
// was packed and compares the single record with entry and with the values run returned.
struct Case
{
    // Used for the failure trace alone, so it names the encoder and not what is received.
    const char *name;
    // The table entry that must be reached. It differs from name for the scalar parameter forms:
    // TexEnvf arrives at TexEnvfv.
    const char *entry;
    // Must call one encoder exactly once, set the capture count if arrays are to be read, and
    // return the expected values. Its local buffers are gone by the time the message is decoded,
    // so arrays that arrive intact must have been copied into the message.
    std::function<Args(rt::Rng &r, bool fSwap)> run;
    // False skips the byte-swapping pass, for a case that calls one encoder whatever fSwap says.
    bool fSwapToo = true;
};

// ---- the cases ---------------------------------------------------------------------------------

/** A texture image: its bytes, or (plain forms only, one time in four) no pixels at all. */
struct Image
{
    std::vector<unsigned char> bytes;
    // Null, or the start of bytes. Moving an Image keeps the vector's buffer and so this pointer;
    // a copy would still point into the original's buffer.
    const void *pixels;
};

// Makes the source buffer and also sets the capture count for it, so a case that uses it needs no
// capture call of its own, and a later one would override the count.
Image image(rt::Rng &r, size_t cb, bool fMayBeNull)
{
    Image img{ randoms<unsigned char>(r, cb), nullptr };
    // upTo(r, 3) is 0 for one value in four. With fMayBeNull false the test stops early and takes
    // no number from the generator.
    img.pixels = fMayBeNull && upTo(r, 3) == 0 ? nullptr : img.bytes.data();
    // The count follows the pointer, not the size. For cb = 0 an empty vector may itself give
    // null; then the address is recorded, and imageWant, testing the same pointer, expects the
    // single 0 to match.
    capture(img.pixels ? static_cast<int64_t>(cb) : kPointerValue);
    return img;
}

// The counterpart of the capture choice in image: one value per byte, or a single 0 for the null
// address. Both must keep testing pixels for the two sides to have equal length.
Args imageWant(const Image &img)
{
    return img.pixels ? want(img.bytes) : want(uint64_t(0));
}

// Appends to its own copy of a, which is then returned. Used to put the image values behind the
// scalars, since the image is the last parameter of these entries.
template <class... A>
Args join(Args a, const A &...more)
{
    (a.insert(a.end(), more.begin(), more.end()), ...);
    return a;
}

// The uncompressed cases share one pattern: draw format and size, build a buffer of exactly that
// size, encode it with g_tight, and expect the scalars followed by the image. The drawn sizes are
// small: the largest 3D image is 4 * 4 * 4 pixels of 8 bytes, 512 bytes.
void addTextureCases(std::vector<Case> &cases)
{
    cases.push_back({ "TexImage1D", "TexImage1D", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLint const level = static_cast<GLint>(upTo(r, 3));
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 7));
        // The size must match what the encoder works out from width, format and type. For w = 5
        // and GL_RGB that is 15 bytes; a shorter buffer would be read past its end.
        Image const img = image(r, static_cast<size_t>(w * k.cb), true);
        order(fSwap, crPackTexImage1D, crPackTexImage1DSWAP)(GL_TEXTURE_1D, level, GL_RGBA8, w, 0, k.format, k.type,
                                                            img.pixels, &g_tight);
        return join(want(GLenum(GL_TEXTURE_1D), level, GLint(GL_RGBA8), w, GLint(0), k.format, k.type), imageWant(img));
    } });
    cases.push_back({ "TexImage2D", "TexImage2D", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 5)), h = static_cast<GLsizei>(1 + upTo(r, 5));
        Image const img = image(r, static_cast<size_t>(w * h * k.cb), true);
        order(fSwap, crPackTexImage2D, crPackTexImage2DSWAP)(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 1, k.format, k.type,
                                                            img.pixels, &g_tight);
        return join(want(GLenum(GL_TEXTURE_2D), GLint(0), GLint(GL_RGBA), w, h, GLint(1), k.format, k.type),
                    imageWant(img));
    } });
    // Both names take the same arguments, but each is expected at its own entry. fEXT is captured
    // by value because the loop variable no longer exists when the case runs.
    for (bool fEXT : { false, true })
        cases.push_back({ fEXT ? "TexImage3DEXT" : "TexImage3D", fEXT ? "TexImage3DEXT" : "TexImage3D",
                          [fEXT](rt::Rng &r, bool fSwap) {
            PixelKind const k = pixelKind(r);
            GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 3)), h = static_cast<GLsizei>(1 + upTo(r, 3));
            GLsizei const d = static_cast<GLsizei>(1 + upTo(r, 3));
            Image const img = image(r, static_cast<size_t>(w * h * d * k.cb), true);
            if (fEXT)
                order(fSwap, crPackTexImage3DEXT, crPackTexImage3DEXTSWAP)(GL_TEXTURE_3D, 2, GL_RGB8, w, h, d, 0,
                                                                          k.format, k.type, img.pixels, &g_tight);
            else
                order(fSwap, crPackTexImage3D, crPackTexImage3DSWAP)(GL_TEXTURE_3D, 2, GL_RGB8, w, h, d, 0, k.format,
                                                                    k.type, img.pixels, &g_tight);
            return join(want(GLenum(GL_TEXTURE_3D), GLint(2), GL_RGB8, w, h, d, GLint(0), k.format, k.type),
                        imageWant(img));
        } });
    cases.push_back({ "TexSubImage1D", "TexSubImage1D", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        // Offsets span the whole GLint range, negatives included. They are plain values to carry
        // here; no texture exists that they would have to fit.
        GLint const x = r.get<GLint>();
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 7));
        // Null pixels are tried in the plain pass alone; the swapped sub-image forms get real data
        // in each round.
        Image const img = image(r, static_cast<size_t>(w * k.cb), !fSwap);
        order(fSwap, crPackTexSubImage1D, crPackTexSubImage1DSWAP)(GL_TEXTURE_1D, 1, x, w, k.format, k.type,
                                                                  img.pixels, &g_tight);
        return join(want(GLenum(GL_TEXTURE_1D), GLint(1), x, w, k.format, k.type), imageWant(img));
    } });
    cases.push_back({ "TexSubImage2D", "TexSubImage2D", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLint const x = r.get<GLint>(), y = r.get<GLint>();
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 5)), h = static_cast<GLsizei>(1 + upTo(r, 5));
        Image const img = image(r, static_cast<size_t>(w * h * k.cb), !fSwap);
        order(fSwap, crPackTexSubImage2D, crPackTexSubImage2DSWAP)(GL_TEXTURE_2D, 0, x, y, w, h, k.format, k.type,
                                                                  img.pixels, &g_tight);
        return join(want(GLenum(GL_TEXTURE_2D), GLint(0), x, y, w, h, k.format, k.type), imageWant(img));
    } });
    cases.push_back({ "TexSubImage3D", "TexSubImage3D", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        // Separate declarators are initialized left to right, so the draws happen in a fixed
        // order. As arguments of one call their order would be up to the compiler.
        GLint const x = r.get<GLint>(), y = r.get<GLint>(), z = r.get<GLint>();
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 3)), h = static_cast<GLsizei>(1 + upTo(r, 3));
        GLsizei const d = static_cast<GLsizei>(1 + upTo(r, 3));
        Image const img = image(r, static_cast<size_t>(w * h * d * k.cb), !fSwap);
        order(fSwap, crPackTexSubImage3D, crPackTexSubImage3DSWAP)(GL_TEXTURE_3D, 0, x, y, z, w, h, d, k.format,
                                                                  k.type, img.pixels, &g_tight);
        return join(want(GLenum(GL_TEXTURE_3D), GLint(0), x, y, z, w, h, d, k.format, k.type), imageWant(img));
    } });

    // Compressed images: imageSize bytes as they are, or no data.
    cases.push_back({ "CompressedTexImage1DARB", "CompressedTexImage1DARB", [](rt::Rng &r, bool fSwap) {
        // Chosen independently of the texture's dimensions: the encoder is given the byte count
        // outright and takes no pixel store state. The range includes 0, an image without bytes.
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexImage1DARB, crPackCompressedTexImage1DARBSWAP)(GL_TEXTURE_1D, 1, 0x83F1, 8, 0,
                                                                                      size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_1D), GLint(1), GLenum(0x83F1), GLsizei(8), GLint(0), size), imageWant(img));
    } });
    cases.push_back({ "CompressedTexImage2DARB", "CompressedTexImage2DARB", [](rt::Rng &r, bool fSwap) {
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexImage2DARB, crPackCompressedTexImage2DARBSWAP)(GL_TEXTURE_2D, 0, 0x83F3, 4, 8,
                                                                                      0, size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_2D), GLint(0), GLenum(0x83F3), GLsizei(4), GLsizei(8), GLint(0), size),
                    imageWant(img));
    } });
    cases.push_back({ "CompressedTexImage3DARB", "CompressedTexImage3DARB", [](rt::Rng &r, bool fSwap) {
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexImage3DARB, crPackCompressedTexImage3DARBSWAP)(GL_TEXTURE_3D, 0, 0x83F0, 4, 4,
                                                                                      2, 0, size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_3D), GLint(0), GLenum(0x83F0), GLsizei(4), GLsizei(4), GLsizei(2), GLint(0),
                         size),
                    imageWant(img));
    } });
    cases.push_back({ "CompressedTexSubImage1DARB", "CompressedTexSubImage1DARB", [](rt::Rng &r, bool fSwap) {
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        GLint const x = r.get<GLint>();
        // Unlike the uncompressed sub-image cases, this one and its 2D and 3D siblings may pass
        // null data in both byte orders.
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexSubImage1DARB, crPackCompressedTexSubImage1DARBSWAP)(GL_TEXTURE_1D, 0, x, 4,
                                                                                            0x83F0, size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_1D), GLint(0), x, GLsizei(4), GLenum(0x83F0), size), imageWant(img));
    } });
    cases.push_back({ "CompressedTexSubImage2DARB", "CompressedTexSubImage2DARB", [](rt::Rng &r, bool fSwap) {
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        GLint const x = r.get<GLint>(), y = r.get<GLint>();
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexSubImage2DARB, crPackCompressedTexSubImage2DARBSWAP)(
            GL_TEXTURE_2D, 3, x, y, 4, 4, 0x83F2, size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_2D), GLint(3), x, y, GLsizei(4), GLsizei(4), GLenum(0x83F2), size),
                    imageWant(img));
    } });
    cases.push_back({ "CompressedTexSubImage3DARB", "CompressedTexSubImage3DARB", [](rt::Rng &r, bool fSwap) {
        GLsizei const size = static_cast<GLsizei>(upTo(r, 40));
        GLint const x = r.get<GLint>(), y = r.get<GLint>(), z = r.get<GLint>();
        Image const img = image(r, static_cast<size_t>(size), true);
        order(fSwap, crPackCompressedTexSubImage3DARB, crPackCompressedTexSubImage3DARBSWAP)(
            GL_TEXTURE_3D, 0, x, y, z, 4, 4, 1, 0x83F0, size, img.pixels);
        return join(want(GLenum(GL_TEXTURE_3D), GLint(0), x, y, z, GLsizei(4), GLsizei(4), GLsizei(1),
                         GLenum(0x83F0), size),
                    imageWant(img));
    } });
}

/**
 * A parameter family: the scalar form sends its one value under the vector form, the vector
 * form count values by the pname; the entry gets four, zeros behind.
 */
template <class T>
void addParameterCases(std::vector<Case> &cases, const char *scalar, const char *vector, const char *entry,
                       GLenum target, std::initializer_list<std::pair<GLenum, int>> pnames,
                       void (*plainScalar)(GLenum, GLenum, T), void (*swapScalar)(GLenum, GLenum, T),
                       void (*plainVector)(GLenum, GLenum, const T *), void (*swapVector)(GLenum, GLenum, const T *))
{
    // The lambdas run long after the caller's initializer list is gone, and copying such a list
    // does not copy its elements. The vector owns them, and [=] gives each lambda its own copy.
    std::vector<std::pair<GLenum, int>> const names(pnames);
    cases.push_back({ scalar, entry, [=](rt::Rng &r, bool fSwap) {
        auto const [pname, count] = names[r.get<uint32_t>() % names.size()];
        T const v = r.get<T>();
        // Four elements are read whatever the pname, so the decoder has to supply four readable
        // values even when fewer were sent.
        capture(4);
        order(fSwap, plainScalar, swapScalar)(target, pname, v);
        // The scalar form carries one value even for a pname of four: GL_TEXTURE_BORDER_COLOR with
        // v arrives as v, 0, 0, 0.
        return want(target, pname, padded(std::vector<T>{ v }, 4));
    } });
    cases.push_back({ vector, entry, [=](rt::Rng &r, bool fSwap) {
        auto const [pname, count] = names[r.get<uint32_t>() % names.size()];
        // Holds exactly count values and no spare, so the encoder has to derive its length from
        // pname. GL_TEXTURE_GEN_MODE supplies one value, and three zeros are expected behind it.
        std::vector<T> const v = randoms<T>(r, static_cast<size_t>(count));
        capture(4);
        order(fSwap, plainVector, swapVector)(target, pname, v.data());
        return want(target, pname, padded(v, 4));
    } });
}

void addTextureStateCases(std::vector<Case> &cases)
{
    // The number beside each pname is how many values it carries. It sizes the source vector, so a
    // count that is too small would let the encoder read beyond it.
    std::initializer_list<std::pair<GLenum, int>> const env = { { GL_TEXTURE_ENV_MODE, 1 },
                                                                { GL_TEXTURE_ENV_COLOR, 4 } };
    std::initializer_list<std::pair<GLenum, int>> const gen = { { GL_TEXTURE_GEN_MODE, 1 }, { GL_OBJECT_PLANE, 4 },
                                                                { GL_EYE_PLANE, 4 } };
    std::initializer_list<std::pair<GLenum, int>> const param = {
        { GL_TEXTURE_BORDER_COLOR, 4 }, { GL_TEXTURE_MIN_FILTER, 1 }, { GL_TEXTURE_WRAP_R, 1 },
        { GL_TEXTURE_MAX_LOD, 1 },       { GL_GENERATE_MIPMAP, 1 },    { GL_TEXTURE_COMPARE_FUNC, 1 },
    };
    // Encoders go in as plain scalar, swapped scalar, plain vector, swapped vector. A plain form
    // and its twin have the same type, so the compiler does not notice if the two are exchanged.
    addParameterCases<GLfloat>(cases, "TexEnvf", "TexEnvfv", "TexEnvfv", GL_TEXTURE_ENV, env, crPackTexEnvf,
                               crPackTexEnvfSWAP, crPackTexEnvfv, crPackTexEnvfvSWAP);
    addParameterCases<GLint>(cases, "TexEnvi", "TexEnviv", "TexEnviv", GL_TEXTURE_ENV, env, crPackTexEnvi,
                             crPackTexEnviSWAP, crPackTexEnviv, crPackTexEnvivSWAP);
    addParameterCases<GLdouble>(cases, "TexGend", "TexGendv", "TexGendv", GL_S, gen, crPackTexGend, crPackTexGendSWAP,
                                crPackTexGendv, crPackTexGendvSWAP);
    addParameterCases<GLfloat>(cases, "TexGenf", "TexGenfv", "TexGenfv", GL_T, gen, crPackTexGenf, crPackTexGenfSWAP,
                               crPackTexGenfv, crPackTexGenfvSWAP);
    addParameterCases<GLint>(cases, "TexGeni", "TexGeniv", "TexGeniv", GL_R, gen, crPackTexGeni, crPackTexGeniSWAP,
                             crPackTexGeniv, crPackTexGenivSWAP);
    addParameterCases<GLfloat>(cases, "TexParameterf", "TexParameterfv", "TexParameterfv", GL_TEXTURE_2D, param,
                               crPackTexParameterf, crPackTexParameterfSWAP, crPackTexParameterfv,
                               crPackTexParameterfvSWAP);
    addParameterCases<GLint>(cases, "TexParameteri", "TexParameteriv", "TexParameteriv", GL_TEXTURE_3D, param,
                             crPackTexParameteri, crPackTexParameteriSWAP, crPackTexParameteriv,
                             crPackTexParameterivSWAP);

    cases.push_back({ "DeleteTextures", "DeleteTextures", [](rt::Rng &r, bool fSwap) {
        // Zero to six names. With none, the record holds n alone.
        std::vector<GLuint> const names = randoms<GLuint>(r, upTo(r, 6));
        GLsizei const n = static_cast<GLsizei>(names.size());
        capture(n);
        order(fSwap, crPackDeleteTextures, crPackDeleteTexturesSWAP)(n, names.data());
        return want(n, names);
    } });
    cases.push_back({ "PrioritizeTextures", "PrioritizeTextures", [](rt::Rng &r, bool fSwap) {
        std::vector<GLuint> const names = randoms<GLuint>(r, upTo(r, 6));
        // Sized from names, because one n describes both arrays. capture(n) likewise covers both:
        // n = 2 gives a record of five values, the count, two names and two priorities.
        std::vector<GLfloat> const priorities = randoms<GLfloat>(r, names.size());
        GLsizei const n = static_cast<GLsizei>(names.size());
        capture(n);
        order(fSwap, crPackPrioritizeTextures, crPackPrioritizeTexturesSWAP)(n, names.data(), priorities.data());
        return want(n, names, priorities);
    } });
    cases.push_back({ "AreTexturesResident", "AreTexturesResident", [](rt::Rng &r, bool fSwap) {
        std::vector<GLuint> const names = randoms<GLuint>(r, upTo(r, 6));
        GLsizei const n = static_cast<GLsizei>(names.size());
        // Random addresses that point at nothing. They must travel as numbers and are expected
        // back as one value each, next to the names, which are read as an array.
        uint64_t const residences = r.pointer(), result = r.pointer(), writeback = r.pointer();
        capture(n);
        order(fSwap, crPackAreTexturesResident, crPackAreTexturesResidentSWAP)(
            n, names.data(), rt::AnyPtr{ residences }, rt::AnyPtr{ result }, rt::AnyPtr{ writeback });
        // The two forms differ here: the plain one is expected to deliver 0 in place of the result
        // address, the swapped one the address itself.
        return want(n, names, residences, fSwap ? result : 0, writeback);
    } });
    // Calls the one encoder directly and ignores the byte order argument; the false at the end
    // keeps it out of the swapped pass. No capture count is set, since both addresses are expected
    // as plain values.
    cases.push_back({ "GetCompressedTexImageARB", "GetCompressedTexImageARB", [](rt::Rng &r, bool) {
        GLint const level = r.get<GLint>();
        uint64_t const img = r.pointer(), writeback = r.pointer();
        crPackGetCompressedTexImageARB(GL_TEXTURE_2D, level, rt::AnyPtr{ img }, rt::AnyPtr{ writeback });
        return want(GLenum(GL_TEXTURE_2D), level, img, writeback);
    }, false });
}

void addPixelCases(std::vector<Case> &cases)
{
    cases.push_back({ "DrawPixels", "DrawPixels", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLsizei const w = static_cast<GLsizei>(1 + upTo(r, 5)), h = static_cast<GLsizei>(1 + upTo(r, 5));
        Image const img = image(r, static_cast<size_t>(w * h * k.cb), true);
        order(fSwap, crPackDrawPixels, crPackDrawPixelsSWAP)(w, h, k.format, k.type, img.pixels, &g_tight);
        return join(want(w, h, k.format, k.type), imageWant(img));
    } });
    cases.push_back({ "Bitmap", "Bitmap", [](rt::Rng &r, bool fSwap) {
        // Both sizes may be 0, unlike in the pixel cases, where they start at 1.
        GLsizei const w = static_cast<GLsizei>(upTo(r, 20)), h = static_cast<GLsizei>(upTo(r, 4));
        std::vector<GLfloat> const f = randoms<GLfloat>(r, 4);
        // One bit per pixel, each row rounded up to a whole byte: w = 10 and h = 3 need 2 * 3 = 6
        // bytes. If w or h is 0 the image has none.
        Image const img = image(r, static_cast<size_t>((w + 7) / 8 * h), true);
        order(fSwap, crPackBitmap, crPackBitmapSWAP)(w, h, f[0], f[1], f[2], f[3],
                                                    static_cast<const GLubyte *>(img.pixels), &g_tight);
        return join(want(w, h, f), imageWant(img));
    } });
    // No image travels here, just the description of where and how to store one. The pack state is
    // therefore varied instead of using g_tight, and its fields are expected among the arguments.
    cases.push_back({ "ReadPixels", "ReadPixels", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLint const x = r.get<GLint>(), y = r.get<GLint>();
        GLsizei const w = static_cast<GLsizei>(upTo(r, 100)), h = static_cast<GLsizei>(upTo(r, 100));
        int const alignment = pick(r, { 1, 2, 4, 8 });
        auto const rowLength = static_cast<GLint>(upTo(r, 200));
        auto const skipRows = static_cast<GLint>(upTo(r, 9));
        auto const skipPixels = static_cast<GLint>(upTo(r, 9));
        CRPixelStoreState const pack = crtest::pixelStore(alignment, rowLength, skipRows, skipPixels);
        uint64_t const pixels = r.pointer();
        order(fSwap, crPackReadPixels, crPackReadPixelsSWAP)(x, y, w, h, k.format, k.type, rt::AnyPtr{ pixels },
                                                            &pack, nullptr);
        GLint const cbRow = w * k.cb;
        // Rounds the row up to a multiple of the alignment. Five GL_RGB pixels are 15 bytes, and
        // with alignment 4 that is (15 + 3) / 4 * 4 = 16. The row length does not enter the
        // stride; it is expected as a value of its own.
        GLint const cbStride = (cbRow + pack.alignment - 1) / pack.alignment * pack.alignment;
        // Both the padded stride and the unpadded row size are expected, in these positions. They
        // are equal when the row is already a multiple of the alignment, so a mix-up would show
        // for the other widths.
        return want(x, y, w, h, k.format, k.type, cbStride, pack.alignment, pack.skipRows, pack.skipPixels, cbRow,
                    pack.rowLength, pixels);
    } });
    cases.push_back({ "ZPixCR", "ZPixCR", [](rt::Rng &r, bool fSwap) {
        std::vector<GLint> const f = randoms<GLint>(r, 6);
        GLint const length = static_cast<GLint>(upTo(r, 30));
        std::vector<unsigned char> const z = randoms<unsigned char>(r, static_cast<size_t>(length));
        // length counts bytes, and the data is recorded as bytes. It may be 0, which leaves the
        // seven scalars as the whole record.
        capture(length);
        order(fSwap, crPackZPixCR, crPackZPixCRSWAP)(f[0], f[1], GLenum(f[2]), GLenum(f[3]), GLenum(f[4]), f[5],
                                                    length, z.data());
        return want(f, length, z);
    } });
    cases.push_back({ "GetTexImage", "GetTexImage", [](rt::Rng &r, bool fSwap) {
        PixelKind const k = pixelKind(r);
        GLint const level = r.get<GLint>();
        uint64_t const pixels = r.pointer(), writeback = r.pointer();
        order(fSwap, crPackGetTexImage, crPackGetTexImageSWAP)(GL_TEXTURE_2D, level, k.format, k.type,
                                                              rt::AnyPtr{ pixels }, &g_tight, rt::AnyPtr{ writeback });
        // The pack state passed to the encoder has no counterpart in the expected values; both
        // addresses are expected unchanged.
        return want(GLenum(GL_TEXTURE_2D), level, k.format, k.type, pixels, writeback);
    } });
}

/** A counted fv/iv family: count values by pname, the entry gets four; kLead: a light or face first. */
template <class T, bool kLead, class Fn>
void addCountedCase(std::vector<Case> &cases, const char *name, std::initializer_list<std::pair<GLenum, int>> pnames,
                    Fn *plain, Fn *swapped)
{
    // Owned copy for the same reason as in addParameterCases: the lambda outlives the caller's
    // list.
    std::vector<std::pair<GLenum, int>> const names(pnames);
    cases.push_back({ name, name, [=](rt::Rng &r, bool fSwap) {
        auto const [pname, count] = names[r.get<uint32_t>() % names.size()];
        std::vector<T> const v = randoms<T>(r, static_cast<size_t>(count));
        // Drawn for both kinds of family, though used when kLead is set. It is any 32-bit number
        // and not a real light or face, so the encoder has to pass it on without judging it.
        GLenum const lead = r.get<GLenum>();
        capture(4);
        // Resolved at compile time, because Fn takes either three parameters or two and the other
        // call would not compile.
        if constexpr (kLead)
        {
            order(fSwap, plain, swapped)(lead, pname, v.data());
            // Shorter vectors are padded to the four values read: GL_SPOT_DIRECTION sends three
            // and arrives as x, y, z, 0.
            return want(lead, pname, padded(v, 4));
        }
        else
        {
            order(fSwap, plain, swapped)(pname, v.data());
            return want(pname, padded(v, 4));
        }
    } });
}

void addFixedFunctionCases(std::vector<Case> &cases)
{
    // One list serves the fv and the iv form, so a pname has the same count in both. The lists are
    // chosen to mix counts, since a wrong length shows up in the zeros behind the values.
    std::initializer_list<std::pair<GLenum, int>> const light = {
        { GL_AMBIENT, 4 }, { GL_POSITION, 4 }, { GL_SPOT_DIRECTION, 3 }, { GL_SPOT_CUTOFF, 1 },
        { GL_QUADRATIC_ATTENUATION, 1 } };
    std::initializer_list<std::pair<GLenum, int>> const model = { { GL_LIGHT_MODEL_TWO_SIDE, 1 },
                                                                  { GL_LIGHT_MODEL_AMBIENT, 4 } };
    std::initializer_list<std::pair<GLenum, int>> const material = {
        { GL_EMISSION, 4 }, { GL_AMBIENT_AND_DIFFUSE, 4 }, { GL_SHININESS, 1 }, { GL_COLOR_INDEXES, 3 } };
    std::initializer_list<std::pair<GLenum, int>> const fog = { { GL_FOG_MODE, 1 }, { GL_FOG_COLOR, 4 },
                                                                { GL_FOG_DISTANCE_MODE_NV, 1 } };
    std::initializer_list<std::pair<GLenum, int>> const point = { { GL_POINT_SIZE_MIN, 1 },
                                                                  { GL_POINT_DISTANCE_ATTENUATION, 3 } };
    std::initializer_list<std::pair<GLenum, int>> const combiner = { { GL_CONSTANT_COLOR1_NV, 4 },
                                                                     { GL_COLOR_SUM_CLAMP_NV, 1 } };
    // True marks the families whose first parameter is a light or a face; the others begin with
    // the pname.
    addCountedCase<GLfloat, true>(cases, "Lightfv", light, crPackLightfv, crPackLightfvSWAP);
    addCountedCase<GLint, true>(cases, "Lightiv", light, crPackLightiv, crPackLightivSWAP);
    addCountedCase<GLfloat, false>(cases, "LightModelfv", model, crPackLightModelfv, crPackLightModelfvSWAP);
    addCountedCase<GLint, false>(cases, "LightModeliv", model, crPackLightModeliv, crPackLightModelivSWAP);
    addCountedCase<GLfloat, true>(cases, "Materialfv", material, crPackMaterialfv, crPackMaterialfvSWAP);
    addCountedCase<GLint, true>(cases, "Materialiv", material, crPackMaterialiv, crPackMaterialivSWAP);
    addCountedCase<GLfloat, false>(cases, "Fogfv", fog, crPackFogfv, crPackFogfvSWAP);
    addCountedCase<GLint, false>(cases, "Fogiv", fog, crPackFogiv, crPackFogivSWAP);
    addCountedCase<GLfloat, false>(cases, "PointParameterfvARB", point, crPackPointParameterfvARB,
                            crPackPointParameterfvARBSWAP);
    addCountedCase<GLint, false>(cases, "PointParameteriv", point, crPackPointParameteriv, crPackPointParameterivSWAP);
    addCountedCase<GLfloat, false>(cases, "CombinerParameterfvNV", combiner, crPackCombinerParameterfvNV,
                            crPackCombinerParameterfvNVSWAP);
    addCountedCase<GLint, false>(cases, "CombinerParameterivNV", combiner, crPackCombinerParameterivNV,
                          crPackCombinerParameterivNVSWAP);
    cases.push_back({ "CombinerStageParameterfvNV", "CombinerStageParameterfvNV", [](rt::Rng &r, bool fSwap) {
        // Four values for whatever pname is drawn. The pname is fully random, so the length cannot
        // depend on it and no padding is expected.
        std::vector<GLfloat> const v = randoms<GLfloat>(r, 4);
        GLenum const stage = r.get<GLenum>(), pname = r.get<GLenum>();
        capture(4);
        order(fSwap, crPackCombinerStageParameterfvNV, crPackCombinerStageParameterfvNVSWAP)(stage, pname, v.data());
        return want(stage, pname, v);
    } });

    // Makes one case per matrix entry. The last parameter is passed for its type alone, which
    // picks GLdouble or GLfloat elements. The inner lambda copies the encoder pointers, because it
    // runs after this function has returned; the outer one may refer to cases, being used just
    // here.
    auto matrix = [&](const char *name, auto plain, auto swapped, auto element) {
        using T = decltype(element);
        cases.push_back({ name, name, [=](rt::Rng &r, bool fSwap) {
            std::vector<T> const m = randoms<T>(r, 16);
            capture(16);
            (fSwap ? swapped : plain)(m.data());
            return want(m);
        } });
    };
    matrix("LoadMatrixd", crPackLoadMatrixd, crPackLoadMatrixdSWAP, GLdouble());
    matrix("LoadMatrixf", crPackLoadMatrixf, crPackLoadMatrixfSWAP, GLfloat());
    matrix("MultMatrixd", crPackMultMatrixd, crPackMultMatrixdSWAP, GLdouble());
    matrix("MultMatrixf", crPackMultMatrixf, crPackMultMatrixfSWAP, GLfloat());
    // The transposed forms reach their own entries with the sixteen values in the order given; no
    // transposition is expected on the way.
    matrix("LoadTransposeMatrixdARB", crPackLoadTransposeMatrixdARB, crPackLoadTransposeMatrixdARBSWAP, GLdouble());
    matrix("LoadTransposeMatrixfARB", crPackLoadTransposeMatrixfARB, crPackLoadTransposeMatrixfARBSWAP, GLfloat());
    matrix("MultTransposeMatrixdARB", crPackMultTransposeMatrixdARB, crPackMultTransposeMatrixdARBSWAP, GLdouble());
    matrix("MultTransposeMatrixfARB", crPackMultTransposeMatrixfARB, crPackMultTransposeMatrixfARBSWAP, GLfloat());

    cases.push_back({ "ClipPlane", "ClipPlane", [](rt::Rng &r, bool fSwap) {
        std::vector<GLdouble> const e = randoms<GLdouble>(r, 4);
        // GL_CLIP_PLANE0 to GL_CLIP_PLANE0 + 5, the six planes that OpenGL guarantees.
        GLenum const plane = GL_CLIP_PLANE0 + upTo(r, 5);
        capture(4);
        order(fSwap, crPackClipPlane, crPackClipPlaneSWAP)(plane, e.data());
        return want(plane, e);
    } });
    cases.push_back({ "PolygonStipple", "PolygonStipple", [](rt::Rng &r, bool fSwap) {
        // A stipple pattern is 32 by 32 bits, so 1024 / 8 = 128 bytes. As single bytes they are
        // expected in the same order in both passes.
        std::vector<GLubyte> const mask = randoms<GLubyte>(r, 128);
        capture(128);
        order(fSwap, crPackPolygonStipple, crPackPolygonStippleSWAP)(mask.data());
        return want(mask);
    } });
    cases.push_back({ "NewList", "NewList", [](rt::Rng &r, bool fSwap) {
        GLuint const list = r.get<GLuint>();
        GLenum const mode = pick<GLenum>(r, { GL_COMPILE, GL_COMPILE_AND_EXECUTE });
        order(fSwap, crPackNewList, crPackNewListSWAP)(list, mode);
        return want(list, mode);
    } });
    // Nothing is drawn and nothing is expected in the arguments. The check lies in the record
    // itself: there must be one, and it must carry the name EndList.
    cases.push_back({ "EndList", "EndList", [](rt::Rng &, bool fSwap) {
        order(fSwap, crPackEndList, crPackEndListSWAP)();
        return Args();
    } });
}

/** The components per point of each evaluator target. */
constexpr std::pair<GLenum, int> kMap1Targets[] = {
    { GL_MAP1_COLOR_4, 4 }, { GL_MAP1_INDEX, 1 }, { GL_MAP1_NORMAL, 3 }, { GL_MAP1_TEXTURE_COORD_2, 2 },
    { GL_MAP1_VERTEX_3, 3 }, { GL_MAP1_VERTEX_4, 4 } };
// The order matters: addMapCases leaves out the last element in the swapped pass. A target that
// both forms take has to be inserted before it.
constexpr std::pair<GLenum, int> kMap2Targets[] = {
    { GL_MAP2_COLOR_4, 4 }, { GL_MAP2_TEXTURE_COORD_1, 1 }, { GL_MAP2_TEXTURE_COORD_3, 3 }, { GL_MAP2_VERTEX_3, 3 },
    { 0x8670, 4 } };

// The source arrays have gaps between points, and the encoders are expected to send the points
// packed, with the strides rewritten to match. Each case therefore builds two arrays: source as
// passed, and dense as it should arrive.
template <class T>
void addMapCases(std::vector<Case> &cases, const char *map1, const char *map2,
                 void (*plain1)(GLenum, T, T, GLint, GLint, const T *),
                 void (*swap1)(GLenum, T, T, GLint, GLint, const T *),
                 void (*plain2)(GLenum, T, T, GLint, GLint, T, T, GLint, GLint, const T *),
                 void (*swap2)(GLenum, T, T, GLint, GLint, T, T, GLint, GLint, const T *))
{
    cases.push_back({ map1, map1, [=](rt::Rng &r, bool fSwap) {
        auto const [target, k] = kMap1Targets[r.get<uint32_t>() % std::size(kMap1Targets)];
        GLint const cOrder = static_cast<GLint>(1 + upTo(r, 5));
        // At least k, so points do not overlap; the surplus of 0 to 3 elements is the gap. Strides
        // count elements of T, not bytes.
        GLint const stride = k + static_cast<GLint>(upTo(r, 3));
        std::vector<T> const source = randoms<T>(r, static_cast<size_t>(cOrder * stride));
        std::vector<T> dense;
        // Keeps the first k elements of each stride. With k = 3, stride = 5 and cOrder = 2,
        // elements 0 to 2 and 5 to 7 of the ten are kept.
        for (GLint i = 0; i < cOrder; i++)
            dense.insert(dense.end(), source.begin() + i * stride, source.begin() + i * stride + k);
        T const u1 = r.get<T>(), u2 = r.get<T>();
        // Sized by the packed array, because that is what the entry's pointer leads to. The length
        // of source would make the recorder read too far whenever there are gaps.
        capture(static_cast<int64_t>(dense.size()));
        order(fSwap, plain1, swap1)(target, u1, u2, stride, cOrder, source.data());
        // k stands where the stride was passed: a stride of 5 over three-component points comes
        // back as 3.
        return want(target, u1, u2, k, cOrder, dense);
    } });
    cases.push_back({ map2, map2, [=](rt::Rng &r, bool fSwap) {
        // The twins take the nine two-dimensional targets only.
        size_t const cTargets = std::size(kMap2Targets) - (fSwap ? 1 : 0);
        auto const [target, k] = kMap2Targets[r.get<uint32_t>() % cTargets];
        GLint const uorder = static_cast<GLint>(1 + upTo(r, 3)), vorder = static_cast<GLint>(1 + upTo(r, 3));
        GLint const ustride = k + static_cast<GLint>(upTo(r, 2));
        // Wide enough for a full row of u points, so rows do not overlap. For k = 2, ustride = 3
        // and uorder = 2 it is at least 6, and up to 4 elements of gap follow.
        GLint const vstride = ustride * uorder + static_cast<GLint>(upTo(r, 4));
        std::vector<T> const source = randoms<T>(r, static_cast<size_t>(vstride * vorder));
        std::vector<T> dense;
        // v is the outer direction and u the inner one. The packed array has to be built in that
        // order, as the expected strides k and k * uorder describe it.
        for (GLint j = 0; j < vorder; j++)
            for (GLint i = 0; i < uorder; i++)
            {
                auto const first = source.begin() + j * vstride + i * ustride;
                dense.insert(dense.end(), first, first + k);
            }
        // Holds u1, u2, v1, v2; the first two go before the u stride and order, the last two
        // before those of v.
        std::vector<T> const uv = randoms<T>(r, 4);
        capture(static_cast<int64_t>(dense.size()));
        order(fSwap, plain2, swap2)(target, uv[0], uv[1], ustride, uorder, uv[2], uv[3], vstride, vorder,
                                    source.data());
        // A packed point is k elements and a packed row k * uorder. With k = 2 and uorder = 2,
        // strides of 3 and 7 come back as 2 and 4.
        return want(target, uv[0], uv[1], k, uorder, uv[2], uv[3], k * uorder, vorder, dense);
    } });
}

template <class T>
void addPixelMapCase(std::vector<Case> &cases, const char *name, void (*plain)(GLenum, GLsizei, const T *),
                     void (*swapped)(GLenum, GLsizei, const T *))
{
    cases.push_back({ name, name, [=](rt::Rng &r, bool fSwap) {
        // Zero to nine entries, and mapsize is taken from the result so that the count and the
        // array always agree.
        std::vector<T> const values = randoms<T>(r, upTo(r, 9));
        GLsizei const mapsize = static_cast<GLsizei>(values.size());
        // The ten pixel map names are consecutive, so adding 0 to 9 reaches each of them.
        GLenum const map = GL_PIXEL_MAP_I_TO_I + upTo(r, 9);
        capture(mapsize);
        order(fSwap, plain, swapped)(map, mapsize, values.data());
        return want(map, mapsize, values);
    } });
}

void addArrayCases(std::vector<Case> &cases)
{
    cases.push_back({ "CallLists", "CallLists", [](rt::Rng &r, bool fSwap) {
        // The types cover names of one to four bytes, including the packed GL_2_BYTES, GL_3_BYTES
        // and GL_4_BYTES forms.
        GLenum const type = pick<GLenum>(r, { GL_BYTE, GL_UNSIGNED_SHORT, GL_2_BYTES, GL_3_BYTES, GL_INT, GL_FLOAT,
                                              GL_4_BYTES });
        GLsizei const n = static_cast<GLsizei>(upTo(r, 7));
        size_t const cbName = static_cast<size_t>(crCallListsTypeSize(type));
        // Built as raw bytes, because the array's element type is known just at run time. Four
        // names of GL_3_BYTES make 12 bytes.
        std::vector<unsigned char> const names = randoms<unsigned char>(r, cbName * static_cast<size_t>(n));
        capture(static_cast<int64_t>(names.size()));
        order(fSwap, crPackCallLists, crPackCallListsSWAP)(n, type, names.data());
        // The same bytes are expected in both passes, even for types such as GL_INT: the swapped
        // form is to change the count and the type, not the names.
        return want(n, type, names);
    } });
    addMapCases<GLdouble>(cases, "Map1d", "Map2d", crPackMap1d, crPackMap1dSWAP, crPackMap2d, crPackMap2dSWAP);
    addMapCases<GLfloat>(cases, "Map1f", "Map2f", crPackMap1f, crPackMap1fSWAP, crPackMap2f, crPackMap2fSWAP);
    addPixelMapCase<GLfloat>(cases, "PixelMapfv", crPackPixelMapfv, crPackPixelMapfvSWAP);
    addPixelMapCase<GLuint>(cases, "PixelMapuiv", crPackPixelMapuiv, crPackPixelMapuivSWAP);
    addPixelMapCase<GLushort>(cases, "PixelMapusv", crPackPixelMapusv, crPackPixelMapusvSWAP);
}

// Runs each case in both byte orders for eight rounds. A pass packs one command into a fresh rig,
// takes the message, decodes it into the recording table and compares the record. The order is
// fixed: the rig must exist before the encoder runs, and the records must be cleared before
// decoding.
TEST(HandWrittenRoundTrip, EveryEncoderSurvivesBothByteOrders)
{
    std::vector<Case> cases;
    addTextureCases(cases);
    addTextureStateCases(cases);
    addPixelCases(cases);
    addFixedFunctionCases(cases);
    addArrayCases(cases);
    CRUnpackTable const table = recorder();
    // A fixed seed makes a failure repeatable. The generator is shared by the whole loop, so
    // adding a case or a draw changes the values of those that follow.
    rt::Rng rng(20240611);
    for (int iRound = 0; iRound < 8; iRound++)
        for (Case const &c : cases)
            for (bool fSwap : { false, true })
            {
                // Skipped before the rig is built and before anything is drawn.
                if (fSwap && !c.fSwapToo)
                    continue;
                crtest::PackRig rig(65536, fSwap);
                // The record list is global and still holds the previous pass, which would upset
                // the count of one below.
                rt::g_records.clear();
                // Packs the command and leaves the capture count set for the decoder. The expected
                // values are worked out from the inputs, not from the message.
                Args const expected = c.run(rng, fSwap);
                crtest::Bytes const m = rig.send();
                SCOPED_TRACE(std::string(c.name) + (fSwap ? "SWAP" : "") + " round " + std::to_string(iRound));
                // Fatal, because the comparisons below need a completed decode. The trace above
                // adds the encoder, pass and round to a failure, for instance TexImage1DSWAP round
                // 3.
                ASSERT_EQ(crUnpack(m.data(), m.size(), &table), CR_UNPACK_OK);
                // Guards the index 0 used next, and also catches an encoder whose message decodes
                // to two calls.
                ASSERT_EQ(rt::g_records.size(), 1u);
                EXPECT_STREQ(rt::g_records[0].name, c.entry);
                // Compares lengths as well as values, so a missing or surplus element fails.
                // Comparing bits rather than floating-point values lets a NaN match itself and
                // tells 0 from -0. A mismatch is reported and the loop goes on.
                EXPECT_EQ(rt::g_records[0].args, expected);
            }
}

} // namespace hw_roundtrip
