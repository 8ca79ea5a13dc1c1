// The engine harness: engine, component, binding path, enumerator and binding interface objects
// of the stand-in, and the engine's side of the calls on a notify object.
//
// Linux notes:
// - The notify object's library is a shared object found through the registry store's
//   "InprocServer32" like every in-process class; it is loaded once and never unloaded.
// - Binding paths are built per question from the test's list of lower components; the engine's
//   own components above them and its binding store do not exist here.
#include <netcfg/harness.h>

#include <netcfg/netcfg.h>

#include <com/activation.h>
#include <com/object.h>
#include <com/registry.h>
#include <com/taskmem.h>

#include <rt/string.h>
#include <rt/utf16.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace netcfg {

struct EngineHarness::State
{
    std::atomic<int> cLive{0};
    unsigned cEnumerations = 0;
    std::vector<std::u16string> componentsTaken;
    INetCfg *pEngine = nullptr;
    INetCfgComponent *pOwnComponent = nullptr;
};

namespace {

/** A copy of the text for an out-parameter, in task memory. */
HRESULT ncfgTaskString(const std::u16string &str, LPWSTR *ppwsz)
{
    if (!ppwsz)
        return E_POINTER;
    *ppwsz = static_cast<LPWSTR>(CoTaskMemAlloc((str.size() + 1) * sizeof(char16_t)));
    if (!*ppwsz)
        return E_OUTOFMEMORY;
    std::memcpy(*ppwsz, str.c_str(), (str.size() + 1) * sizeof(char16_t));
    return S_OK;
}

/** Base of the path objects: counted while alive, so tests see what the notify object leaks. */
class NcfgCounted : public com::ComObjectRoot
{
public:
    void attach(EngineHarness::State *pState) noexcept
    {
        m_pState = pState;
        ++pState->cLive;
    }
    void FinalRelease() noexcept
    {
        if (m_pState)
            --m_pState->cLive;
    }

protected:
    EngineHarness::State *m_pState = nullptr;
};

/** Creates a path object with its first reference. */
template <class T>
T *ncfgCreate(EngineHarness::State *pState)
{
    CComObjectNoLock<T> *p = nullptr;
    if (FAILED(CComObjectNoLock<T>::createInstance(&p)))
        return nullptr;
    p->AddRef();
    if (pState)
        p->attach(pState);
    return p;
}

class NcfgEngine : public com::ComObjectRoot, public INetCfg
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<NcfgEngine, INetCfg>()};
        return s_aMap;
    }
    void attach(EngineHarness::State *) noexcept {}
};

class NcfgComponent : public NcfgCounted, public INetCfgComponent
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<NcfgComponent, INetCfgComponent>()};
        return s_aMap;
    }

    ComponentSpec spec;

    HRESULT GetId(LPWSTR *ppszwId) override
    {
        return FAILED(spec.hrcFailure) ? spec.hrcFailure : ncfgTaskString(spec.strId, ppszwId);
    }
    HRESULT GetCharacteristics(DWORD *pdwCharacteristics) override
    {
        if (FAILED(spec.hrcFailure))
            return spec.hrcFailure;
        if (!pdwCharacteristics)
            return E_POINTER;
        *pdwCharacteristics = spec.fCharacteristics;
        return S_OK;
    }
    HRESULT GetPnpDevNodeId(LPWSTR *ppszwDevNodeId) override
    {
        return FAILED(spec.hrcFailure) ? spec.hrcFailure : ncfgTaskString(spec.strDevNodeId, ppszwDevNodeId);
    }
};

class NcfgBindingInterface : public NcfgCounted, public INetCfgBindingInterface
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<NcfgBindingInterface, INetCfgBindingInterface>()};
        return s_aMap;
    }

    ComponentSpec lower;

    HRESULT GetLowerComponent(INetCfgComponent **ppnccItem) override
    {
        if (!ppnccItem)
            return E_POINTER;
        *ppnccItem = nullptr;
        NcfgComponent *pComponent = ncfgCreate<NcfgComponent>(m_pState);
        if (!pComponent)
            return E_OUTOFMEMORY;
        pComponent->spec = lower;
        m_pState->componentsTaken.push_back(lower.strId);
        *ppnccItem = pComponent;
        return S_OK;
    }
};

class NcfgInterfaceEnum : public NcfgCounted, public IEnumNetCfgBindingInterface
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<NcfgInterfaceEnum, IEnumNetCfgBindingInterface>()};
        return s_aMap;
    }

    std::vector<ComponentSpec> path;
    size_t iNext = 0;

    HRESULT Next(ULONG celt, INetCfgBindingInterface **rgelt, ULONG *pceltFetched) override
    {
        if (!rgelt || (celt > 1 && !pceltFetched))
            return E_POINTER;
        ULONG cFetched = 0;
        while (cFetched < celt && iNext < path.size())
        {
            NcfgBindingInterface *pInterface = ncfgCreate<NcfgBindingInterface>(m_pState);
            if (!pInterface)
                return E_OUTOFMEMORY;
            pInterface->lower = path[iNext++];
            rgelt[cFetched++] = pInterface;
        }
        if (pceltFetched)
            *pceltFetched = cFetched;
        return cFetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        size_t const cLeft = path.size() - iNext;
        iNext += celt < cLeft ? celt : cLeft;
        return celt <= cLeft ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        iNext = 0;
        return S_OK;
    }
};

class NcfgBindingPath : public NcfgCounted, public INetCfgBindingPath
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<NcfgBindingPath, INetCfgBindingPath>()};
        return s_aMap;
    }

    std::vector<ComponentSpec> path;

    HRESULT EnumBindingInterfaces(IEnumNetCfgBindingInterface **ppenumInterface) override
    {
        if (!ppenumInterface)
            return E_POINTER;
        *ppenumInterface = nullptr;
        NcfgInterfaceEnum *pEnum = ncfgCreate<NcfgInterfaceEnum>(m_pState);
        if (!pEnum)
            return E_OUTOFMEMORY;
        pEnum->path = path;
        ++m_pState->cEnumerations;
        *ppenumInterface = pEnum;
        return S_OK;
    }
};

/** References on the object beyond the one the harness holds. */
unsigned ncfgOtherReferences(IUnknown *pUnk) noexcept
{
    pUnk->AddRef();
    return pUnk->Release() - 1;
}

std::string ncfgUtf8(const std::u16string &str)
{
    char *psz = nullptr;
    if (RTUtf16ToUtf8(str.c_str(), &psz) < 0)
        return std::string();
    std::string strOut(psz);
    RTStrFree(psz);
    return strOut;
}

} // namespace

EngineHarness::EngineHarness() : m_pState(std::make_unique<State>())
{
    m_pState->pEngine = ncfgCreate<NcfgEngine>(nullptr);
    NcfgComponent *pOwn = ncfgCreate<NcfgComponent>(nullptr);
    if (pOwn)
        pOwn->spec.strId = u"mol_QuilNetFlt";
    m_pState->pOwnComponent = pOwn;
}

EngineHarness::~EngineHarness()
{
    releaseNotifyObject();
    if (m_pState->pOwnComponent)
        m_pState->pOwnComponent->Release();
    if (m_pState->pEngine)
        m_pState->pEngine->Release();
}

HRESULT EngineHarness::registerLibrary(const std::string &strPath, bool fRegister)
{
    // Kept loaded like every in-process server: activation loads the same file again later.
    void *hModule = ::dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!hModule)
        return CO_E_DLLNOTFOUND;
    auto pfnEntry = reinterpret_cast<HRESULT (*)()>(
        ::dlsym(hModule, fRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    HRESULT const hrc = pfnEntry ? pfnEntry() : CO_E_ERRORINDLL;
    ::dlclose(hModule);
    return hrc;
}

HRESULT EngineHarness::createNotifyObject(REFCLSID rclsid, bool fInstalling)
{
    releaseNotifyObject();
    if (!m_pState->pEngine || !m_pState->pOwnComponent)
        return E_OUTOFMEMORY;
    HRESULT hrc = CoCreateInstance(rclsid, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfgComponentControl,
                                   reinterpret_cast<void **>(&m_pControl));
    if (FAILED(hrc))
        return hrc;
    hrc = m_pControl->QueryInterface(IID_INetCfgComponentNotifyBinding, reinterpret_cast<void **>(&m_pNotify));
    if (SUCCEEDED(hrc))
        hrc = m_pControl->Initialize(m_pState->pOwnComponent, m_pState->pEngine, fInstalling ? TRUE : FALSE);
    if (FAILED(hrc))
        releaseNotifyObject();
    return hrc;
}

void EngineHarness::releaseNotifyObject()
{
    if (m_pNotify)
        m_pNotify->Release();
    if (m_pControl)
        m_pControl->Release();
    m_pNotify = nullptr;
    m_pControl = nullptr;
}

HRESULT EngineHarness::askAboutPath(bool fQuery, uint32_t fChangeFlags, const std::vector<ComponentSpec> &path)
{
    if (!m_pNotify)
        return E_UNEXPECTED;
    NcfgBindingPath *pPath = ncfgCreate<NcfgBindingPath>(m_pState.get());
    if (!pPath)
        return E_OUTOFMEMORY;
    pPath->path = path;
    HRESULT const hrc = fQuery ? m_pNotify->QueryBindingPath(fChangeFlags, pPath)
                               : m_pNotify->NotifyBindingPath(fChangeFlags, pPath);
    pPath->Release();
    return hrc;
}

HRESULT EngineHarness::queryBindingPath(uint32_t fChangeFlags, const std::vector<ComponentSpec> &path)
{
    return askAboutPath(true, fChangeFlags, path);
}

HRESULT EngineHarness::notifyBindingPath(uint32_t fChangeFlags, const std::vector<ComponentSpec> &path)
{
    return askAboutPath(false, fChangeFlags, path);
}

unsigned EngineHarness::enumerations() const noexcept
{
    return m_pState->cEnumerations;
}

const std::vector<std::u16string> &EngineHarness::componentsTaken() const noexcept
{
    return m_pState->componentsTaken;
}

int EngineHarness::livePathObjects() const noexcept
{
    return m_pState->cLive.load();
}

unsigned EngineHarness::engineReferences() const noexcept
{
    return m_pState->pEngine ? ncfgOtherReferences(m_pState->pEngine) : 0;
}

unsigned EngineHarness::ownComponentReferences() const noexcept
{
    return m_pState->pOwnComponent ? ncfgOtherReferences(m_pState->pOwnComponent) : 0;
}

HRESULT EngineHarness::writeAdapterKeys(const std::u16string &strDevNodeId, const std::string &strDriver,
                                        const RegValues &classValues, const RegValues &interfaceValues,
                                        bool fNoInterfaces)
{
    std::string const strBase = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\";
    std::string const strClassKey = strBase + "Control\\Class\\" + strDriver;
    std::string const strEnumKey = strBase + "Enum\\" + ncfgUtf8(strDevNodeId);
    return com::registryUpdate(com::registryPath(), [&](com::RegistryTree &rTree) -> HRESULT {
        bool fOk = rTree.setValue(strEnumKey, "Driver", strDriver) && rTree.createKey(strClassKey);
        for (const auto &[strName, strValue] : classValues)
            fOk = fOk && rTree.setValue(strClassKey, strName, strValue);
        if (fNoInterfaces)
            return fOk ? S_OK : E_INVALIDARG;
        fOk = fOk && rTree.createKey(strClassKey + "\\Ndi\\Interfaces");
        for (const auto &[strName, strValue] : interfaceValues)
            fOk = fOk && rTree.setValue(strClassKey + "\\Ndi\\Interfaces", strName, strValue);
        return fOk ? S_OK : E_INVALIDARG;
    });
}

} // namespace netcfg
