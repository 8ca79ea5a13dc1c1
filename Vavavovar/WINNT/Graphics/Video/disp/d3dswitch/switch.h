// What the two switchers share: the choice, once per process, between the accelerated library
// and the platform's runtime, and the table of the chosen library's exports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace d3dswitch {

/** One switcher library. */
struct Switch
{
    const char *pszAccelerated;       ///< the suite's library, e.g. "QuilD3D9"
    const char *pszPlatform;          ///< the platform's runtime, e.g. "MSD3D9"
    const char *const *papszExports;  ///< looked up in this order
    size_t cExports;
    void **papfnExports;              ///< the chosen library's entries, null where missing
    std::atomic<uint32_t> fLoaded{ 0 };
    std::once_flag once{};
};

/** Makes the choice and fills the table, once per process however many threads ask. */
void Select(Switch &s);

/** Export i of the chosen library (null when it has none), choosing first if need be. */
inline void *Entry(Switch &s, size_t i)
{
    if (!s.fLoaded.load(std::memory_order_acquire))
        Select(s);
    return s.papfnExports[i];
}

/** Calls export i with the arguments, or answers rDefault when the chosen library lacks it. */
template <class R, class... Args>
R Forward(Switch &s, size_t i, R rDefault, Args... args)
{
    auto const pfn = reinterpret_cast<R (*)(Args...)>(Entry(s, i));
    return pfn ? pfn(args...) : rDefault;
}

template <class... Args>
void ForwardVoid(Switch &s, size_t i, Args... args)
{
    if (auto const pfn = reinterpret_cast<void (*)(Args...)>(Entry(s, i)))
        pfn(args...);
}

} // namespace d3dswitch

#define D3DSWITCH_EXPORT extern "C" __attribute__((visibility("default")))
