// The network configuration engine's interfaces as a component's notify object sees them: the
// engine, its components, binding paths with the binding interfaces along them, and the two
// interfaces a notify object implements. Interface ids are this stand-in's own.
#pragma once

#include <com/unknown.h>

using LPWSTR = char16_t *;

/** Component characteristics: the component is not shown to the user. */
inline constexpr DWORD NCF_HIDDEN = 0x8;

/** Binding change flags of QueryBindingPath and NotifyBindingPath. */
inline constexpr DWORD NCN_ADD = 0x1;
inline constexpr DWORD NCN_REMOVE = 0x2;
inline constexpr DWORD NCN_UPDATE = 0x4;
inline constexpr DWORD NCN_ENABLE = 0x10;
inline constexpr DWORD NCN_DISABLE = 0x20;

/** A notify object's answer that the engine should not create or enable the binding path. */
inline constexpr HRESULT NETCFG_S_DISABLE_QUERY = 0x0004A022;

/** The engine. A notify object only keeps it; it calls none of its methods here. */
struct INetCfg : IUnknown
{
};

/** A network component: an adapter, protocol, service or client. */
struct INetCfgComponent : IUnknown
{
    /** The component id ("*msloop") in memory the caller frees with CoTaskMemFree. */
    virtual HRESULT GetId(LPWSTR *ppszwId) = 0;
    /** NCF_* flags. */
    virtual HRESULT GetCharacteristics(DWORD *pdwCharacteristics) = 0;
    /** The device-node id below "Enum" of the machine's registry; freed with CoTaskMemFree. */
    virtual HRESULT GetPnpDevNodeId(LPWSTR *ppszwDevNodeId) = 0;
};

/** One step of a binding path: an upper component bound to a lower one. */
struct INetCfgBindingInterface : IUnknown
{
    virtual HRESULT GetLowerComponent(INetCfgComponent **ppnccItem) = 0;
};

/** The binding interfaces of a path, from its top down. */
struct IEnumNetCfgBindingInterface : IUnknown
{
    /** Up to celt interfaces: S_OK when all came, S_FALSE when fewer (none at the end). */
    virtual HRESULT Next(ULONG celt, INetCfgBindingInterface **rgelt, ULONG *pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
};

/** A chain of bindings from the component that owns it down to an adapter. */
struct INetCfgBindingPath : IUnknown
{
    virtual HRESULT EnumBindingInterfaces(IEnumNetCfgBindingInterface **ppenumInterface) = 0;
};

/** What the engine hands to ApplyPnpChanges for reconfiguring running drivers. */
struct INetCfgPnpReconfigCallback : IUnknown
{
};

/** The control half of a notify object. */
struct INetCfgComponentControl : IUnknown
{
    virtual HRESULT Initialize(INetCfgComponent *pIComp, INetCfg *pINetCfg, BOOL fInstalling) = 0;
    virtual HRESULT ApplyRegistryChanges() = 0;
    virtual HRESULT ApplyPnpChanges(INetCfgPnpReconfigCallback *pICallback) = 0;
    virtual HRESULT CancelChanges() = 0;
};

/** The binding half of a notify object: asked about every path of its component. */
struct INetCfgComponentNotifyBinding : IUnknown
{
    virtual HRESULT QueryBindingPath(DWORD dwChangeFlag, INetCfgBindingPath *pIPath) = 0;
    virtual HRESULT NotifyBindingPath(DWORD dwChangeFlag, INetCfgBindingPath *pIPath) = 0;
};

#define QUIL_NETCFG_IID(a_Interface, a_Data1, a_Data2, a_Data3, ...)                                                   \
    inline constexpr IID IID_##a_Interface = {a_Data1, a_Data2, a_Data3, {__VA_ARGS__}};                                \
    template <>                                                                                                        \
    struct ComIIDOf<a_Interface>                                                                                       \
    {                                                                                                                  \
        static constexpr const IID &iid = IID_##a_Interface;                                                           \
    }
QUIL_NETCFG_IID(INetCfg, 0x5f1e2c40, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgComponent, 0x5f1e2c41, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgBindingInterface, 0x5f1e2c42, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(IEnumNetCfgBindingInterface, 0x5f1e2c43, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgBindingPath, 0x5f1e2c44, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgPnpReconfigCallback, 0x5f1e2c45, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgComponentControl, 0x5f1e2c46, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
QUIL_NETCFG_IID(INetCfgComponentNotifyBinding, 0x5f1e2c47, 0x8a31, 0x4d6e, 0x9b, 0x07, 0x3c, 0x41, 0xd2, 0x6a, 0x80, 0x11);
#undef QUIL_NETCFG_IID
