// The interfaces the transport knows, and the one it always knows: IClassFactory, through
// which activation reaches a server's classes.
#include <com/classfactory.h>
#include <com/rpc/interface-desc.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace com::rpc {

namespace {

// Reads the IID's 16 bytes as two 64-bit words; multiplying the second keeps IIDs with equal
// halves from all hashing to 0.
struct IidHash
{
    size_t operator()(const IID &iid) const noexcept
    {
        // Copied rather than cast, so neither alignment nor aliasing rules matter.
        uint64_t au[2];
        std::memcpy(au, &iid, sizeof(au));
        return std::hash<uint64_t>()(au[0] ^ (au[1] * 0x9e3779b97f4a7c15ull));
    }
};

class ClassFactoryProxy final : public ProxyOf<IClassFactory>
{
public:
    using ProxyOf::ProxyOf;
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override
    {
        // Aggregation is refused here without a call, so pUnkOuter is null in everything sent
        // below.
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (!ppvObject)
            return E_POINTER;
        // One pointer per argument, in declaration order; ppvObject already is the address to
        // fill, so it goes in unwrapped.
        void *apvArgs[] = {inArg(pUnkOuter), inArg(riid), ppvObject};
        return call(3, apvArgs);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        void *apvArgs[] = {inArg(fLock)};
        return call(4, apvArgs);
    }
};

constexpr ParamDesc g_aCreateInstanceParams[] = {
    {Dir::In, Type::Interface, false, &IID_IUnknown, "pUnkOuter"},
    {Dir::In, Type::Guid, false, nullptr, "riid"},
    {Dir::Out, Type::Interface, false, nullptr, "ppvObject", 2},
};
constexpr ParamDesc g_aLockServerParams[] = {
    {Dir::In, Type::Bool, false, nullptr, "fLock"},
};
constexpr MethodDesc g_aClassFactoryMethods[] = {
    {"CreateInstance", 3, g_aCreateInstanceParams, false,
     [](void *pv, void **papv) -> HRESULT {
         // Undoes the proxy's packing: in arguments are read through their pointers, while the out
         // pointer is passed on as it is.
         return static_cast<IClassFactory *>(pv)->CreateInstance(*static_cast<IUnknown **>(papv[0]),
                                                                 *static_cast<const GUID *>(papv[1]),
                                                                 static_cast<void **>(papv[2]));
     }},
    {"LockServer", 1, g_aLockServerParams, false,
     [](void *pv, void **papv) -> HRESULT { return static_cast<IClassFactory *>(pv)->LockServer(*static_cast<BOOL *>(papv[0])); }},
};
// Slots 0 to 2 are IUnknown's, so the two methods take slots 3 and 4, the numbers the proxy passes
// to call.
constexpr InterfaceDesc g_ClassFactoryDesc = {
    &IID_IClassFactory, "IClassFactory", nullptr, 3, 2, g_aClassFactoryMethods,
    createProxy<ClassFactoryProxy>};

class Registry
{
public:
    Registry() { m_descs.emplace(IID_IClassFactory, &g_ClassFactoryDesc); }

    void add(const InterfaceDesc *const *papDescs, size_t cDescs)
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        // Only the pointer is stored, so a descriptor must outlive its use here. An IID already
        // present keeps its first descriptor, so IClassFactory cannot be replaced.
        for (size_t i = 0; i < cDescs; ++i)
            m_descs.emplace(*papDescs[i]->piid, papDescs[i]);
    }

    const InterfaceDesc *find(REFIID iid)
    {
        std::shared_lock<std::shared_mutex> guard(m_lock);
        auto it = m_descs.find(iid);
        return it == m_descs.end() ? nullptr : it->second;
    }

private:
    std::shared_mutex m_lock;
    std::unordered_map<IID, const InterfaceDesc *, IidHash> m_descs;
};

Registry &registry()
{
    // Built on first use, so registering during another unit's static initialisation works too.
    static Registry s_registry;
    return s_registry;
}

} // namespace

void registerInterfaces(const InterfaceDesc *const *papDescs, size_t cDescs) noexcept
{
    try
    {
        registry().add(papDescs, cDescs);
    }
    catch (const std::bad_alloc &)
    {
    }
}

const InterfaceDesc *findInterface(REFIID iid) noexcept
{
    return registry().find(iid);
}

// Walks from the most derived interface to its bases, whose slots are lower. For IClassFactory,
// slot 4 gives paMethods[1], slot 5 is past the end and gives null, and slot 2 runs out of bases
// and gives null.
const MethodDesc *methodAt(const InterfaceDesc &desc, unsigned uSlot) noexcept
{
    for (const InterfaceDesc *pDesc = &desc; pDesc; pDesc = pDesc->pBase)
        if (uSlot >= pDesc->uFirstSlot)
            return uSlot < pDesc->uFirstSlot + pDesc->cMethods ? &pDesc->paMethods[uSlot - pDesc->uFirstSlot] : nullptr;
    return nullptr;
}

} // namespace com::rpc
