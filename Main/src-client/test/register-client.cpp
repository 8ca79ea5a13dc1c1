// A client that registers machines, for the tests of registrations from several processes at
// once: `quil-register-client <folder> <prefix> <count>` connects to the server of its home
// folder, prints "ready" and waits for the end of its standard input, then creates and
// registers the machines <prefix>0, <prefix>1, ... with their settings files in
// <folder>/<name>/<name>.quil, one after the other. As each registration returns it prints
// "<name> saved" when the global settings file ($QUIL_USER_HOME/Quillstone.xml) holds the
// machine's id by then, else "<name> unsaved". A failure prints the API's text and ends it
// with 1.
#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/com-init.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>
#include <rt/initterm.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

int fail(const char *pszWhat, const std::string &strName = std::string())
{
    com::ErrorInfo info;
    info.initFromCurrentThread();
    std::fprintf(stderr, "%s %s: %s\n", pszWhat, strName.c_str(), com::Utf8Str(info.getText()).c_str());
    return 1;
}

std::string globalFileText()
{
    const char *pszHome = std::getenv("QUIL_USER_HOME");
    std::ifstream in(std::string(pszHome ? pszHome : "") + "/Quillstone.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int registerAll(const std::string &strFolder, const std::string &strPrefix, unsigned cMachines)
{
    ComPtr<IQuillstone> pRoot;
    ULONG uRevision = 0;
    if (FAILED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                reinterpret_cast<void **>(pRoot.asOutParam())))
        || FAILED(pRoot->get_Revision(&uRevision)))
        return fail("connect");
    std::printf("ready\n");
    std::fflush(stdout);
    char ch;
    while (::read(0, &ch, 1) > 0)
    {
    }
    for (unsigned i = 0; i < cMachines; i++)
    {
        std::string const strName = strPrefix + std::to_string(i);
        std::string const strFile = strFolder + "/" + strName + "/" + strName + ".quil";
        ComPtr<IMachine> pMachine;
        if (FAILED(pRoot->CreateMachine(com::Bstr(strFile.c_str()).raw(), com::Bstr(strName.c_str()).raw(), nullptr,
                                        nullptr, FALSE, pMachine.asOutParam())))
            return fail("create", strName);
        if (FAILED(pRoot->RegisterMachine(pMachine)))
            return fail("register", strName);
        com::Bstr bstrId;
        if (FAILED(pMachine->get_Id(bstrId.asOutParam())))
            return fail("id", strName);
        bool const fSaved = globalFileText().find(com::Utf8Str(bstrId).c_str()) != std::string::npos;
        std::printf("%s %s\n", strName.c_str(), fSaved ? "saved" : "unsaved");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::atoi(argv[3]) <= 0)
    {
        std::fprintf(stderr, "Usage: quil-register-client <folder> <prefix> <count>\n");
        return 2;
    }
    RTR3Init();
    registerQuilAPIProxies();
    if (FAILED(com::initializeCom(false)))
        return 1;
    return registerAll(argv[1], argv[2], unsigned(std::atoi(argv[3])));
}
