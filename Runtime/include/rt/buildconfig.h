// Constants fixed when the runtime was built: version, revision, target and compiler.
#pragma once

#include <cstdint>

uint32_t RTBldCfgRevision() noexcept;
const char *RTBldCfgRevisionStr() noexcept;
const char *RTBldCfgVersion() noexcept;
uint32_t RTBldCfgVersionMajor() noexcept;
uint32_t RTBldCfgVersionMinor() noexcept;
uint32_t RTBldCfgVersionBuild() noexcept;
/** The operating system the runtime was built for, e.g. "linux". */
const char *RTBldCfgTarget() noexcept;
/** The processor architecture, e.g. "amd64". */
const char *RTBldCfgTargetArch() noexcept;
/** Target and architecture joined by a dot, e.g. "linux.amd64". */
const char *RTBldCfgTargetDotArch() noexcept;
/** "release" or "debug". */
const char *RTBldCfgType() noexcept;
/** The compiler family that built the runtime, e.g. "gcc". */
const char *RTBldCfgCompiler() noexcept;
