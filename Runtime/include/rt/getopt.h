// Table-driven command-line parsing: the program describes its options in an array, then calls
// RTGetOpt in a loop; each call returns the next option with its value already converted.
#pragma once

#include <rt/uuid.h>

#include <cstddef>
#include <cstdint>

// Value types (low five bits of RTOPTIONDEF::fFlags).
inline constexpr uint32_t RTOPTION_REQ_NOTHING = 0;
inline constexpr uint32_t RTOPTION_REQ_STRING = 1;
inline constexpr uint32_t RTOPTION_REQ_INT8 = 2;
inline constexpr uint32_t RTOPTION_REQ_UINT8 = 3;
inline constexpr uint32_t RTOPTION_REQ_INT16 = 4;
inline constexpr uint32_t RTOPTION_REQ_UINT16 = 5;
inline constexpr uint32_t RTOPTION_REQ_INT32 = 6;
inline constexpr uint32_t RTOPTION_REQ_UINT32 = 7;
inline constexpr uint32_t RTOPTION_REQ_INT64 = 8;
inline constexpr uint32_t RTOPTION_REQ_UINT64 = 9;
inline constexpr uint32_t RTOPTION_REQ_IPV4ADDR = 10;
inline constexpr uint32_t RTOPTION_REQ_MACADDR = 14;
inline constexpr uint32_t RTOPTION_REQ_UUID = 15;
inline constexpr uint32_t RTOPTION_REQ_BOOL_ONOFF = 16;
inline constexpr uint32_t RTOPTION_REQ_MASK = 0x1f;
// Modifiers.
inline constexpr uint32_t RTOPTION_FLAG_HEX = 0x00010000;
inline constexpr uint32_t RTOPTION_FLAG_OCT = 0x00020000;
inline constexpr uint32_t RTOPTION_FLAG_DEC = 0x00040000;
inline constexpr uint32_t RTOPTION_FLAG_INDEX = 0x00080000;
inline constexpr uint32_t RTOPTION_FLAG_ICASE = 0x00100000;

// RTGetOptInit flags.
/** Return all options first, then the non-options (reorders argv). */
inline constexpr uint32_t RTOPTIONINIT_FLAGS_OPTS_FIRST = 1;
/** Do not recognise "--help", "-help", "--version", "-version", -h, -V and -?. */
inline constexpr uint32_t RTOPTIONINIT_FLAGS_NO_STD_OPTS = 2;

/** One entry of a program's option table. */
struct RTOPTIONDEF
{
    const char *pszLong;  ///< with its leading dashes; null for a short-only option
    int iShort;           ///< what RTGetOpt returns; a printable character is also the short form
    uint32_t fFlags;      ///< RTOPTION_REQ_* | RTOPTION_FLAG_*
};
using PCRTOPTIONDEF = const RTOPTIONDEF *;

/** The value of the option RTGetOpt returned. */
union RTOPTIONVALUE
{
    const char *psz;
    PCRTOPTIONDEF pDef;
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    uint8_t IPv4Addr[4];  ///< first octet in the lowest byte
    uint8_t MacAddr[6];   ///< in text order
    RTUUIDVALUE Uuid;
    bool f;
};
static_assert(sizeof(RTOPTIONVALUE) >= 16);
using PRTOPTIONVALUE = RTOPTIONVALUE *;
using PCRTOPTIONVALUE = const RTOPTIONVALUE *;

/** The parser's state, owned by the caller. */
struct RTOPTIONSTATE
{
    int iNext;
    char **argv;
    int argc;
    PCRTOPTIONDEF paOptions;
    size_t cOptions;
    const char *pszNextShort;  ///< rest of a short-option cluster still being returned
    PCRTOPTIONDEF pDef;        ///< the option returned last
    uint32_t uIndex;           ///< index of the indexed option returned last, all ones otherwise
    uint32_t fFlags;
    int cNonOptions;           ///< non-options set aside in options-first mode; INT32_MAX: all that follow
};
using PRTOPTIONSTATE = RTOPTIONSTATE *;

int RTGetOptInit(PRTOPTIONSTATE pState, int argc, char **argv, PCRTOPTIONDEF paOptions, size_t cOptions,
                 int iFirst, uint32_t fFlags) noexcept;
/**
 * The next option's identifier with its value in *pValueUnion; VINF_GETOPT_NOT_OPTION with psz
 * at a non-option argument; 0 when every argument is consumed; or a negative status.
 */
int RTGetOpt(PRTOPTIONSTATE pState, PRTOPTIONVALUE pValueUnion) noexcept;
/** Takes the next argument as a further value of the option returned last, of the type in fFlags. */
int RTGetOptFetchValue(PRTOPTIONSTATE pState, PRTOPTIONVALUE pValueUnion, uint32_t fFlags) noexcept;
/** Reports an RTGetOpt result the program did not handle; returns the exit code 2. */
int RTGetOptPrintError(int ch, PCRTOPTIONVALUE pValueUnion) noexcept;
