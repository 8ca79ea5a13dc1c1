// Reading an appliance on the local disk: the task body that loads the descriptor of a plain
// ".ovf" file or of an OVA archive through the digest layer and parses it.
//
// Linux notes:
// - The descriptor name is the location with its extension replaced; '/' is the separator.
#include "appliance-data.h"
#include "appliance-io-chain.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/file.h>
#include <rt/path.h>

#include <memory>

namespace {

/** Whether the path names a plain descriptor rather than an archive. */
bool appliancePathIsPlain(const com::Utf8Str &strPath)
{
    return strPath.endsWith(".ovf", RTCString::CaseInsensitive);
}

} // namespace

HRESULT Appliance::readLocalAppliance(Task &aTask)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return appliancePathIsPlain(aTask.location.path) ? readPlainDescriptor(aTask) : readArchiveDescriptor(aTask);
}

HRESULT Appliance::readPlainDescriptor(Task &aTask)
{
    ApplianceIoChain chain;
    HRESULT const hrc = ApplianceIoChain::result(chain.init(nullptr));
    return SUCCEEDED(hrc) ? loadDescriptor(aTask, chain.pSha1, chain.storage) : hrc;
}

HRESULT Appliance::readArchiveDescriptor(Task &aTask)
{
    RTTAR hTar = NIL_RTTAR;
    int const vrc = RTTarOpen(&hTar, aTask.location.path.c_str(), RTFILE_O_OPEN | RTFILE_O_READ | RTFILE_O_DENY_NONE, true);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Could not open OVA file '%s' (%Rrc)", aTask.location.path.c_str(), vrc);
    std::unique_ptr<RTTARINTERNAL, ApplianceTarCloser> const pTar(hTar);
    ApplianceIoChain chain;
    HRESULT const hrc = ApplianceIoChain::result(chain.init(hTar));
    return SUCCEEDED(hrc) ? loadDescriptor(aTask, chain.pSha1, chain.storage) : hrc;
}

HRESULT Appliance::loadDescriptor(Task &aTask, VDINTERFACEIO *aCallbacks, Sha1Storage &aStorage)
{
    aStorage.createDigest = true;
    // A plain descriptor is the file itself; an archive's is the member of its base name.
    com::Utf8Str const strDescriptor = applianceSiblingName(aTask.location.path, ".ovf");

    void *pvBuf = nullptr;
    size_t cbBuf = 0;
    int const vrc = readFileIntoMemory(strDescriptor.c_str(), &pvBuf, &cbBuf, aCallbacks, &aStorage);
    std::unique_ptr<void, decltype(&RTMemFree)> const pBuf(pvBuf, RTMemFree);
    if (RT_FAILURE(vrc) || !pvBuf)
        return setError(QUIL_E_FILE_ERROR, "Could not read OVF file '%s' (%Rrc)", RTPathFilename(strDescriptor.c_str()),
                        vrc);
    m->descriptorDigest = aStorage.digest;
    try
    {
        m->reader = std::make_unique<ovf::EnvelopeReader>(pvBuf, cbBuf, aTask.location.path);
    }
    catch (const RTCError &e)
    {
        return setError(QUIL_E_FILE_ERROR, "%s", e.what());
    }
    return S_OK;
}
