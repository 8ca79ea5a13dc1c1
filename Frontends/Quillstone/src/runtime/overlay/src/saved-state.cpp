// Saved state and guest reset of the overlay: the surfaces and overlays written as records and
// read back as host-built commands that rebuild them, the queue written and read back, and the
// commands that hide the overlays and destroy the guest's surfaces on a reset.
//
// What is read from a saved state is checked like a guest command: counts are bounded by the
// handle table, pixel-format kinds must be known, and a queued command must lie inside the VRAM
// with a known type whose body fits; anything else fails the load with VERR_SSM_UNEXPECTED_DATA.
#include <overlay/QuilVHWAOverlay.h>
#include <overlay/QuilVHWASavedState.h>

#include <rt/err.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// Writes the overlay's surfaces and queue to a saved state, and rebuilds them by way of commands
// rather than by changing the surfaces directly. save() freezes the queue, has the screen write
// its records, then adds the pending queue entries between two markers. load() reads the same
// sequence, turning each surface or overlay record into a host-built command on the pending list
// and posting the queued entries again. reset() empties the queue and posts commands that hide and
// destroy what exists. The put and get helpers are pairs: their field order is the stream format
// and has to change on both sides together.
constexpr uint32_t kVersion = 3;
constexpr uint32_t kQueueStart = 0x89abcdef;
// load() reads this where an entry's kind would stand, so it must differ from each entry kind.
constexpr uint32_t kQueueEnd = 0xfedcba98;
/** The overlay's own OverlayUpdate commands carry the whole body of that type. */
constexpr size_t kcbOverlayUpdate = QUIL_VHWA_HDR_SIZE + 136;
constexpr size_t kcbSurfaceCreate = QUIL_VHWA_HDR_SIZE + QUIL_VHWA_SURFDESC_SIZE;
constexpr size_t kcbSurfaceDestroy = QUIL_VHWA_HDR_SIZE + 8;
constexpr size_t kcbEnable = QUIL_VHWA_HDR_SIZE + 1;

using S = QuilVHWASurfaceBase;

void putKey(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWAKeyRange *pKey)
{
    ssm.putU32(pvSSM, pKey->lower);
    ssm.putU32(pvSSM, pKey->upper);
}

// QRect's right and bottom are the last pixels inside, while the record holds the edges one past
// them: left 0 and width 640 write 0 and 640. The order is left, right, top, bottom, as getRect()
// reads it.
void putRect(QuilVHWASavedStateIf &ssm, void *pvSSM, const QRect &rect)
{
    ssm.putS32(pvSSM, rect.left());
    ssm.putS32(pvSSM, rect.right() + 1);
    ssm.putS32(pvSSM, rect.top());
    ssm.putS32(pvSSM, rect.bottom() + 1);
}

// Decides which command types load() takes from a saved queue; a new type outside this range needs
// its own test here.
bool isQueueableType(uint32_t uType)
{
    return (uType >= QuilVHWACmd_SurfaceCanCreate && uType <= QuilVHWACmd_Disable)
           || uType == QuilVHWACmd_SurfaceGetInfo;
}

} // namespace

/*
 * The screen's part.
 */

namespace {

void putSurface(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWAScreen &screen, QuilVHWASurfaceBase *pSurface,
                uint32_t fCaps)
{
    // getSurface() reads these fields in the same order and with the same widths, the offset being
    // the only 64-bit one.
    ssm.putU32(pvSSM, pSurface->handle());
    // Memory the surface owns lies outside the VRAM and has no offset to save; without a VRAM base
    // there is none to compute either.
    ssm.putU64(pvSSM, pSurface->ownsMemory() || !screen.vramBase()
                          ? QUIL_VHWA_NO_OFFSET
                          : uint64_t(pSurface->address() - screen.vramBase()));
    ssm.putU32(pvSSM, uint32_t(pSurface->rect().width()));
    ssm.putU32(pvSSM, uint32_t(pSurface->rect().height()));
    ssm.putU32(pvSSM, fCaps);
    /* The keys a surface has, in their order in the record, with their flags. */
    static const std::pair<S::Key, uint32_t> s_aKeys[] = {{S::KeyDstBlt, QUIL_VHWA_SD_CKDESTBLT},
                                                          {S::KeySrcBlt, QUIL_VHWA_SD_CKSRCBLT},
                                                          {S::KeyDstSelector, QUIL_VHWA_SD_CKDESTOVERLAY},
                                                          {S::KeySrcOverlayInUse, QUIL_VHWA_SD_CKSRCOVERLAY}};
    uint32_t fFlags = 0;
    for (auto const &[enmKey, fFlag] : s_aKeys)
        if (pSurface->key(enmKey))
            fFlags |= fFlag;
    // The flags go ahead of the keys, because absent keys are not written and the reader learns
    // from the flags how many pairs follow.
    ssm.putU32(pvSSM, fFlags);
    for (auto const &key : s_aKeys)
        if (pSurface->key(key.first))
            putKey(ssm, pvSSM, pSurface->key(key.first));
    const QuilVHWAPixelFormat &format = pSurface->pixelFormat();
    // The kind decides the length: one more value for a FOURCC, five for RGB.
    if (format.fourcc)
    {
        ssm.putU32(pvSSM, QUIL_VHWA_PF_FOURCC);
        ssm.putU32(pvSSM, format.fourcc);
    }
    else
    {
        ssm.putU32(pvSSM, QUIL_VHWA_PF_RGB);
        ssm.putU32(pvSSM, format.bitsPerPixel);
        ssm.putU32(pvSSM, format.r.mask);
        ssm.putU32(pvSSM, format.g.mask);
        ssm.putU32(pvSSM, format.b.mask);
        ssm.putU32(pvSSM, format.a.mask);
    }
}

void putOverlay(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWAScreen &screen, QuilVHWASurfaceBase *pSurface,
                bool fShown)
{
    uint32_t fFlags = fShown ? QUIL_VHWA_OVER_SHOW : QUIL_VHWA_OVER_HIDE;
    // With no key at the selector the record carries KEYDEST and no range. A selector key together
    // with KeyDstOverlay sets the override flag, and its range follows below. A selector key alone
    // sets neither.
    if (!pSurface->key(S::KeyDstSelector))
        fFlags |= QUIL_VHWA_OVER_KEYDEST;
    else if (pSurface->key(S::KeyDstOverlay))
        fFlags |= QUIL_VHWA_OVER_KEYDESTOVERRIDE;
    if (pSurface->key(S::KeySrcOverlayInUse))
        fFlags |= pSurface->keyPointsAt(S::KeySrcOverlayInUse, S::KeySrcOverlay) ? QUIL_VHWA_OVER_KEYSRC
                                                                                 : QUIL_VHWA_OVER_KEYSRCOVERRIDE;
    ssm.putU32(pvSSM, fFlags);
    QuilVHWASurfaceBase *pPrimary = screen.primaryGroup().current;
    // Handle 0 stands for no current primary.
    ssm.putU32(pvSSM, pPrimary ? pPrimary->handle() : 0);
    ssm.putU32(pvSSM, pSurface->handle());
    if (fFlags & QUIL_VHWA_OVER_KEYDESTOVERRIDE)
        putKey(ssm, pvSSM, pSurface->key(S::KeyDstSelector));
    if (fFlags & QUIL_VHWA_OVER_KEYSRCOVERRIDE)
        putKey(ssm, pvSSM, pSurface->key(S::KeySrcOverlayInUse));
    // Target first, then source; getOverlay() puts them at offsets 16 and 48 in that order.
    putRect(ssm, pvSSM, pSurface->targetRect());
    putRect(ssm, pvSSM, pSurface->srcRect());
}

} // namespace

void QuilVHWAScreen::saveSurfaces(QuilVHWASavedStateIf &ssm, void *pvSSM) const
{
    // The count has to match the records written, since load() reads exactly that many. A primary
    // without a handle gets no record and so is not counted: two surfaces, one of them such a
    // primary, give a count of 1.
    uint32_t cSurfaces = uint32_t(m_primaryGroup.surfaces.size());
    if (cSurfaces && (!m_pPrimary || !m_pPrimary->handle()))
        cSurfaces--;
    ssm.putU32(pvSSM, cSurfaces);
    // A count of 0 ends this part with no group count after it; load() skips the groups on 0 for
    // the same reason.
    if (!cSurfaces)
        return;
    for (QuilVHWASurfaceBase *pSurface : m_primaryGroup.surfaces)
        if (pSurface->handle())
            putSurface(ssm, pvSSM, *this, pSurface,
                       pSurface == m_primaryGroup.current ? QUIL_VHWA_SCAPS_FLIP | QUIL_VHWA_SCAPS_PRIMARYSURFACE
                                                          : QUIL_VHWA_SCAPS_PRIMARYSURFACE);
    ssm.putU32(pvSSM, uint32_t(m_overlayGroups.size()));
    for (const QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        uint32_t const c = uint32_t(pGroup->surfaces.size());
        ssm.putU32(pvSSM, c);
        for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
            putSurface(ssm, pvSSM, *this, pSurface,
                       c < 2 ? QUIL_VHWA_SCAPS_OVERLAY : QUIL_VHWA_SCAPS_OVERLAY | QUIL_VHWA_SCAPS_COMPLEX);
        // The overlay record follows its group's surfaces, so on load the update is queued after
        // the creates of the surface it names. A group with no current surface is saved as hidden,
        // through its first surface.
        if (pGroup->current)
            putOverlay(ssm, pvSSM, *this, pGroup->current, true);
        else if (!pGroup->surfaces.isEmpty())
            putOverlay(ssm, pvSSM, *this, pGroup->surfaces.first(), false);
    }
}

// Each overlay is hidden before its surfaces are destroyed, and the overlay groups go before the
// primaries. reset() tells the two kinds apart by size alone, 136 bytes for a hide and 8 for a
// destroy, so neither size can change here by itself.
std::vector<std::vector<uint8_t>> QuilVHWAScreen::resetCommands() const
{
    /* Only the bodies: the overlay wraps them into its own commands. */
    std::vector<std::vector<uint8_t>> bodies;
    auto const destroyBody = [&bodies](uint32_t uHandle) {
        bodies.emplace_back(8, 0);
        QuilVHWABody(bodies.back().data(), 8).setU64(0, uHandle);
    };
    for (const QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        if (pGroup->current)
        {
            bodies.emplace_back(136, 0);
            QuilVHWABody const b(bodies.back().data(), 136);
            b.setU64(8, QUIL_VHWA_NO_OFFSET);
            b.setU64(32, pGroup->current->handle());
            b.setU64(40, QUIL_VHWA_NO_OFFSET);
            b.setU32(64, QUIL_VHWA_OVER_HIDE);
        }
        for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
            destroyBody(pSurface->handle());
    }
    // A surface without a handle gets no destroy, so it outlives the reset.
    for (QuilVHWASurfaceBase *pSurface : m_primaryGroup.surfaces)
        if (pSurface->handle())
            destroyBody(pSurface->handle());
    return bodies;
}

/*
 * The overlay's part.
 */

int QuilVHWAOverlay::save(void *pvSSM)
{
    if (!m_pSSM)
        return VERR_NOT_SUPPORTED;
    // Written before the freeze, so a failure here can return without having to thaw the queue.
    int const rc = m_pSSM->putU32(pvSSM, kVersion);
    if (RT_FAILURE(rc))
        return rc;
    /* The GUI thread changes neither the lists nor the queue while it is frozen. */
    m_queue.freeze();
    m_screen.saveSurfaces(*m_pSSM, pvSSM);
    m_pSSM->putU32(pvSSM, kQueueStart);
    m_pSSM->putU32(pvSSM, m_queue.postingCount());
    m_pSSM->putBool(pvSSM, m_queue.startNewEvent());
    uint8_t *const pbVram = m_pbVram.load();
    m_queue.forEachPending([&](const QuilVHWAQueueEntry &entry) {
        m_pSSM->putU32(pvSSM, entry.kind);
        if (entry.kind == QuilVHWAQueue_Rect)
        {
            m_pSSM->putS32(pvSSM, entry.left);
            m_pSSM->putS32(pvSSM, entry.top);
            // Saved as position and size from inclusive edges: left 10 and right 19 give a width
            // of 10.
            m_pSSM->putS32(pvSSM, entry.right - entry.left + 1);
            m_pSSM->putS32(pvSSM, entry.bottom - entry.top + 1);
            m_pSSM->putBool(pvSSM, entry.startsEvent);
        }
        else if (entry.kind == QuilVHWAQueue_Command)
        {
            // The offset from the VRAM base is saved rather than the pointer, as the VRAM may be
            // mapped at another address when the state is loaded.
            m_pSSM->putU32(pvSSM, uint32_t(entry.command - pbVram));
            m_pSSM->putBool(pvSSM, entry.startsEvent);
        }
    }, [this](const QuilVHWAQueueEntry &entry) {
        /* Only guest commands have a place in the VRAM; the overlay's own (a reset's) do not. */
        return entry.kind != QuilVHWAQueue_Command || (inVram(entry.command) && !isOwnCommand(entry.command));
    });
    m_pSSM->putU32(pvSSM, kQueueEnd);
    m_queue.thaw();
    return rc;
}

// For a saved state that carries the version in its own data, as save() writes it. If the data
// ends before the version, there is nothing to restore and that counts as success.
int QuilVHWAOverlay::loadCommand(void *pvSSM)
{
    if (!m_pSSM)
        return VERR_NOT_SUPPORTED;
    uint32_t uVersion = 0;
    int const rc = m_pSSM->getU32(pvSSM, &uVersion);
    if (rc == VERR_SSM_LOADED_TOO_MUCH)
        return VINF_SUCCESS;
    if (RT_FAILURE(rc))
        return rc;
    return load(pvSSM, uVersion);
}

// Static entry for a callback: pvUser must be the overlay object. The version comes from the
// caller and is not read from the stream.
int QuilVHWAOverlay::loadUnit(void *pvSSM, void *pvUser, uint32_t uVersion)
{
    return static_cast<QuilVHWAOverlay *>(pvUser)->load(pvSSM, uVersion);
}

namespace {

// The overload follows the variable's type, so the type of each variable given to getValues() sets
// how much is read. Changing a local from uint32_t to uint64_t changes the format.
int getValue(QuilVHWASavedStateIf &ssm, void *pvSSM, uint32_t *pu) { return ssm.getU32(pvSSM, pu); }
int getValue(QuilVHWASavedStateIf &ssm, void *pvSSM, int32_t *pi) { return ssm.getS32(pvSSM, pi); }
int getValue(QuilVHWASavedStateIf &ssm, void *pvSSM, uint64_t *pu) { return ssm.getU64(pvSSM, pu); }
int getValue(QuilVHWASavedStateIf &ssm, void *pvSSM, bool *pf) { return ssm.getBool(pvSSM, pf); }

/** Reads the values in their order; the first that does not read ends it, with its status. */
template <class... T> int getValues(QuilVHWASavedStateIf &ssm, void *pvSSM, T *...pValues)
{
    // A comma fold runs left to right, so the arguments stand in stream order. After a failure the
    // remaining variables keep the values they had.
    int rc = VINF_SUCCESS;
    ((rc = RT_SUCCESS(rc) ? getValue(ssm, pvSSM, pValues) : rc), ...);
    return rc;
}

/** Reads the colour keys whose flag is set (low, then high) into the body at their offsets. */
int getKeys(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWABody &body, uint32_t fFlags,
            std::initializer_list<std::pair<uint32_t, size_t>> keys)
{
    // The list gives the stream order, not the order of the offsets: getSurface() reads into 40,
    // 56, 32 and then 48, matching putSurface().
    for (auto const &[fFlag, off] : keys)
    {
        if (!(fFlags & fFlag))
            continue;
        uint32_t uLow = 0, uHigh = 0;
        int const rc = getValues(ssm, pvSSM, &uLow, &uHigh);
        if (RT_FAILURE(rc))
            return rc;
        body.setU32(off, uLow);
        body.setU32(off + 4, uHigh);
    }
    return VINF_SUCCESS;
}

/** Reads one surface record into a host-built create's body. */
int getSurface(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWABody &body, uint32_t cBackBuffers)
{
    uint32_t uHandle = 0, cx = 0, cy = 0, fCaps = 0, fFlags = 0, fPF = 0;
    uint64_t off = 0;
    int rc = getValues(ssm, pvSSM, &uHandle, &off, &cx, &cy, &fCaps, &fFlags);
    if (RT_FAILURE(rc))
        return rc;
    body.setU64(104, uHandle);
    body.setU64(112, off);
    body.setU32(8, cx);
    body.setU32(4, cy);
    body.setU32(0, fFlags);
    rc = getKeys(ssm, pvSSM, body, fFlags,
                 {{QUIL_VHWA_SD_CKDESTBLT, 40},
                  {QUIL_VHWA_SD_CKSRCBLT, 56},
                  {QUIL_VHWA_SD_CKDESTOVERLAY, 32},
                  {QUIL_VHWA_SD_CKSRCOVERLAY, 48}});
    if (RT_FAILURE(rc))
        return rc;
    rc = ssm.getU32(pvSSM, &fPF);
    if (RT_FAILURE(rc))
        return rc;
    // An unknown kind cannot be skipped, as the kind alone tells how many values follow.
    body.setU32(64, fPF);
    if (fPF == QUIL_VHWA_PF_RGB)
    {
        for (size_t off2 : {size_t(72), size_t(76), size_t(80), size_t(84), size_t(88)})
        {
            uint32_t u = 0;
            rc = ssm.getU32(pvSSM, &u);
            if (RT_FAILURE(rc))
                return rc;
            body.setU32(off2, u);
        }
    }
    else if (fPF == QUIL_VHWA_PF_FOURCC)
    {
        uint32_t u = 0;
        rc = ssm.getU32(pvSSM, &u);
        if (RT_FAILURE(rc))
            return rc;
        body.setU32(68, u);
    }
    else
        return VERR_SSM_UNEXPECTED_DATA;
    // A group of three surfaces gives each create two back buffers and the COMPLEX flag; a single
    // surface gets 0 and keeps its saved capabilities.
    body.setU32(24, cBackBuffers);
    body.setU32(96, cBackBuffers ? fCaps | QUIL_VHWA_SCAPS_COMPLEX : fCaps);
    return VINF_SUCCESS;
}

int getRect(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWABody &body, size_t off)
{
    int32_t l = 0, r = 0, t = 0, b = 0;
    int const rc = getValues(ssm, pvSSM, &l, &r, &t, &b);
    // The stream has left, right, top, bottom, the body left, top, right, bottom. After a failed
    // read the zeros are stored too, and the returned status tells the caller.
    body.setI32(off, l);
    body.setI32(off + 4, t);
    body.setI32(off + 8, r);
    body.setI32(off + 12, b);
    return rc;
}

int getOverlay(QuilVHWASavedStateIf &ssm, void *pvSSM, const QuilVHWABody &body)
{
    uint32_t fFlags = 0, uDst = 0, uOverlay = 0;
    int rc = getValues(ssm, pvSSM, &fFlags, &uDst, &uOverlay);
    if (RT_FAILURE(rc))
        return rc;
    body.setU32(64, fFlags);
    body.setU64(0, uDst);
    body.setU64(8, QUIL_VHWA_NO_OFFSET);
    body.setU64(32, uOverlay);
    body.setU64(40, QUIL_VHWA_NO_OFFSET);
    rc = getKeys(ssm, pvSSM, body, fFlags,
                 {{QUIL_VHWA_OVER_KEYDESTOVERRIDE, 88}, {QUIL_VHWA_OVER_KEYSRCOVERRIDE, 96}});
    if (RT_SUCCESS(rc))
        rc = getRect(ssm, pvSSM, body, 16);
    if (RT_SUCCESS(rc))
        rc = getRect(ssm, pvSSM, body, 48);
    return rc;
}

} // namespace

// Commands are appended in the order enable, creates, overlay updates, then the saved queue is
// posted. A failure midway returns at once and leaves what was already appended on the pending
// list.
int QuilVHWAOverlay::load(void *pvSSM, uint32_t uVersion)
{
    if (uVersion > kVersion)
        return VERR_VERSION_MISMATCH;
    if (!m_pSSM)
        return VERR_NOT_SUPPORTED;
    QuilVHWASavedStateIf &ssm = *m_pSSM;
    uint8_t *pbEnable = allocHostCommand(kcbEnable, QuilVHWACmd_Enable);
    if (!pbEnable)
        return VERR_OUT_OF_RESOURCES;
    appendPending(pbEnable);

    uint32_t cRecords = 0;
    // The counter runs over primaries and overlay surfaces together, so a huge count in the stream
    // is stopped here: with a handle table of N, N - 1 records pass and the next one fails.
    auto const newCreate = [&](uint32_t cBack) {
        if (++cRecords >= QUIL_VHWA_MAX_HANDLES)
            return VERR_SSM_UNEXPECTED_DATA;
        uint8_t *pb = allocHostCommand(kcbSurfaceCreate, QuilVHWACmd_SurfaceCreate);
        if (!pb)
            return VERR_NO_MEMORY;
        // Appended before its body is read, so a failed read leaves no command outside the pending
        // list.
        appendPending(pb);
        return getSurface(ssm, pvSSM, QuilVHWABody(pb + QUIL_VHWA_HDR_SIZE, QUIL_VHWA_SURFDESC_SIZE), cBack);
    };

    uint32_t cPrimaries = 0;
    int rc = ssm.getU32(pvSSM, &cPrimaries);
    // Version 1 also uses 0xFFFFFFFF for no surfaces; in later versions that value is taken as a
    // count and runs into the record limit.
    if (RT_SUCCESS(rc) && !(uVersion == 1 && cPrimaries == 0xFFFFFFFF) && cPrimaries != 0)
    {
        for (uint32_t i = 0; i < cPrimaries && RT_SUCCESS(rc); ++i)
            rc = newCreate(0);
        uint32_t cGroups = 0;
        if (RT_SUCCESS(rc))
            rc = ssm.getU32(pvSSM, &cGroups);
        if (RT_SUCCESS(rc) && cGroups >= QUIL_VHWA_MAX_HANDLES)
            rc = VERR_SSM_UNEXPECTED_DATA;
        for (uint32_t iGroup = 0; iGroup < cGroups && RT_SUCCESS(rc); ++iGroup)
        {
            uint32_t cSurfaces = 0;
            rc = ssm.getU32(pvSSM, &cSurfaces);
            if (RT_SUCCESS(rc) && cSurfaces >= QUIL_VHWA_MAX_HANDLES)
                rc = VERR_SSM_UNEXPECTED_DATA;
            for (uint32_t i = 0; i < cSurfaces && RT_SUCCESS(rc); ++i)
                rc = newCreate(cSurfaces - 1);
            if (RT_SUCCESS(rc))
            {
                uint8_t *pb = allocHostCommand(kcbOverlayUpdate, QuilVHWACmd_OverlayUpdate);
                if (!pb)
                    return VERR_NO_MEMORY;
                appendPending(pb);
                rc = getOverlay(ssm, pvSSM, QuilVHWABody(pb + QUIL_VHWA_HDR_SIZE, kcbOverlayUpdate - QUIL_VHWA_HDR_SIZE));
            }
        }
    }
    // Versions 1 and 2 end here; the queue part exists from version 3 on.
    if (RT_FAILURE(rc) || uVersion < 3)
        return rc;

    uint32_t u = 0;
    bool f = false;
    rc = ssm.getU32(pvSSM, &u);
    if (RT_FAILURE(rc))
        return rc;
    // A wrong value here means that the surface part was not read to the length it was written
    // with.
    if (u != kQueueStart)
        return VERR_INVALID_MAGIC;
    // Read only to move past the posting count and event flag to the first entry.
    rc = getValues(ssm, pvSSM, &u, &f);
    while (RT_SUCCESS(rc))
    {
        uint32_t uKind = 0;
        rc = ssm.getU32(pvSSM, &uKind);
        if (RT_FAILURE(rc) || uKind == kQueueEnd)
            break;
        if (uKind == QuilVHWAQueue_Rect)
        {
            int32_t x = 0, y = 0, cx = 0, cy = 0;
            rc = getValues(ssm, pvSSM, &x, &y, &cx, &cy, &f);
            if (RT_SUCCESS(rc))
            {
                QRect rect;
                // The sum is made in 64 bits, as x + cx may not fit an int. Position 10 with width
                // 10 gives a right edge of 19, the inclusive edge that save() started from.
                rect.setCoords(x, y, int(int64_t(x) + cx - 1), int(int64_t(y) + cy - 1));
                m_queue.postRect(rect, 0);
            }
        }
        else if (uKind == QuilVHWAQueue_Command)
        {
            uint32_t off = 0;
            rc = getValues(ssm, pvSSM, &off, &f);
            if (RT_FAILURE(rc))
                break;
            uint8_t *const pbVram = m_pbVram.load();
            uint64_t const cbVram = m_cbVram.load();
            // The header must fit before its type and flags can be read. The sum is 64-bit because
            // an offset near 4 GB would wrap in 32 bits and seem to fit.
            if (!pbVram || uint64_t(off) + QUIL_VHWA_HDR_SIZE > cbVram)
                return VERR_SSM_UNEXPECTED_DATA;
            uint8_t *pb = pbVram + off;
            uint32_t uType, fFlags;
            // Copied rather than read through a cast pointer, as the saved offset may have any
            // alignment.
            std::memcpy(&uType, pb + QUIL_VHWA_HDR_TYPE, sizeof(uType));
            std::memcpy(&fFlags, pb + QUIL_VHWA_HDR_FLAGS, sizeof(fFlags));
            // The type is tested first, so the body size is asked only for queueable types. save()
            // leaves the overlay's own commands out, so an entry with the host-built flag does not
            // belong in a saved queue.
            if (!isQueueableType(uType) || (fFlags & QUIL_VHWA_F_HOST_BUILT)
                || uint64_t(off) + QUIL_VHWA_HDR_SIZE + quilVHWAMinBodySize(uType) > cbVram)
                return VERR_SSM_UNEXPECTED_DATA;
            rc = m_queue.postCommand(pb, 0);
        }
        /* Callbacks are saved as their kind alone; unknown kinds are skipped. */
    }
    return rc;
}

// Fails the queued work first, then posts the hide and destroy commands, so none of the old
// entries can run after them.
int QuilVHWAOverlay::reset()
{
    m_queue.freeze();
    QuilVHWAQueueEntry *pLast = nullptr;
    QuilVHWAQueueEntry *pFirst = m_queue.takeAllForReset(&pLast);
    // The chain ends at pLast, whose next pointer is not followed.
    for (QuilVHWAQueueEntry *p = pFirst; p; p = p == pLast ? nullptr : p->next)
        if (p->kind == QuilVHWAQueue_Command)
        {
            // Host-built commands have no guest waiting for them and are freed; a guest command
            // has to be completed, or the guest would wait on it.
            if (isOwnCommand(p->command))
                freeHostCommand(p->command);
            else
            {
                int32_t const rc = VERR_INVALID_STATE;
                // The result is written before completion, since the guest may read the command as
                // soon as it is told.
                std::memcpy(p->command + QUIL_VHWA_HDR_RESULT, &rc, sizeof(rc));
                m_pHost->completeCommand(p->command);
            }
        }
    // Only now, because the loop above still reads the entries.
    m_queue.freeReset(pFirst, pLast);

    /* The queue stays frozen while the lists are read: the GUI thread changes nothing meanwhile. */
    int rc = VINF_SUCCESS;
    for (const std::vector<uint8_t> &body : m_screen.resetCommands())
    {
        bool const fHide = body.size() == 136;
        size_t const cb = QUIL_VHWA_HDR_SIZE + body.size();
        uint8_t *pb = allocHostCommand(cb, fHide ? QuilVHWACmd_OverlayUpdate : QuilVHWACmd_SurfaceDestroy);
        if (!pb)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        std::memcpy(pb + QUIL_VHWA_HDR_SIZE, body.data(), body.size());
        // Any other status means the queue did not take the command, so it is still owned here and
        // has to be freed.
        if (m_queue.postCommand(pb, 0) != VINF_SUCCESS)
        {
            freeHostCommand(pb);
            rc = VERR_NO_MEMORY;
            // Leaves the loop rather than the method, so that the thaw below still runs. Commands
            // posted before this one stay in the queue.
            break;
        }
    }
    m_queue.thaw();
    return rc;
}
