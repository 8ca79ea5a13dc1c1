// The engine harness: what the network configuration engine does with a component's notify
// object, driven by a test. It registers the notify object's library, creates the object through
// CoCreateInstance, initialises it with an engine and the component that owns it, and asks it
// about binding paths that the test describes as lists of lower components. It also writes the
// machine's registry keys of adapters into the registry store.
#pragma once

#include <com/guid.h>
#include <com/hresult.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct INetCfgComponentControl;
struct INetCfgComponentNotifyBinding;

namespace netcfg {

/** A component at the lower end of a binding interface. */
struct ComponentSpec
{
    std::u16string strId;
    uint32_t fCharacteristics = 0;
    std::u16string strDevNodeId;
    /** A failure that GetId, GetCharacteristics or GetPnpDevNodeId returns instead (S_OK: none). */
    HRESULT hrcFailure = S_OK;
};

/** Registry values by name, for the adapter keys the harness writes. */
using RegValues = std::map<std::string, std::string>;

class EngineHarness
{
public:
    EngineHarness();
    ~EngineHarness();
    EngineHarness(const EngineHarness &) = delete;
    EngineHarness &operator=(const EngineHarness &) = delete;

    /** Loads the library (kept loaded) and runs DllRegisterServer or DllUnregisterServer. */
    static HRESULT registerLibrary(const std::string &strPath, bool fRegister = true);

    /**
     * Creates the notify object of rclsid with CoCreateInstance and calls Initialize with the
     * engine, the owning component and fInstalling; the harness keeps the object.
     */
    HRESULT createNotifyObject(REFCLSID rclsid, bool fInstalling = false);
    /** Drops the harness's references to the notify object. */
    void releaseNotifyObject();
    INetCfgComponentControl *control() const noexcept { return m_pControl; }

    /** QueryBindingPath on a path whose binding interfaces end at these components, in order. */
    HRESULT queryBindingPath(uint32_t fChangeFlags, const std::vector<ComponentSpec> &path);
    HRESULT notifyBindingPath(uint32_t fChangeFlags, const std::vector<ComponentSpec> &path);

    /** How many enumerations of binding interfaces the object asked for so far. */
    unsigned enumerations() const noexcept;
    /** The ids of the lower components the object took, in order. */
    const std::vector<std::u16string> &componentsTaken() const noexcept;
    /** Path objects (paths, enumerators, interfaces, components) still referenced by anyone. */
    int livePathObjects() const noexcept;
    /** References to the engine and to the owning component beyond the harness's own. */
    unsigned engineReferences() const noexcept;
    unsigned ownComponentReferences() const noexcept;

    /**
     * Writes an adapter's keys: Enum\<device node> with the value Driver = strDriver, and the
     * class key Control\Class\<strDriver> with classValues; the subkey Ndi\Interfaces with
     * interfaceValues, or no such subkey at all
     * with fNoInterfaces. Paths below HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet.
     */
    static HRESULT writeAdapterKeys(const std::u16string &strDevNodeId, const std::string &strDriver,
                                    const RegValues &classValues, const RegValues &interfaceValues,
                                    bool fNoInterfaces = false);

    struct State;

private:
    std::unique_ptr<State> m_pState;
    INetCfgComponentControl *m_pControl = nullptr;
    INetCfgComponentNotifyBinding *m_pNotify = nullptr;

    HRESULT askAboutPath(bool fQuery, uint32_t fChangeFlags, const std::vector<ComponentSpec> &path);
};

} // namespace netcfg
