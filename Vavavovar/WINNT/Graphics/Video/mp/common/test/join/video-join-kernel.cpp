// The join's simulated kernel.
#include "video-join.h"

#include <nt/sim.h>

namespace videojoin {

KernelScope::KernelScope()
{
    ntsim::Start();
}

KernelScope::~KernelScope()
{
    ntsim::Stop();
}

} // namespace videojoin
