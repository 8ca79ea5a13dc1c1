// Quillstone: the media registry.
#include <server/quillstone.h>

#include "quillstone-data.h"

#include <server/machine.h>

#include <glue/auto-lock.h>

#include <rt/path.h>

bool PathLess::operator()(const com::Utf8Str &a, const com::Utf8Str &b) const noexcept
{
    return RTPathCompare(a.c_str(), b.c_str()) < 0;
}

HRESULT Quillstone::initMedia(const com::Guid &, const settings::MediaRegistry &, const com::Utf8Str &)
{
    return S_OK;
}

void Quillstone::saveMediaRegistry(settings::MediaRegistry &, const com::Guid &, const com::Utf8Str &)
{
}

HRESULT Quillstone::unregisterMachineMedia(const com::Guid &)
{
    return S_OK;
}

void Quillstone::uninitRegistries()
{
    {
        util::AutoWriteLock listLock(m->lockMachines);
        for (ComObjPtr<Machine> &pMachine : m->allMachines)
            pMachine->uninit();
        m->allMachines.clear();
    }
}
