// The bridged filter's notify object: the network configuration engine asks it, for every
// binding path it proposes for the filter, whether the filter may bind to the adapter at the
// path's lower end. The filter binds to Ethernet and WAN adapters, never to host-only adapters,
// and to the loopback adapter only while it is configured as Ethernet.
#pragma once

#include <netcfg/netcfg.h>

#include <com/object.h>

/** The class id of QuilNetFltNobj. */
inline constexpr CLSID CLSID_QuilNetFltNobj = {0x3c5f6a21, 0x9e84, 0x4b7d, {0xa1, 0xc6, 0x5d, 0x20, 0xe8, 0xb7, 0xf4, 0x93}};

class QuilNetFltNobj : public com::ComObjectRoot, public INetCfgComponentControl, public INetCfgComponentNotifyBinding
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<QuilNetFltNobj, INetCfgComponentControl>(),
            com::interfaceEntry<QuilNetFltNobj, INetCfgComponentNotifyBinding>(),
        };
        return s_aMap;
    }

    /** Releases the engine and component references still held. */
    void FinalRelease() noexcept;

    // INetCfgComponentControl
    HRESULT Initialize(INetCfgComponent *pIComp, INetCfg *pINetCfg, BOOL fInstalling) override;
    HRESULT ApplyRegistryChanges() override;
    HRESULT ApplyPnpChanges(INetCfgPnpReconfigCallback *pICallback) override;
    HRESULT CancelChanges() override;

    // INetCfgComponentNotifyBinding
    HRESULT QueryBindingPath(DWORD dwChangeFlag, INetCfgBindingPath *pIPath) override;
    HRESULT NotifyBindingPath(DWORD dwChangeFlag, INetCfgBindingPath *pIPath) override;

private:
    void releaseReferences() noexcept;

    INetCfg *m_pNetCfg = nullptr;
    INetCfgComponent *m_pComponent = nullptr;
    bool m_fInstalling = false;
};
