// A display-driver-model miniport behind the platform graphics library's kernel thunks: the
// record the library's DisplaySetBackend takes, filled with calls of the kernel harness made in
// a simulated process of their own. Adapters, devices and contexts get handles of their own;
// an escape runs in the process's kernel context, and a buffer mapped with an eventfd gets an
// event of the process in its place, whose signals are passed on to the descriptor.
#pragma once

#include <dxgk/harness.h>

#include <memory>

struct DisplayBackend;

namespace ntsim {
class Process;
}

namespace dxgksim {

class ThunkBackend
{
public:
    explicit ThunkBackend(Harness &harness);
    /** Destroys what the thunks left open (contexts, then devices). */
    ~ThunkBackend();
    ThunkBackend(const ThunkBackend &) = delete;
    ThunkBackend &operator=(const ThunkBackend &) = delete;

    const DisplayBackend *Record() const;
    ntsim::Process &Process();

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dxgksim
