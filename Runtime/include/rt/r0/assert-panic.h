// Stopping the system after an assertion report in kernel code.
#pragma once

/** Stops the system through the kernel's bug check; it does not return. On a system thread the
 *  simulated kernel parks the thread without unwinding it, so noexcept code (the spin mutex's
 *  release) may call this there; elsewhere (a DPC, a client's call) it unwinds to the simulated
 *  entry, so it is not noexcept itself. */
[[noreturn]] void RTR0AssertPanicSystem();
