// The objects the engine stand-in hands drivers beyond surfaces: complex clips with their
// enumeration, paths, pattern brushes with their realisation through the driver, fonts and
// strings of glyphs, and the ellipse outline its stroking draws.
#include "objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace dispsim {

// Keeps the private record behind each clip, path, brush, font and string, and answers the driver
// callbacks that read them. Each constructor builds a Rec around the GDI object and enters the
// object's address in a map for its kind; the destructor takes it out again. Drivers see only the
// raw object, so the callbacks use that address to get back to the Rec, and an address not in the
// map gets a fallback answer. Clips, paths and strings carry their enumeration cursor in the Rec,
// so one object supports one enumeration at a time.
struct Clip::Rec
{
    CLIPOBJ co{};
    std::vector<RECTL> rects;
    std::vector<RECTL> order;   ///< the enumeration in progress
    size_t iNext = 0;
};

struct Path::Rec
{
    PATHOBJ po{};
    std::vector<dispsim_detail::PathRecord> records;
    std::vector<POINTFIX> out;   ///< the record handed out last
    size_t iNext = 0;
};

struct PatternBrush::Rec
{
    BRUSHOBJ bo{};
    uint8_t rows[8] = {};
    ULONG colours[2] = {};
    SURFOBJ *psoTarget = nullptr;
    PFN_Realize pfnRealize = nullptr;
};

struct Font::Rec
{
    FONTOBJ fo{};
    ULONG cjMaxGlyph1 = 0;
};

// The members point into each other: pos refers to defs, and defs to the buffers in bits. Resizing
// any of these after construction would leave the driver with stale pointers.
struct String::Rec
{
    STROBJ so{};
    std::vector<std::vector<uint8_t>> bits;   ///< each glyph's GLYPHBITS
    std::vector<GLYPHDEF> defs;
    std::vector<GLYPHPOS> pos;
    std::u16string codes;
    ULONG cBatch = 1;
    size_t iNext = 0;
};

} // namespace dispsim

namespace {

// One lock covers all five maps, but only while a map is searched or changed. Records are used
// after it is released, so an object must not be destroyed during a call that uses it.
std::mutex g_ObjectsLock;
std::map<const CLIPOBJ *, dispsim::Clip::Rec *> g_Clips;
std::map<const PATHOBJ *, dispsim::Path::Rec *> g_Paths;
std::map<const BRUSHOBJ *, dispsim::PatternBrush::Rec *> g_Brushes;
std::map<const FONTOBJ *, dispsim::Font::Rec *> g_Fonts;
std::map<const STROBJ *, dispsim::String::Rec *> g_Strings;

template <typename K, typename V>
V *lookup(const std::map<const K *, V *> &m, const K *p)
{
    std::lock_guard<std::mutex> lock(g_ObjectsLock);
    auto it = m.find(p);
    return it == m.end() ? nullptr : it->second;
}

template <typename K, typename V>
void enter(std::map<const K *, V *> &m, const K *p, V *pRec)
{
    std::lock_guard<std::mutex> lock(g_ObjectsLock);
    m[p] = pRec;
}

template <typename K, typename V>
void leave(std::map<const K *, V *> &m, const K *p)
{
    std::lock_guard<std::mutex> lock(g_ObjectsLock);
    m.erase(p);
}

// Disjoint inputs give an inverted rectangle, not an error: columns 0 to 10 and 20 to 30 give left
// 20 and right 10, which isEmpty reports as empty.
RECTL intersect(const RECTL &a, const RECTL &b)
{
    return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

bool isEmpty(const RECTL &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

} // namespace

namespace dispsim_detail {

// A DC_COMPLEX clip that is not in the map falls through to the last branch and is treated as its
// bounds alone. A DC_RECT clip takes that branch too, since its bounds are the whole clip.
std::vector<RECTL> ClipRects(const CLIPOBJ *pco, const RECTL &rcArea)
{
    std::vector<RECTL> v;
    if (!pco || pco->iDComplexity == DC_TRIVIAL)
        v.push_back(rcArea);
    else if (dispsim::Clip::Rec *p = pco->iDComplexity == DC_COMPLEX ? lookup(g_Clips, pco) : nullptr)
        for (const RECTL &r : p->rects)
            v.push_back(intersect(intersect(r, pco->rclBounds), rcArea));
    else
        v.push_back(intersect(pco->rclBounds, rcArea));
    v.erase(std::remove_if(v.begin(), v.end(), isEmpty), v.end());
    return v;
}

bool BrushPattern(const BRUSHOBJ *pbo, uint8_t (&rows)[8], ULONG (&colours)[2])
{
    dispsim::PatternBrush::Rec *p = lookup(g_Brushes, pbo);
    if (!p)
        return false;
    memcpy(rows, p->rows, 8);
    colours[0] = p->colours[0];
    colours[1] = p->colours[1];
    return true;
}

const std::vector<PathRecord> *PathRecords(const PATHOBJ *ppo)
{
    dispsim::Path::Rec *p = lookup(g_Paths, ppo);
    return p ? &p->records : nullptr;
}

} // namespace dispsim_detail

namespace dispsim {

Clip::Clip(std::vector<RECTL> rects) : m_p(std::make_unique<Rec>())
{
    m_p->rects = std::move(rects);
    RECTL b{0, 0, 0, 0};
    for (size_t i = 0; i < m_p->rects.size(); i++)
    {
        const RECTL &r = m_p->rects[i];
        // The first rectangle replaces the zero start value; merging with that would stretch the
        // bounds to the origin. Rectangles 10,10,20,20 and 30,5,40,15 give 10,5,40,20.
        b = i == 0 ? r
                   : RECTL{std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
                           std::max(b.bottom, r.bottom)};
    }
    m_p->co.rclBounds = b;
    // An empty list is marked complex as well, with zero bounds: ClipRects then finds no
    // rectangles and nothing is drawn.
    m_p->co.iDComplexity = m_p->rects.size() == 1 ? DC_RECT : DC_COMPLEX;
    m_p->co.iUniq = 1;
    enter(g_Clips, &m_p->co, m_p.get());
}

Clip::~Clip()
{
    leave(g_Clips, &m_p->co);
}

CLIPOBJ *Clip::Obj()
{
    return &m_p->co;
}

Path::Path(FLONG fl) : m_p(std::make_unique<Rec>())
{
    m_p->po.fl = fl;
    enter(g_Paths, &m_p->po, m_p.get());
}

Path::~Path()
{
    leave(g_Paths, &m_p->po);
}

void Path::Add(FLONG flags, std::vector<POINTFIX> pts)
{
    if (flags & PD_BEZIERS)
        m_p->po.fl |= PO_BEZIERS;
    m_p->records.push_back({flags, std::move(pts)});
    m_p->po.cCurves++;
}

// Each call makes one complete subpath. Whole pixels become 28.4 fixed point, so pixel 3 is stored
// as 48.
void Path::AddPolyline(const std::vector<POINTL> &pts, bool fClose)
{
    std::vector<POINTFIX> v;
    for (const POINTL &p : pts)
        v.push_back(POINTFIX{p.x * 16, p.y * 16});
    Add(PD_BEGINSUBPATH | PD_ENDSUBPATH | (fClose ? PD_CLOSEFIGURE : 0), std::move(v));
}

PATHOBJ *Path::Obj()
{
    return &m_p->po;
}

PatternBrush::PatternBrush(const uint8_t (&rows)[8], ULONG iColour0, ULONG iColour1, SURFOBJ *psoTarget,
                           PFN_Realize pfnRealize)
    : m_p(std::make_unique<Rec>())
{
    m_p->bo.iSolidColor = 0xFFFFFFFF;
    memcpy(m_p->rows, rows, 8);
    m_p->colours[0] = iColour0;
    m_p->colours[1] = iColour1;
    m_p->psoTarget = psoTarget;
    m_p->pfnRealize = pfnRealize;
    enter(g_Brushes, &m_p->bo, m_p.get());
}

// The driver's realisation hangs off the BRUSHOBJ and is released with the brush, so a driver must
// not use it for longer.
PatternBrush::~PatternBrush()
{
    leave(g_Brushes, &m_p->bo);
    EngFreeMem(m_p->bo.pvRbrush);
}

BRUSHOBJ *PatternBrush::Obj()
{
    return &m_p->bo;
}

Font::Font(FLONG flFontType, ULONG iUniq, ULONG cjMaxGlyph1) : m_p(std::make_unique<Rec>())
{
    m_p->fo.flFontType = flFontType;
    m_p->fo.iUniq = iUniq;
    m_p->cjMaxGlyph1 = cjMaxGlyph1;
    enter(g_Fonts, &m_p->fo, m_p.get());
}

Font::~Font()
{
    leave(g_Fonts, &m_p->fo);
}

FONTOBJ *Font::Obj()
{
    return &m_p->fo;
}

String::String(std::vector<Glyph> glyphs, const RECTL &rclBkGround, FLONG flAccel, ULONG ulCharInc, bool fCodes,
               ULONG cBatch)
    : m_p(std::make_unique<Rec>())
{
    size_t const c = glyphs.size();
    m_p->bits.resize(c);
    m_p->defs.resize(c);
    m_p->pos.resize(c);
    for (size_t i = 0; i < c; i++)
    {
        const Glyph &g = glyphs[i];
        size_t const cb = size_t((g.sizl.cx + 7) / 8) * size_t(g.sizl.cy);
        std::vector<uint8_t> &b = m_p->bits[i];
        // The buffer starts zeroed and has room for at least 4 bytes of bits, so a glyph of size
        // zero still has a valid aj, and input shorter than cb leaves the remaining rows clear.
        b.assign(offsetof(GLYPHBITS, aj) + std::max<size_t>(cb, 4), 0);
        auto *pgb = reinterpret_cast<GLYPHBITS *>(b.data());
        pgb->ptlOrigin = g.ptlOrigin;
        pgb->sizlBitmap = g.sizl;
        memcpy(pgb->aj, g.bits.data(), std::min(cb, g.bits.size()));
        m_p->defs[i].pgb = pgb;
        m_p->pos[i] = GLYPHPOS{HGLYPH(i + 1), &m_p->defs[i], g.ptl};
        m_p->codes.push_back(char16_t(u'a' + i % 26));
    }
    m_p->so.cGlyphs = ULONG(c);
    m_p->so.flAccel = flAccel;
    m_p->so.ulCharInc = ulCharInc;
    m_p->so.rclBkGround = rclBkGround;
    m_p->so.pwszOrg = fCodes ? m_p->codes.data() : nullptr;
    // A batch of 0 would make STROBJ_bEnum return no glyphs and still promise more, without end.
    m_p->cBatch = std::max<ULONG>(cBatch, 1);
    enter(g_Strings, &m_p->so, m_p.get());
}

String::~String()
{
    leave(g_Strings, &m_p->so);
}

STROBJ *String::Obj()
{
    return &m_p->so;
}

/** Every pixel once: for each column its two rows, for each row its two columns. */
void DrawEllipse(SURFOBJ *pso, const RECTL &box, ULONG iColour, MIX mix, const RECTL &rcClip)
{
    double const cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    double const a = (box.right - box.left) / 2.0, b = (box.bottom - box.top) / 2.0;
    // The column and row passes find many of the same pixels. The set removes the repeats, which
    // matters for mixes such as XOR, where a second write would undo the first.
    std::set<std::pair<LONG, LONG>> pts;
    if (a <= 0 || b <= 0)
    {
        for (LONG y = box.top; y <= box.bottom; y++)
            for (LONG x = box.left; x <= box.right; x++)
                pts.insert({x, y});
    }
    else
    {
        for (LONG x = box.left; x <= box.right; x++)
        {
            double const t = (x - cx) / a;
            // With a box of 0 to 10 both ways, x = 2 gives t = -0.6 and d = 4, so rows 1 and 9.
            // The max keeps a tiny negative rounding error out of the root.
            double const d = b * std::sqrt(std::max(0.0, 1 - t * t));
            pts.insert({x, LONG(std::lround(cy - d))});
            pts.insert({x, LONG(std::lround(cy + d))});
        }
        // The column pass leaves gaps where the curve is steep; going by rows fills them.
        for (LONG y = box.top; y <= box.bottom; y++)
        {
            double const t = (y - cy) / b;
            double const d = a * std::sqrt(std::max(0.0, 1 - t * t));
            pts.insert({LONG(std::lround(cx - d)), y});
            pts.insert({LONG(std::lround(cx + d)), y});
        }
    }
    RECTL const r = intersect(rcClip, RECTL{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy});
    for (const auto &[x, y] : pts)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            dispsim_detail::MixPixel(pso, x, y, iColour, mix);
}

// Each edge moves a quarter pixel inwards before rounding. A left edge of 4 (0.25) becomes 1,
// since (4 + 4) >> 3 is 1 and (1 + 1) >> 1 is 1; a right edge of 168 (10.5) becomes 10.
RECTL EllipseBox(const RECTFX &fx)
{
    auto lo = [](FIX v) { return (((v + 4) >> 3) + 1) >> 1; };
    auto hi = [](FIX v) { return (((v - 4) >> 3) + 1) >> 1; };
    return RECTL{lo(fx.xLeft), lo(fx.yTop), hi(fx.xRight), hi(fx.yBottom)};
}

} // namespace dispsim

extern "C" ULONG CLIPOBJ_cEnumStart(CLIPOBJ *pco, BOOL, ULONG, ULONG iDirection, ULONG) noexcept
{
    dispsim::Clip::Rec *p = pco ? lookup(g_Clips, pco) : nullptr;
    // An unknown clip counts as one rectangle, matching the bounds that CLIPOBJ_bEnum returns for
    // it.
    if (!p)
        return pco ? 1 : 0;
    p->order = p->rects;
    bool const fUp = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
    bool const fLeft = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
    if (iDirection != CD_ANY)
        std::stable_sort(p->order.begin(), p->order.end(), [&](const RECTL &a, const RECTL &b) {
            if (a.top != b.top)
                return fUp ? a.top > b.top : a.top < b.top;
            return fLeft ? a.left > b.left : a.left < b.left;
        });
    p->iNext = 0;
    return ULONG(p->order.size());
}

// FALSE means that no rectangles remain, not that none were returned, so a caller must use c
// before it stops. A buffer too small for one rectangle also gets FALSE, with nothing written.
extern "C" BOOL CLIPOBJ_bEnum(CLIPOBJ *pco, ULONG cj, ULONG *pul) noexcept
{
    auto *pEnum = reinterpret_cast<ENUMRECTS *>(pul);
    if (!pco || cj < sizeof(ULONG) + sizeof(RECTL))
        return FALSE;
    // With a 4-byte count and 16-byte rectangles, 36 bytes hold 2; a clip of 5 then comes back as
    // 2, 2 and 1.
    size_t const cMax = (cj - sizeof(ULONG)) / sizeof(RECTL);
    dispsim::Clip::Rec *p = lookup(g_Clips, pco);
    if (!p)
    {
        pEnum->c = 1;
        pEnum->arcl[0] = pco->rclBounds;
        return FALSE;
    }
    size_t const c = std::min(cMax, p->order.size() - p->iNext);
    pEnum->c = ULONG(c);
    memcpy(pEnum->arcl, p->order.data() + p->iNext, c * sizeof(RECTL));
    p->iNext += c;
    return p->iNext < p->order.size();
}

extern "C" void PATHOBJ_vGetBounds(PATHOBJ *ppo, RECTFX *prectfx) noexcept
{
    *prectfx = {};
    dispsim::Path::Rec *p = ppo ? lookup(g_Paths, ppo) : nullptr;
    bool fFirst = true;
    // The bounds take in every point, Bezier control points included, so they can be larger than
    // the curve. An unknown or empty path leaves zeros.
    for (const auto &rec : p ? p->records : std::vector<dispsim_detail::PathRecord>{})
        for (const POINTFIX &pt : rec.pts)
        {
            if (fFirst)
                *prectfx = RECTFX{pt.x, pt.y, pt.x, pt.y};
            fFirst = false;
            prectfx->xLeft = std::min(prectfx->xLeft, pt.x);
            prectfx->yTop = std::min(prectfx->yTop, pt.y);
            prectfx->xRight = std::max(prectfx->xRight, pt.x);
            prectfx->yBottom = std::max(prectfx->yBottom, pt.y);
        }
}

extern "C" void PATHOBJ_vEnumStart(PATHOBJ *ppo) noexcept
{
    if (dispsim::Path::Rec *p = ppo ? lookup(g_Paths, ppo) : nullptr)
        p->iNext = 0;
}

extern "C" BOOL PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd) noexcept
{
    dispsim::Path::Rec *p = ppo ? lookup(g_Paths, ppo) : nullptr;
    *ppd = PATHDATA{0, 0, nullptr};
    if (!p || p->iNext >= p->records.size())
        return FALSE;
    const dispsim_detail::PathRecord &rec = p->records[p->iNext++];
    // The driver gets a copy, so changing the points leaves the path intact. The copy lasts until
    // the next PATHOBJ_bEnum on this path replaces it.
    p->out = rec.pts;
    *ppd = PATHDATA{rec.flags, ULONG(p->out.size()), p->out.data()};
    return p->iNext < p->records.size();
}

extern "C" void STROBJ_vEnumStart(STROBJ *pstro) noexcept
{
    if (dispsim::String::Rec *p = pstro ? lookup(g_Strings, pstro) : nullptr)
        p->iNext = 0;
}

extern "C" BOOL STROBJ_bEnum(STROBJ *pstro, ULONG *pc, GLYPHPOS **ppgpos) noexcept
{
    dispsim::String::Rec *p = pstro ? lookup(g_Strings, pstro) : nullptr;
    *pc = 0;
    *ppgpos = nullptr;
    if (!p)
        return FALSE;
    size_t const c = std::min<size_t>(p->cBatch, p->pos.size() - p->iNext);
    *pc = ULONG(c);
    *ppgpos = c ? &p->pos[p->iNext] : nullptr;
    p->iNext += c;
    return p->iNext < p->pos.size();
}

extern "C" void FONTOBJ_vGetInfo(FONTOBJ *pfo, ULONG cjSize, FONTINFO *pfi) noexcept
{
    FONTINFO fi{};
    fi.cjThis = sizeof(fi);
    if (dispsim::Font::Rec *p = pfo ? lookup(g_Fonts, pfo) : nullptr)
        fi.cjMaxGlyph1 = p->cjMaxGlyph1;
    memcpy(pfi, &fi, std::min<size_t>(cjSize, sizeof(fi)));
}

// Realises on first use: the driver's callback runs inside this call and is expected to set
// pvRbrush, which later calls return without running it again.
extern "C" PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo) noexcept
{
    if (!pbo)
        return nullptr;
    if (pbo->pvRbrush)
        return pbo->pvRbrush;
    dispsim::PatternBrush::Rec *p = lookup(g_Brushes, pbo);
    if (!p || !p->pfnRealize)
        return nullptr;
    // The pattern as a 1-bit surface with rows of 4 bytes, the colours as the translation.
    uint8_t abBits[8 * 4] = {};
    for (unsigned j = 0; j < 8; j++)
        abBits[4 * j] = p->rows[j];
    SURFOBJ pattern{};
    pattern.sizlBitmap = {8, 8};
    pattern.iBitmapFormat = BMF_1BPP;
    pattern.pvBits = pattern.pvScan0 = abBits;
    pattern.lDelta = 4;
    pattern.cjBits = sizeof(abBits);
    ULONG aul[2] = {p->colours[0], p->colours[1]};
    XLATEOBJ xlo{0, 0, 0, 0, 2, aul};
    // The pattern bits and the translation live in this stack frame, so the callback must copy
    // what it needs. A refusal returns null, and a later call tries again as long as pvRbrush is
    // still unset.
    if (!p->pfnRealize(pbo, p->psoTarget, &pattern, nullptr, &xlo, 0))
        return nullptr;
    return pbo->pvRbrush;
}
