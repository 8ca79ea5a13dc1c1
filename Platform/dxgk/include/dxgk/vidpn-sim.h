// In-memory video present networks for tests: a network with its topology (paths with their
// scaling, rotation and content) and the source and target mode sets assigned to it, a monitor
// source mode set, and the interfaces a miniport reaches them through. Every element or set the
// interfaces hand out is counted until it is released (or taken over by an add or an
// assignment), so that a test can check the miniport released what it acquired.
#pragma once

#include <dxgk/vidpn.h>

#include <memory>
#include <vector>

namespace dxgksim {

template <typename Mode>
struct ModeList
{
    std::vector<Mode> Modes;
    int iPinned = -1;     ///< index into Modes, -1 when none is pinned
    bool fAssigned = false;   ///< a set is assigned (else the network has none for the id)
};

/** A path as the kernel proposes one: identity everything but what the caller changes. */
D3DKMDT_VIDPN_PRESENT_PATH MakePath(UINT iSource, UINT iTarget, UINT uScaling = D3DKMDT_VPPS_IDENTITY);

class VidPn
{
public:
    VidPn();
    ~VidPn();
    VidPn(const VidPn &) = delete;
    VidPn &operator=(const VidPn &) = delete;

    D3DKMDT_HVIDPN Handle() const;
    static const DXGK_VIDPN_INTERFACE *Interface();

    void AddPath(const D3DKMDT_VIDPN_PRESENT_PATH &path);
    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> Paths() const;
    void SetSourceModes(UINT iSource, const std::vector<D3DKMDT_VIDPN_SOURCE_MODE> &modes, int iPinned = -1);
    void SetTargetModes(UINT iTarget, const std::vector<D3DKMDT_VIDPN_TARGET_MODE> &modes, int iPinned = -1);
    ModeList<D3DKMDT_VIDPN_SOURCE_MODE> SourceModes(UINT iSource) const;
    ModeList<D3DKMDT_VIDPN_TARGET_MODE> TargetModes(UINT iTarget) const;
    /** Elements and sets handed out and not given back. */
    size_t Outstanding() const;
    /** Makes the next acquisition of a following path fail with the status, for failure paths. */
    void FailNextPath(NTSTATUS rc);

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

/** A monitor's source mode set: what the monitor offers, the miniport adds to it. */
class MonitorSet
{
public:
    MonitorSet();
    ~MonitorSet();
    MonitorSet(const MonitorSet &) = delete;
    MonitorSet &operator=(const MonitorSet &) = delete;

    D3DKMDT_HMONITORSOURCEMODESET Handle() const;
    static const DXGK_MONITORSOURCEMODESET_INTERFACE *Interface();
    std::vector<D3DKMDT_MONITOR_SOURCE_MODE> Modes() const;
    size_t Outstanding() const;
    /** Makes the next c additions fail (STATUS_NO_MEMORY), for failure paths. */
    void FailAdds(unsigned c);

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dxgksim
