// Stopping the system after an assertion report in kernel code.
#pragma once

/** Stops the system through the kernel's bug check; it does not return. It is not noexcept:
 *  the simulated kernel ends the calling thread's entry by unwinding it. */
[[noreturn]] void RTR0AssertPanicSystem();
