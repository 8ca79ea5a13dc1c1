// What the generated proxies and stubs hand to the one hand-written marshaller: per
// interface a table of its methods in slot order, per method the type and direction of each
// parameter, and per interface a proxy class whose methods only pack their arguments.
//
// An argument travels as a void pointer: an in parameter as the address of its value (a
// guid in parameter as the address of the GUID itself), an out parameter as the out
// pointer itself, which may be null.
#pragma once

#include <com/dispatch.h>
#include <com/unknown.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace com::rpc {

enum class Type : uint8_t
{
    Bool,
    Octet,
    Short,
    UShort,
    Long,
    ULong,
    Long64,
    ULong64,
    Enum,
    String,
    Guid,
    OctetPtr,
    Interface,
};

enum class Dir : uint8_t
{
    In,
    Out,
};

struct ParamDesc
{
    Dir enmDir;
    Type enmType;
    bool fArray;       ///< a SAFEARRAY of enmType
    const IID *piid;   ///< the interface of an interface (or interface array) parameter
    const char *pszName;
    /** For an interface parameter whose id is another (guid) parameter: its index plus 1. */
    uint8_t iIidParamPlus1 = 0;
};

/** Calls one slot on an interface pointer of the stub's interface with unpacked arguments. */
using PFNSTUBCALL = HRESULT (*)(void *pvInterface, void **papvArgs);

struct MethodDesc
{
    const char *pszName;
    unsigned cParams;
    const ParamDesc *paParams;
    /** Takes an address that only means something in the caller's process: never remoted. */
    bool fInProcessOnly;
    PFNSTUBCALL pfnStub;
};

class InterfaceProxy;
class ProxyObject;

struct InterfaceDesc
{
    const IID *piid;
    const char *pszName;
    /** The description of the base, which holds the slots before uFirstSlot (null: a root). */
    const InterfaceDesc *pBase;
    unsigned uFirstSlot;          ///< the slot of paMethods[0]
    unsigned cMethods;            ///< the interface's own methods
    const MethodDesc *paMethods;
    /** A new proxy of this interface for owner (not counted: it shares the owner's count). */
    InterfaceProxy *(*pfnCreateProxy)(ProxyObject *pOwner, const InterfaceDesc *pDesc);
};

/**
 * Makes interfaces known to the transport (generated code does this once before remoting).
 * An id registered twice keeps its first description.
 */
void registerInterfaces(const InterfaceDesc *const *papDescs, size_t cDescs) noexcept;
const InterfaceDesc *findInterface(REFIID iid) noexcept;
/** The method at uSlot of desc's interface (its own or a base's); null outside the described slots. */
const MethodDesc *methodAt(const InterfaceDesc &desc, unsigned uSlot) noexcept;

/** The part of every interface proxy that the marshaller sees. */
class InterfaceProxy
{
public:
    InterfaceProxy(ProxyObject *pOwner, const InterfaceDesc *pDesc) noexcept : m_pOwner(pOwner), m_pDesc(pDesc) {}
    InterfaceProxy(const InterfaceProxy &) = delete;
    InterfaceProxy &operator=(const InterfaceProxy &) = delete;
    virtual ~InterfaceProxy() = default;

    /** The interface pointer this proxy stands for. */
    virtual IUnknown *asInterface() noexcept = 0;

protected:
    HRESULT ownerQueryInterface(REFIID iid, void **ppv) noexcept;
    ULONG ownerAddRef() noexcept;
    ULONG ownerRelease() noexcept;
    /** Sends one call and waits for its reply. */
    HRESULT call(unsigned uSlot, void **papvArgs) noexcept;

private:
    ProxyObject *m_pOwner;
    const InterfaceDesc *m_pDesc;
};

/** The base of a generated proxy of interface I. */
template <class I>
class ProxyOf : public I, public InterfaceProxy
{
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT QueryInterface(REFIID iid, void **ppv) override { return ownerQueryInterface(iid, ppv); }
    ULONG AddRef() override { return ownerAddRef(); }
    ULONG Release() override { return ownerRelease(); }
    IUnknown *asInterface() noexcept override { return static_cast<I *>(this); }
};

/** The same for an interface on IDispatch: its type-information slots answer locally. */
template <class I>
class DispatchProxyOf : public ProxyOf<I>
{
public:
    using ProxyOf<I>::ProxyOf;
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }
};

/** The proxy factory of an interface description. */
template <class TProxy>
InterfaceProxy *createProxy(ProxyObject *pOwner, const InterfaceDesc *pDesc)
{
    return new (std::nothrow) TProxy(pOwner, pDesc);
}

/** An in argument's address as the marshaller takes it. */
template <class T>
inline void *inArg(const T &value) noexcept
{
    return const_cast<T *>(&value);
}

} // namespace com::rpc
