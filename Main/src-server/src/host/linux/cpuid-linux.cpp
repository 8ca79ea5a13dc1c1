// CPUID on this host: the instruction of <cpuid.h>, and running it on a chosen processor.
//
// Linux notes:
// - CPUID for one processor moves the calling thread there through its scheduler affinity
//   and back afterwards; a processor the thread cannot be moved to (one the system does not
//   run, or one outside the process's cpuset) gives VERR_CPU_NOT_FOUND.
#include <server/host/cpuid-source.h>

#include <rt/err.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <pthread.h>
#include <sched.h>

namespace host {

namespace {

class NativeCpuidSource final : public CpuidSource
{
public:
    CpuidLeaf query(uint32_t uLeaf, uint32_t uSubLeaf) const override
    {
        CpuidLeaf Leaf;
#if defined(__x86_64__) || defined(__i386__)
        __cpuid_count(uLeaf, uSubLeaf, Leaf.uEAX, Leaf.uEBX, Leaf.uECX, Leaf.uEDX);
#else
        (void)uLeaf;
        (void)uSubLeaf;
#endif
        return Leaf;
    }
};

} // namespace

const CpuidSource &nativeCpuidSource() noexcept
{
    static const NativeCpuidSource s_Source;
    return s_Source;
}

int queryCpuidOn(const CpuidSource &rSource, RTCPUID idCpu, uint32_t uLeaf, uint32_t uSubLeaf,
                 CpuidLeaf &rLeaf) noexcept
{
    if (idCpu >= CPU_SETSIZE)
        return VERR_CPU_NOT_FOUND;
    pthread_t const hSelf = pthread_self();
    cpu_set_t Saved;
    if (pthread_getaffinity_np(hSelf, sizeof(Saved), &Saved) != 0)
        return VERR_CPU_NOT_FOUND;
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(idCpu, &One);
    // On return the thread runs on that processor: the kernel moves it before it comes back.
    if (pthread_setaffinity_np(hSelf, sizeof(One), &One) != 0)
        return VERR_CPU_NOT_FOUND;
    rLeaf = rSource.query(uLeaf, uSubLeaf);
    pthread_setaffinity_np(hSelf, sizeof(Saved), &Saved);
    return VINF_SUCCESS;
}

} // namespace host
