// diag-api-win: a client of the API server through the component object model. It starts the
// server's root object in the server's own process, lists the registered machines' names and
// checks that a failed look-up leaves its error information on the thread. It exits 0 whatever
// happens: the output is the result.
//
// Linux notes:
// - The API's proxies are registered before COM starts, as every client in this system does.
// - Texts from the server are UTF-16; they are printed converted to UTF-8.
#include <com/activation.h>
#include <com/apartment.h>
#include <com/errorinfo.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <cstdio>

namespace {

void printUtf16(const char *pszFormat, BSTR bstr)
{
    std::printf(pszFormat, com::Utf8Str(bstr).c_str());
}

void listMachines(IQuillstone *pRoot)
{
    com::SafeIfaceArray<IMachine> aMachines;
    if (FAILED(pRoot->get_Machines(aMachines.outParam())))
        return;
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstrName;
        if (aMachines[i] && SUCCEEDED(aMachines[i]->get_Name(bstrName.asOutParam())))
            printUtf16("Name: %s\n", bstrName.raw());
    }
}

void checkErrorInfo(IQuillstone *pRoot)
{
    com::Bstr const bstrName("Foobar");
    ComPtr<IMachine> pMachine;
    if (SUCCEEDED(pRoot->FindMachine(bstrName.raw(), pMachine.asOutParam())))
        return;
    ComPtr<IErrorInfo> pErrorInfo;
    HRESULT hrc = GetErrorInfo(0, pErrorInfo.asOutParam());
    if (FAILED(hrc) || !pErrorInfo)
    {
        std::printf("Error getting error info! rc = 0x%x\n", static_cast<unsigned>(hrc));
        return;
    }
    com::Bstr bstrDescription;
    hrc = pErrorInfo->GetDescription(bstrDescription.asOutParam());
    if (SUCCEEDED(hrc) && !bstrDescription.isEmpty())
        printUtf16("Successfully retrieved error description: %s\n", bstrDescription.raw());
    else
        std::printf("Error getting error description! rc = 0x%x\n", static_cast<unsigned>(hrc));
}

} // namespace

int main()
{
    registerQuilAPIProxies();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 0;
    {
        ComPtr<IQuillstone> pRoot;
        HRESULT const hrc = CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                             reinterpret_cast<void **>(pRoot.asOutParam()));
        if (FAILED(hrc))
            std::printf("Error creating Quillstone instance! rc = 0x%x\n", static_cast<unsigned>(hrc));
        else
        {
            listMachines(pRoot);
            checkErrorInfo(pRoot);
        }
    }
    CoUninitialize();
    return 0;
}
