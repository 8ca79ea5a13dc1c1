// ErrorPreserveScope: while one is open on a thread, each error reported on that thread is
// chained in front of the thread's current error information instead of replacing it.
#pragma once

#include <cstdint>

class ErrorPreserveScope
{
public:
    ErrorPreserveScope() noexcept;
    ~ErrorPreserveScope();
    ErrorPreserveScope(const ErrorPreserveScope &) = delete;
    ErrorPreserveScope &operator=(const ErrorPreserveScope &) = delete;

    /** The calling thread's count of open scopes (0 when it never opened one). */
    static uintptr_t counter() noexcept;
};
