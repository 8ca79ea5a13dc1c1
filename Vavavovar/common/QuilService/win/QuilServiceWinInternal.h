// What the service glue's files share.
#pragma once

#include <cstdint>

/** Gives interactive users access to the shared-folders redirector's device; a platform error
 *  (2 when the redirector is not installed). */
uint32_t QuilServiceWinGrantRedirectorAccess();
