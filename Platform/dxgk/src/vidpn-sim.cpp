// In-memory video present networks and monitor source mode sets (see vidpn-sim.h). Handed-out
// elements are heap copies; releasing one frees it, and a release of something never handed
// out answers STATUS_INVALID_PARAMETER.
#include <dxgk/vidpn-sim.h>

#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

namespace dxgksim {

namespace {

// Two source modes are the same when type, primary surface size and pixel format agree. Ids and
// the other fields do not count, so 1920x1080 in two pixel formats makes two modes. Being no
// template, this overload is preferred for source modes over the one below.
bool sameMode(const D3DKMDT_VIDPN_SOURCE_MODE &a, const D3DKMDT_VIDPN_SOURCE_MODE &b)
{
    const D3DKMDT_GRAPHICS_RENDERING_FORMAT &x = a.Format.Graphics, &y = b.Format.Graphics;
    return a.Type == b.Type && x.PrimSurfSize.cx == y.PrimSurfSize.cx && x.PrimSurfSize.cy == y.PrimSurfSize.cy
        && x.PixelFormat == y.PixelFormat;
}

// Target and monitor modes are told apart by active size alone: two 1920x1080 modes count as the
// same even if the rest of their signal differs.
template <typename Mode>
bool sameMode(const Mode &a, const Mode &b)
{
    return a.VideoSignalInfo.ActiveSize.cx == b.VideoSignalInfo.ActiveSize.cx
        && a.VideoSignalInfo.ActiveSize.cy == b.VideoSignalInfo.ActiveSize.cy;
}

/** What a network or monitor set has handed out. */
class Ledger
{
public:
    // The caller gets its own copy, so it stays readable when the vector it came from grows or
    // loses the element. The address is what takeBack and knows later recognise.
    template <typename T>
    const T *handOut(const T &t)
    {
        T *p = new T(t);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Out.insert(p);
        return p;
    }
    /** Forgets a handed-out element (taken back or taken over); false when unknown. */
    template <typename T>
    bool takeBack(const T *p)
    {
        {
            // The address is looked up before anything is read through it, so null or a foreign
            // pointer only yields false. Erasing under the lock lets just one of two competing
            // releases go on to the delete.
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!m_Out.erase(p))
                return false;
        }
        // The set holds untyped addresses, so T has to be the type that was handed out.
        delete p;
        return true;
    }
    // Lets an interface function check a caller's pointer before it reads the element behind it.
    bool knows(const void *p) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Out.count(p) != 0;
    }
    // Elements and set references together: one mode copy still out and two acquired sets give 3.
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Out.size() + m_cSets;
    }
    // Takes +1 for an acquired or newly created set and a negative number when references end.
    void setAcquired(int iDelta)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_cSets += iDelta;
    }

private:
    mutable std::mutex m_Lock;
    std::set<const void *> m_Out;
    long m_cSets = 0;
};

/** One mode set and the operations of its interface. */
template <typename Mode>
struct ModeSet
{
    // Not owned; it belongs to the network or monitor set around this one and must be set before
    // the interface functions run.
    Ledger *pLedger;
    std::vector<Mode> Modes;
    // An index into Modes, not an Id; -1 means nothing is pinned. add appends only, so the index
    // keeps pointing at the same mode.
    int iPinned = -1;
    // The Id the next createNew gives out.
    UINT uNextId = 1;
    // True once the set sits in a network's map; releaseSet refuses a set that is neither pending
    // nor assigned.
    bool fAssigned = false;
    // References taken through acquireSet and not yet released. The reference a new set starts
    // with is not in here, only in the ledger.
    unsigned cAcquired = 0;
    // How many of the coming add calls are to fail with STATUS_NO_MEMORY.
    unsigned cFailAdds = 0;

    // A set's handle is simply its address.
    static ModeSet *of(HANDLE h) { return static_cast<ModeSet *>(h); }

    int find(UINT id) const
    {
        for (size_t i = 0; i < Modes.size(); i++)
            if (Modes[i].Id == id)
                return int(i);
        return -1;
    }

    static NTSTATUS getNumModes(HANDLE h, SIZE_T *pc)
    {
        *pc = of(h)->Modes.size();
        return STATUS_SUCCESS;
    }
    static NTSTATUS acquireFirst(HANDLE h, const Mode **pp)
    {
        // pp is cleared before the check, so a caller never finds an old pointer after a failure;
        // the other acquire functions do the same.
        ModeSet *s = of(h);
        *pp = nullptr;
        if (s->Modes.empty())
            return STATUS_GRAPHICS_DATASET_IS_EMPTY;
        *pp = s->pLedger->handOut(s->Modes[0]);
        return STATUS_SUCCESS;
    }
    static NTSTATUS acquireNext(HANDLE h, const Mode *pCur, const Mode **pp)
    {
        ModeSet *s = of(h);
        *pp = nullptr;
        if (!pCur || !s->pLedger->knows(pCur))
            return STATUS_INVALID_PARAMETER;
        // The position is found again through the Id of the caller's copy. With Ids 1, 2 and 3, a
        // copy of 2 is at index 1 and yields a copy of 3; a copy of 3 ends the walk. An element
        // from createNew that was not added is not found. pCur remains handed out and needs its
        // own release.
        int const i = s->find(pCur->Id);
        if (i < 0)
            return STATUS_INVALID_PARAMETER;
        if (size_t(i) + 1 >= s->Modes.size())
            return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
        *pp = s->pLedger->handOut(s->Modes[size_t(i) + 1]);
        return STATUS_SUCCESS;
    }
    static NTSTATUS acquirePinned(HANDLE h, const Mode **pp)
    {
        ModeSet *s = of(h);
        *pp = nullptr;
        if (s->iPinned < 0)
            return STATUS_GRAPHICS_MODE_NOT_PINNED;
        *pp = s->pLedger->handOut(s->Modes[size_t(s->iPinned)]);
        return STATUS_SUCCESS;
    }
    static NTSTATUS release(HANDLE h, const Mode *p)
    {
        return of(h)->pLedger->takeBack(p) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS createNew(HANDLE h, Mode **pp)
    {
        ModeSet *s = of(h);
        Mode m{};
        // The Id is used up even if the mode is never added. The rest is zeroed for the caller to
        // fill in, and the mode is no member of the set until add takes it.
        m.Id = s->uNextId++;
        *pp = const_cast<Mode *>(s->pLedger->handOut(m));
        return STATUS_SUCCESS;
    }
    // On success the set takes the element over and frees it, so the caller must neither use nor
    // release p again. After any failure p is still the caller's to release.
    static NTSTATUS add(HANDLE h, const Mode *p)
    {
        ModeSet *s = of(h);
        if (!p || !s->pLedger->knows(p))
            return STATUS_INVALID_PARAMETER;
        // Tested before the duplicate check, so a requested failure also hits a mode that would
        // have been refused anyway.
        if (s->cFailAdds)
        {
            s->cFailAdds--;
            return STATUS_NO_MEMORY;
        }
        for (const Mode &m : s->Modes)
            if (m.Id == p->Id || sameMode(m, *p))
                return STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET;
        // The copy has to come first, because takeBack deletes the element.
        s->Modes.push_back(*p);
        s->pLedger->takeBack(p);
        return STATUS_SUCCESS;
    }
    static NTSTATUS pin(HANDLE h, UINT id)
    {
        ModeSet *s = of(h);
        int const i = s->find(id);
        if (i < 0)
            return STATUS_INVALID_PARAMETER;
        // Stored as an index: with Ids 4 and 7, pinning 7 stores 1. An unknown Id leaves the
        // earlier pin in place.
        s->iPinned = i;
        return STATUS_SUCCESS;
    }

    // One table for each mode type, shared by its sets; the handle passed to each function selects
    // the set. The entries are positional and must follow the interface's order.
    static const DXGK_MODESET_INTERFACE_T<Mode, HANDLE> *iface()
    {
        static const DXGK_MODESET_INTERFACE_T<Mode, HANDLE> s{getNumModes, acquireFirst, acquireNext, acquirePinned,
                                                              release,     createNew,    add,         pin};
        return &s;
    }

    // Replaces the contents in place, so handles to the set stay valid. iPin is taken unchecked
    // and must be an index into modes, or negative for none.
    void set(const std::vector<Mode> &modes, int iPin)
    {
        Modes = modes;
        iPinned = iPin;
        // Keeps later createNew Ids clear of the given ones: modes with Ids 4 and 7 raise uNextId
        // from 1 to 5 and then to 8. It is never lowered.
        for (const Mode &m : Modes)
            if (m.Id >= uNextId)
                uNextId = m.Id + 1;
    }
};

using SourceSet = ModeSet<D3DKMDT_VIDPN_SOURCE_MODE>;
using TargetSet = ModeSet<D3DKMDT_VIDPN_TARGET_MODE>;

bool samePath(const D3DKMDT_VIDPN_PRESENT_PATH &a, UINT iSource, UINT iTarget)
{
    return a.VidPnSourceId == iSource && a.VidPnTargetId == iTarget;
}

} // namespace

// Builds a primary graphics path that supports identity scaling and identity rotation only.
// uScaling is the current scaling and is stored as given; fields not set here stay zero.
D3DKMDT_VIDPN_PRESENT_PATH MakePath(UINT iSource, UINT iTarget, UINT uScaling)
{
    D3DKMDT_VIDPN_PRESENT_PATH p{};
    p.VidPnSourceId = iSource;
    p.VidPnTargetId = iTarget;
    p.ImportanceOrdinal = D3DKMDT_VPPI_PRIMARY;
    p.ContentTransformation.Scaling = uScaling;
    p.ContentTransformation.ScalingSupport.Identity = 1;
    p.ContentTransformation.Rotation = D3DKMDT_VPPR_IDENTITY;
    p.ContentTransformation.RotationSupport.Identity = 1;
    p.VidPnTargetColorBasis = D3DKMDT_CB_SRGB;
    p.Content = D3DKMDT_VPPC_GRAPHICS;
    p.CopyProtection.CopyProtectionType = D3DKMDT_VPPMT_NOPROTECTION;
    p.CopyProtection.CopyProtectionSupport = D3DKMDT_VPPCPS_NOPROTECTION;
    p.GammaRamp.Type = D3DDDI_GAMMARAMP_DEFAULT;
    return p;
}

// The state of one network: its paths, its mode sets and the ledger of what callers hold. A set
// comes either from acquireSet, which shares the one in the map, or from createSet, which keeps a
// new one in m_Pending until assignSet moves it into a map or releaseSet drops it. Sets are handed
// out as themselves, while modes and paths go out as copies.
class VidPn::Impl
{
public:
    static Impl *of(HANDLE h) { return static_cast<Impl *>(h); }
    /** The topology's handle is its network's record one byte in. */
    static Impl *ofTopology(HANDLE h) { return reinterpret_cast<Impl *>(static_cast<char *>(h) - 1); }
    // Gives the topology a handle of its own without another object: a network at 0x1000 has
    // topology 0x1001. It must go back through ofTopology, since of() would yield a pointer one
    // byte off.
    HANDLE topology() { return reinterpret_cast<char *>(this) + 1; }

    template <typename Set>
    Set *assigned(std::map<UINT, std::unique_ptr<Set>> &m, UINT id)
    {
        // Indexing creates an empty slot for an unknown id, which is then filled with an empty set
        // owned by the map.
        std::unique_ptr<Set> &p = m[id];
        if (!p)
        {
            p = std::make_unique<Set>();
            p->pLedger = &m_Ledger;
            p->fAssigned = true;
        }
        return p.get();
    }

    // An id without a set gets an empty one rather than an error. Ids run from 0 to 63; 64 is
    // refused. All holders of an id share the same set, so a mode added through one handle is seen
    // through the others.
    template <typename Set>
    NTSTATUS acquireSet(std::map<UINT, std::unique_ptr<Set>> &m, UINT id, HANDLE *ph)
    {
        if (id >= 64)
            return STATUS_INVALID_PARAMETER;
        Set *s = assigned(m, id);
        // Counted twice on purpose: the set's own count validates its releases, the ledger's feeds
        // Outstanding.
        s->cAcquired++;
        m_Ledger.setAcquired(1);
        *ph = s;
        return STATUS_SUCCESS;
    }

    // id is only checked against the range and not remembered; assignSet decides where the set
    // ends up. Until it is assigned or released, the new set counts as one reference in the
    // ledger.
    template <typename Set>
    NTSTATUS createSet(UINT id, HANDLE *ph)
    {
        if (id >= 64)
            return STATUS_INVALID_PARAMETER;
        auto *s = new Set();
        s->pLedger = &m_Ledger;
        m_Ledger.setAcquired(1);
        std::lock_guard<std::mutex> lock(m_Lock);
        // The flag records the type behind the untyped handle, which the destructor needs to
        // delete the set correctly.
        m_Pending.emplace(s, std::is_same_v<Set, TargetSet>);
        *ph = s;
        return STATUS_SUCCESS;
    }

    /** Gives back an acquired set or drops a new one never assigned. */
    template <typename Set>
    NTSTATUS releaseSet(HANDLE h)
    {
        // The cast alone reads nothing; pending sets are recognised by address.
        Set *s = static_cast<Set *>(h);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Pending.erase(h))
            {
                m_Ledger.setAcquired(-1);
                delete s;
                return STATUS_SUCCESS;
            }
        }
        // Not pending, so it must be an assigned set with a reference left; one release too many
        // answers STATUS_INVALID_PARAMETER.
        if (!s->fAssigned || !s->cAcquired)
            return STATUS_INVALID_PARAMETER;
        s->cAcquired--;
        m_Ledger.setAcquired(-1);
        return STATUS_SUCCESS;
    }

    // Accepts only a set that is still pending, so assigning the same handle twice fails the
    // second time. On success the map owns the set and the creator's reference ends, so the
    // creator must not release it.
    template <typename Set>
    NTSTATUS assignSet(std::map<UINT, std::unique_ptr<Set>> &m, UINT id, HANDLE h)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!m_Pending.erase(h))
                return STATUS_INVALID_PARAMETER;
        }
        m_Ledger.setAcquired(-1);
        Set *s = static_cast<Set *>(h);
        s->fAssigned = true;
        // If the set being replaced had been acquired twice, the ledger drops by 2 here, since
        // those holders can no longer give it back. The reset then frees the old set.
        std::unique_ptr<Set> &slot = m[id];
        if (slot)
            m_Ledger.setAcquired(-int(slot->cAcquired));   // a replaced set's holders lose it
        slot.reset(s);
        return STATUS_SUCCESS;
    }

    // The network's interface.
    static NTSTATUS getTopology(HANDLE h, HANDLE *ph, const DXGK_VIDPNTOPOLOGY_INTERFACE **ppIf)
    {
        *ph = of(h)->topology();
        *ppIf = &s_Topology;
        return STATUS_SUCCESS;
    }
    static NTSTATUS acquireSourceSet(HANDLE h, UINT id, HANDLE *ph, const DXGK_VIDPNSOURCEMODESET_INTERFACE **ppIf)
    {
        *ppIf = SourceSet::iface();
        return of(h)->acquireSet(of(h)->m_Sources, id, ph);
    }
    static NTSTATUS releaseSourceSet(HANDLE h, HANDLE hSet) { return of(h)->releaseSet<SourceSet>(hSet); }
    static NTSTATUS createSourceSet(HANDLE h, UINT id, HANDLE *ph, const DXGK_VIDPNSOURCEMODESET_INTERFACE **ppIf)
    {
        *ppIf = SourceSet::iface();
        return of(h)->createSet<SourceSet>(id, ph);
    }
    static NTSTATUS assignSourceSet(HANDLE h, UINT id, HANDLE hSet) { return of(h)->assignSet(of(h)->m_Sources, id, hSet); }
    static NTSTATUS acquireTargetSet(HANDLE h, UINT id, HANDLE *ph, const DXGK_VIDPNTARGETMODESET_INTERFACE **ppIf)
    {
        *ppIf = TargetSet::iface();
        return of(h)->acquireSet(of(h)->m_Targets, id, ph);
    }
    static NTSTATUS releaseTargetSet(HANDLE h, HANDLE hSet) { return of(h)->releaseSet<TargetSet>(hSet); }
    static NTSTATUS createTargetSet(HANDLE h, UINT id, HANDLE *ph, const DXGK_VIDPNTARGETMODESET_INTERFACE **ppIf)
    {
        *ppIf = TargetSet::iface();
        return of(h)->createSet<TargetSet>(id, ph);
    }
    static NTSTATUS assignTargetSet(HANDLE h, UINT id, HANDLE hSet) { return of(h)->assignSet(of(h)->m_Targets, id, hSet); }

    // The topology's interface.
    int findPath(UINT iSource, UINT iTarget) const
    {
        for (size_t i = 0; i < m_Paths.size(); i++)
            if (samePath(m_Paths[i], iSource, iTarget))
                return int(i);
        return -1;
    }
    static NTSTATUS getNumPaths(HANDLE h, SIZE_T *pc)
    {
        *pc = ofTopology(h)->m_Paths.size();
        return STATUS_SUCCESS;
    }
    static NTSTATUS getNumPathsFromSource(HANDLE h, UINT iSource, SIZE_T *pc)
    {
        SIZE_T c = 0;
        // The comparison adds 1 for a path from this source and 0 for others.
        for (const D3DKMDT_VIDPN_PRESENT_PATH &p : ofTopology(h)->m_Paths)
            c += p.VidPnSourceId == iSource;
        *pc = c;
        // No path at all is reported as an error status, with *pc still written as 0.
        return c ? STATUS_SUCCESS : STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY;
    }
    static NTSTATUS enumPathTargetsFromSource(HANDLE h, UINT iSource, SIZE_T iPath, UINT *piTarget)
    {
        for (const D3DKMDT_VIDPN_PRESENT_PATH &p : ofTopology(h)->m_Paths)
            if (p.VidPnSourceId == iSource && iPath-- == 0)
            {
                *piTarget = p.VidPnTargetId;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS acquirePath(HANDLE h, UINT iSource, UINT iTarget, const D3DKMDT_VIDPN_PRESENT_PATH **pp)
    {
        // The pair must match a path exactly; otherwise *pp becomes null.
        Impl *s = ofTopology(h);
        int const i = s->findPath(iSource, iTarget);
        *pp = i < 0 ? nullptr : s->m_Ledger.handOut(s->m_Paths[size_t(i)]);
        return i < 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    }
    static NTSTATUS acquireFirstPath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH **pp)
    {
        Impl *s = ofTopology(h);
        *pp = nullptr;
        if (s->m_Paths.empty())
            return STATUS_GRAPHICS_DATASET_IS_EMPTY;
        *pp = s->m_Ledger.handOut(s->m_Paths[0]);
        return STATUS_SUCCESS;
    }
    static NTSTATUS acquireNextPath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH *pCur, const D3DKMDT_VIDPN_PRESENT_PATH **pp)
    {
        Impl *s = ofTopology(h);
        *pp = nullptr;
        // Checked ahead of the requested failure, so a bad pointer does not use that failure up.
        if (!pCur || !s->m_Ledger.knows(pCur))
            return STATUS_INVALID_PARAMETER;
        // Reading the status also resets it, so a failure asked for through FailNextPath strikes
        // once. STATUS_SUCCESS is zero and lets the call go on.
        if (NTSTATUS const rc = std::exchange(s->m_rcFailNext, STATUS_SUCCESS))
            return rc;
        // The walk resumes from the source and target in the caller's copy. If that path was
        // removed in the meantime, it is not found and the walk ends with
        // STATUS_INVALID_PARAMETER.
        int const i = s->findPath(pCur->VidPnSourceId, pCur->VidPnTargetId);
        if (i < 0)
            return STATUS_INVALID_PARAMETER;
        if (size_t(i) + 1 >= s->m_Paths.size())
            return STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
        *pp = s->m_Ledger.handOut(s->m_Paths[size_t(i) + 1]);
        return STATUS_SUCCESS;
    }
    // p only names the path and carries the new flags, and need not be a handed-out element. Just
    // the two support fields are taken over; a changed Scaling or Rotation in p has no effect.
    static NTSTATUS updatePathSupport(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH *p)
    {
        Impl *s = ofTopology(h);
        int const i = p ? s->findPath(p->VidPnSourceId, p->VidPnTargetId) : -1;
        if (i < 0)
            return STATUS_INVALID_PARAMETER;
        D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION &t = s->m_Paths[size_t(i)].ContentTransformation;
        t.ScalingSupport = p->ContentTransformation.ScalingSupport;
        t.RotationSupport = p->ContentTransformation.RotationSupport;
        return STATUS_SUCCESS;
    }
    static NTSTATUS releasePath(HANDLE h, const D3DKMDT_VIDPN_PRESENT_PATH *p)
    {
        return ofTopology(h)->m_Ledger.takeBack(p) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    static NTSTATUS createPath(HANDLE h, D3DKMDT_VIDPN_PRESENT_PATH **pp)
    {
        *pp = const_cast<D3DKMDT_VIDPN_PRESENT_PATH *>(ofTopology(h)->m_Ledger.handOut(D3DKMDT_VIDPN_PRESENT_PATH{}));
        return STATUS_SUCCESS;
    }
    // Works like a mode set's add: success copies the path into the topology and frees p, while a
    // failure leaves p with the caller, who still has to release it.
    static NTSTATUS addPath(HANDLE h, D3DKMDT_VIDPN_PRESENT_PATH *p)
    {
        Impl *s = ofTopology(h);
        if (!p || !s->m_Ledger.knows(p))
            return STATUS_INVALID_PARAMETER;
        if (p->VidPnSourceId >= 64)
            return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
        if (p->VidPnTargetId >= 64)
            return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
        // A target may appear in one path only, but a source may feed several. With path 0 to 2
        // present, 0 to 3 is accepted and 1 to 2 is refused.
        for (const D3DKMDT_VIDPN_PRESENT_PATH &q : s->m_Paths)
            if (q.VidPnTargetId == p->VidPnTargetId)
                return STATUS_GRAPHICS_PATH_ALREADY_IN_TOPOLOGY;
        s->m_Paths.push_back(*p);
        s->m_Ledger.takeBack(static_cast<const D3DKMDT_VIDPN_PRESENT_PATH *>(p));
        return STATUS_SUCCESS;
    }
    static NTSTATUS removePath(HANDLE h, UINT iSource, UINT iTarget)
    {
        Impl *s = ofTopology(h);
        int const i = s->findPath(iSource, iTarget);
        if (i < 0)
            return STATUS_INVALID_PARAMETER;
        // Copies already handed out are unaffected and still need releasing. The remaining paths
        // keep their order.
        s->m_Paths.erase(s->m_Paths.begin() + i);
        return STATUS_SUCCESS;
    }

    ~Impl()
    {
        // Sets never assigned belong to nobody else. The cast restores the real type, as deleting
        // through the untyped handle would not destroy the set properly. Assigned sets go with the
        // two maps.
        for (auto &[h, fTarget] : m_Pending)
            if (fTarget)
                delete static_cast<TargetSet *>(h);
            else
                delete static_cast<SourceSet *>(h);
    }

    static const DXGK_VIDPN_INTERFACE s_VidPn;
    static const DXGK_VIDPNTOPOLOGY_INTERFACE s_Topology;

    // Shared by the paths and by all mode sets of this network, which keep a pointer to it.
    Ledger m_Ledger;
    // Guards m_Pending.
    std::mutex m_Lock;
    std::map<HANDLE, bool> m_Pending;   ///< new sets not assigned yet (true: a target's)
    // In the order they were added, which is also the order of enumeration.
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> m_Paths;
    // The status the next valid acquireNextPath returns instead of advancing; STATUS_SUCCESS means
    // none is waiting.
    NTSTATUS m_rcFailNext = STATUS_SUCCESS;
    std::map<UINT, std::unique_ptr<SourceSet>> m_Sources;
    std::map<UINT, std::unique_ptr<TargetSet>> m_Targets;
};

// Filled by position, as is the topology's table below: an entry moved out of the interface's
// order would send callers to the wrong function.
const DXGK_VIDPN_INTERFACE VidPn::Impl::s_VidPn{
    DXGK_VIDPN_INTERFACE_VERSION_V1, getTopology,      acquireSourceSet, releaseSourceSet, createSourceSet,
    assignSourceSet,                 acquireTargetSet, releaseTargetSet, createTargetSet,  assignTargetSet};
const DXGK_VIDPNTOPOLOGY_INTERFACE VidPn::Impl::s_Topology{
    getNumPaths,      getNumPathsFromSource, enumPathTargetsFromSource, acquirePath, acquireFirstPath, acquireNextPath,
    updatePathSupport, releasePath,          createPath,                addPath,     removePath};

VidPn::VidPn() : m_pImpl(std::make_unique<Impl>()) {}
VidPn::~VidPn() = default;

// The handle is the address of the Impl, so it is valid only while this VidPn exists.
D3DKMDT_HVIDPN VidPn::Handle() const
{
    return m_pImpl.get();
}

const DXGK_VIDPN_INTERFACE *VidPn::Interface()
{
    return &Impl::s_VidPn;
}

// Puts the path straight into the topology, without addPath's range and duplicate checks.
void VidPn::AddPath(const D3DKMDT_VIDPN_PRESENT_PATH &path)
{
    m_pImpl->m_Paths.push_back(path);
}

std::vector<D3DKMDT_VIDPN_PRESENT_PATH> VidPn::Paths() const
{
    return m_pImpl->m_Paths;
}

// Creates the source's set if needed and otherwise refills the existing one, so handles acquired
// earlier see the new modes.
void VidPn::SetSourceModes(UINT iSource, const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> &modes, int iPinned)
{
    m_pImpl->assigned(m_pImpl->m_Sources, iSource)->set(modes, iPinned);
}

void VidPn::SetTargetModes(UINT iTarget, const std::vector<D3DKMDT_VIDPN_TARGET_MODE> &modes, int iPinned)
{
    m_pImpl->assigned(m_pImpl->m_Targets, iTarget)->set(modes, iPinned);
}

template <typename Set, typename Mode>
static ModeList<Mode> listOf(const std::map<UINT, std::unique_ptr<Set>> &m, UINT id)
{
    ModeList<Mode> l;
    // Uses find because indexing would insert a slot, and a mere query must not make a set appear.
    // An id without a set returns the list as default-constructed.
    auto it = m.find(id);
    if (it != m.end() && it->second)
    {
        l.Modes = it->second->Modes;
        l.iPinned = it->second->iPinned;
        l.fAssigned = true;
    }
    return l;
}

ModeList<D3DKMDT_VIDPN_SOURCE_MODE> VidPn::SourceModes(UINT iSource) const
{
    return listOf<SourceSet, D3DKMDT_VIDPN_SOURCE_MODE>(m_pImpl->m_Sources, iSource);
}

ModeList<D3DKMDT_VIDPN_TARGET_MODE> VidPn::TargetModes(UINT iTarget) const
{
    return listOf<TargetSet, D3DKMDT_VIDPN_TARGET_MODE>(m_pImpl->m_Targets, iTarget);
}

// Zero once callers have given back every path, mode and mode set.
size_t VidPn::Outstanding() const
{
    return m_pImpl->m_Ledger.count();
}

// A second call before the failure strikes replaces the first status; STATUS_SUCCESS cancels it.
void VidPn::FailNextPath(NTSTATUS rc)
{
    m_pImpl->m_rcFailNext = rc;
}

// Monitor source mode sets.
class MonitorSet::Impl
{
public:
    using Set = ModeSet<D3DKMDT_MONITOR_SOURCE_MODE>;

    // The set has no ledger of its own, so it must be linked before the handle is used.
    Impl() { m_Set.pLedger = &m_Ledger; }

    static NTSTATUS createNew(HANDLE h, D3DKMDT_MONITOR_SOURCE_MODE **pp) { return Set::createNew(h, pp); }
    static NTSTATUS add(HANDLE h, const D3DKMDT_MONITOR_SOURCE_MODE *p) { return Set::add(h, p); }
    static NTSTATUS release(HANDLE h, const D3DKMDT_MONITOR_SOURCE_MODE *p) { return Set::release(h, p); }

    static const DXGK_MONITORSOURCEMODESET_INTERFACE s_Interface;

    Ledger m_Ledger;
    Set m_Set;
};

// The order differs from the mode set table's: create, add and release come first, and there is no
// entry for pinning.
const DXGK_MONITORSOURCEMODESET_INTERFACE MonitorSet::Impl::s_Interface{
    createNew, add, release, Set::getNumModes, Set::acquireFirst, Set::acquireNext};

MonitorSet::MonitorSet() : m_pImpl(std::make_unique<Impl>()) {}
MonitorSet::~MonitorSet() = default;

// The handle is the set itself, not the Impl, so the mode set functions can use it directly.
D3DKMDT_HMONITORSOURCEMODESET MonitorSet::Handle() const
{
    return &m_pImpl->m_Set;
}

const DXGK_MONITORSOURCEMODESET_INTERFACE *MonitorSet::Interface()
{
    return &Impl::s_Interface;
}

std::vector<D3DKMDT_MONITOR_SOURCE_MODE> MonitorSet::Modes() const
{
    return m_pImpl->m_Set.Modes;
}

// Counts mode copies only, as nothing here acquires or releases whole sets.
size_t MonitorSet::Outstanding() const
{
    return m_pImpl->m_Ledger.count();
}

// Replaces any count still left. After FailAdds(2), two adds of handed-out modes return
// STATUS_NO_MEMORY and the third is handled normally; 0 ends the failures.
void MonitorSet::FailAdds(unsigned c)
{
    m_pImpl->m_Set.cFailAdds = c;
}

} // namespace dxgksim
