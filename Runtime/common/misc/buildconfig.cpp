// The build configuration. The values come from the build system (QUIL_BLDCFG_*).
#include <rt/buildconfig.h>

uint32_t RTBldCfgRevision() noexcept { return QUIL_BLDCFG_REVISION; }
const char *RTBldCfgRevisionStr() noexcept { return QUIL_BLDCFG_REVISION_STR; }
const char *RTBldCfgVersion() noexcept { return QUIL_BLDCFG_VERSION; }
uint32_t RTBldCfgVersionMajor() noexcept { return QUIL_BLDCFG_VERSION_MAJOR; }
uint32_t RTBldCfgVersionMinor() noexcept { return QUIL_BLDCFG_VERSION_MINOR; }
uint32_t RTBldCfgVersionBuild() noexcept { return QUIL_BLDCFG_VERSION_BUILD; }
const char *RTBldCfgTarget() noexcept { return QUIL_BLDCFG_TARGET; }
const char *RTBldCfgTargetArch() noexcept { return QUIL_BLDCFG_TARGET_ARCH; }
const char *RTBldCfgTargetDotArch() noexcept { return QUIL_BLDCFG_TARGET "." QUIL_BLDCFG_TARGET_ARCH; }
const char *RTBldCfgType() noexcept { return QUIL_BLDCFG_TYPE; }
const char *RTBldCfgCompiler() noexcept { return QUIL_BLDCFG_COMPILER; }
