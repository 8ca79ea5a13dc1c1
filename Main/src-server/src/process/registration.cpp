// Registration of the API server's class.
//
// Linux notes:
// - The registry is the COM stand-in's one-file store; "LocalServer32" holds the program's
//   absolute path (no suffix).
// - Type library registration writes the interface names that error information looks up,
//   which is what the registry's type library entries serve here; there are no component
//   categories, so their steps do nothing.
// - The program carries no version or type library resources.
#include <server/process/registration.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

#include <com/registry.h>
#include <QuilAPI.h>
#include <QuilAPINames.h>

#include <rt/message.h>

#include <string>

namespace {

const char g_szProgId[] = "Quillstone.Quillstone.1";
const char g_szVersionIndependentProgId[] = "Quillstone.Quillstone";
const char g_szClassName[] = "Quillstone Class";

std::string curly(const GUID &rGuid)
{
    return com::Guid(rGuid).toStringCurly().c_str();
}

HRESULT update(const std::function<HRESULT(com::RegistryTree &)> &fnChange)
{
    std::string const strPath = com::registryPath();
    if (strPath.empty())
        return REGDB_E_WRITEREGDB;
    return com::registryUpdate(strPath, fnChange);
}

HRESULT registerScript(com::RegistryTree &rTree, const std::string &strServerPath)
{
    std::string const strAppId = curly(APPID_QuilSVC);
    std::string const strClsid = curly(CLSID_Quillstone);
    std::string const strAppKey = "AppID\\" + strAppId;
    std::string const strProgKey = g_szProgId;
    std::string const strIndepKey = g_szVersionIndependentProgId;
    std::string const strClassKey = "CLSID\\" + strClsid;

    rTree.setValue(strAppKey, "", "Quillstone Application");
    rTree.setValue(strProgKey, "", g_szClassName);
    rTree.setValue(strProgKey + "\\CLSID", "", strClsid);
    rTree.setValue(strIndepKey, "", g_szClassName);
    rTree.setValue(strIndepKey + "\\CLSID", "", strClsid);
    rTree.setValue(strIndepKey + "\\CurVer", "", g_szProgId);
    // Written anew as a whole, so that nothing of an older registration stays behind.
    rTree.deleteKey(strClassKey);
    rTree.setValue(strClassKey, "", g_szClassName);
    rTree.setValue(strClassKey + "\\ProgId", "", g_szProgId);
    rTree.setValue(strClassKey + "\\VersionIndependentProgID", "", g_szVersionIndependentProgId);
    rTree.setValue(strClassKey + "\\LocalServer32", "", strServerPath);
    rTree.setValue(strClassKey, "AppId", strAppId);
    rTree.setValue(strClassKey, "TypeLib", curly(LIBID_QuilAPI));
    return S_OK;
}

HRESULT unregisterScript(com::RegistryTree &rTree)
{
    // The roots stay even when nothing is left under them: other classes live there.
    rTree.createKey("AppID");
    rTree.createKey("CLSID");
    rTree.deleteKey("AppID\\" + curly(APPID_QuilSVC));
    rTree.deleteKey(g_szProgId);
    rTree.deleteKey(g_szVersionIndependentProgId);
    rTree.deleteKey("CLSID\\" + curly(CLSID_Quillstone));
    return S_OK;
}

/** Runs one step, printing its failure. */
HRESULT step(const char *pszWhat, HRESULT hrc)
{
    if (FAILED(hrc))
        RTMsgError("%s failed (%Rhrc)", pszWhat, hrc);
    return hrc;
}

} // namespace

HRESULT applyRegistrationScript(RegistrationMode enmMode, const std::string &strServerPath)
{
    if (enmMode == RegistrationMode::Register)
        return update([&](com::RegistryTree &rTree) { return registerScript(rTree, strServerPath); });
    return update([](com::RegistryTree &rTree) { return unregisterScript(rTree); });
}

HRESULT applyTypeLibraryRegistration(RegistrationMode enmMode)
{
    return update([enmMode](com::RegistryTree &rTree) {
        for (const QUILINTERFACENAME &rEntry : g_aQuilInterfaceNames)
        {
            std::string const strKey = "Interface\\" + curly(rEntry.iid);
            if (enmMode == RegistrationMode::Register)
                rTree.setValue(strKey, "", rEntry.pszName);
            else
                rTree.deleteKey(strKey);
        }
        return S_OK;
    });
}

HRESULT runRegistration(bool fUnregister, bool fRegister, const std::string &strServerPath)
{
    HRESULT hrc = S_OK;
    if (fUnregister)
    {
        // The script, then the class's registry hook (the same script once more), then the
        // type library; a failure stops nothing.
        hrc = step("Unregistering the server", applyRegistrationScript(RegistrationMode::Unregister, strServerPath));
        hrc = step("Unregistering the class", applyRegistrationScript(RegistrationMode::Unregister, strServerPath));
        hrc = step("Unregistering the type library", applyTypeLibraryRegistration(RegistrationMode::Unregister));
    }
    if (fRegister)
    {
        hrc = step("Registering the server", applyRegistrationScript(RegistrationMode::Register, strServerPath));
        hrc = step("Registering the class", applyRegistrationScript(RegistrationMode::Register, strServerPath));
        hrc = step("Registering the type library", applyTypeLibraryRegistration(RegistrationMode::Register));
    }
    return hrc;
}
