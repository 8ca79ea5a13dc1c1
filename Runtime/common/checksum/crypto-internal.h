// The crypto library's process-wide set-up, owned by the runtime's initialisation.
#pragma once

/**
 * Initialises libcrypto on the calling thread. The library keeps some state of the thread
 * that initialises it; done by the runtime's initialisation on the program's main thread,
 * that state lives as long as the process instead of being lost with whichever short-lived
 * thread happened to hash first.
 */
void rtCryptoInit() noexcept;
