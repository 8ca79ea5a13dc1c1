// The 3D acceleration probe: the program "QuilTestOGL" beside the server answers by its exit code.
#pragma once

#include <cstdint>

namespace host {

/** How long the probe may run before it counts as failed. */
inline constexpr uint64_t kcMsProbe3DLimit = 30000;

/**
 * Runs "QuilTestOGL" "-test" "3D" from pszDir (null: the server's own folder) and waits up to
 * cMsLimit for it; true only when it ends normally with exit code 0. A probe that runs too long
 * is killed and reaped.
 */
bool probe3DAcceleration(const char *pszDir, uint64_t cMsLimit);

} // namespace host
