// The crypto start-up of a runtime built without libcrypto (the 32-bit one): nothing to load.
#include "crypto-internal.h"

void rtCryptoInit() noexcept
{
}
