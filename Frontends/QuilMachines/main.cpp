// QuilMachines: a small client of the API server. It starts QuilSVC through COM when none
// runs, creates and registers a machine (unless one of that name is registered already),
// lists the registered machines and prints where the global settings live.
//
//   QuilMachines [name]      the machine's name, "Demo" when none is given
//   QuilMachines --help      this usage; any other argument that begins with "-" is refused
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-init.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <rt/err.h>
#include <rt/utf8.h>

#include <cstdio>
#include <cstring>

namespace {

int fail(const char *pszWhat, HRESULT hrc)
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    std::fprintf(stderr, "QuilMachines: %s failed (%#010x)%s%s\n", pszWhat, static_cast<unsigned>(hrc),
                 info.isBasicAvailable() ? ": " : "", com::Utf8Str(info.getText()).c_str());
    return 1;
}

int run(const char *pszName)
{
    ComPtr<IQuillstone> pRoot;
    HRESULT hrc = CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                   reinterpret_cast<void **>(pRoot.asOutParam()));
    if (FAILED(hrc))
        return fail("Starting the server", hrc);

    com::Bstr const bstrName(pszName);
    ComPtr<IMachine> pMachine;
    if (SUCCEEDED(pRoot->FindMachine(bstrName.raw(), pMachine.asOutParam())))
        std::printf("Machine '%s' is registered already.\n", pszName);
    else
    {
        com::ErrorInfo().initFromCurrentThread(); // the miss is expected
        hrc = pRoot->CreateMachine(nullptr, bstrName.raw(), nullptr, nullptr, FALSE, pMachine.asOutParam());
        if (FAILED(hrc))
            return fail("CreateMachine", hrc);
        hrc = pRoot->RegisterMachine(pMachine);
        if (FAILED(hrc))
            return fail("RegisterMachine", hrc);
        std::printf("Created and registered machine '%s'.\n", pszName);
    }

    com::SafeIfaceArray<IMachine> aMachines;
    hrc = pRoot->get_Machines(aMachines.outParam());
    if (FAILED(hrc))
        return fail("Listing the machines", hrc);
    std::printf("Registered machines:\n");
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstrMachine, bstrId, bstrFile;
        if (FAILED(aMachines[i]->get_Name(bstrMachine.asOutParam())))
            bstrMachine = "<inaccessible>";
        aMachines[i]->get_Id(bstrId.asOutParam());
        aMachines[i]->get_SettingsFilePath(bstrFile.asOutParam());
        std::printf("  %s {%s} %s\n", com::Utf8Str(bstrMachine).c_str(), com::Utf8Str(bstrId).c_str(),
                    com::Utf8Str(bstrFile).c_str());
    }
    com::Bstr bstrSettings;
    hrc = pRoot->get_SettingsFilePath(bstrSettings.asOutParam());
    if (FAILED(hrc))
        return fail("Reading the settings file path", hrc);
    std::printf("Settings file: %s\n", com::Utf8Str(bstrSettings).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    static const char s_szUsage[] = "Usage: QuilMachines [name]\n"
                                    "Registers a machine of that name (\"Demo\" when none is given) with the API\n"
                                    "server, starting it when none runs, then lists the registered machines.\n";
    if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
    {
        std::fputs(s_szUsage, stdout);
        return 0;
    }
    /* An option it does not know is never a machine's name. */
    if (argc > 2 || (argc > 1 && argv[1][0] == '-'))
    {
        std::fprintf(stderr, "QuilMachines: %s: a machine name does not begin with \"-\" and comes alone\n%s",
                     argc > 2 ? argv[2] : argv[1], s_szUsage);
        return 2;
    }
    // The API takes text only: a name that is not UTF-8 is refused before any call.
    if (argc > 1 && RT_FAILURE(RTStrValidateEncoding(argv[1])))
    {
        std::fprintf(stderr, "QuilMachines: the machine name is not UTF-8 text (E_INVALIDARG)\n");
        return 2;
    }
    registerQuilAPIProxies();
    HRESULT const hrc = com::initializeCom(false);
    if (FAILED(hrc))
        return fail("Starting COM", hrc);
    int const rc = run(argc > 1 ? argv[1] : "Demo");
    com::shutdownCom();
    return rc;
}
