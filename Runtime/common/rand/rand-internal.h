// Generator records and the building blocks for generator kinds that supply only some of the
// operations themselves.
#pragma once

#include <rt/rand.h>

inline constexpr uint32_t RTRAND_MAGIC = UINT32_C(0x19531118);
inline constexpr uint32_t RTRAND_MAGIC_DEAD = UINT32_C(0xE6ACEEE7);

struct RTRANDINT
{
    uint32_t u32Magic;
    void (*pfnGetBytes)(RTRANDINT *pThis, uint8_t *pb, size_t cb);
    uint32_t (*pfnGetU32)(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last);
    uint64_t (*pfnGetU64)(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last);
    int (*pfnSeed)(RTRANDINT *pThis, uint64_t u64Seed);
    int (*pfnSaveState)(RTRANDINT *pThis, char *pszState, size_t *pcbState);
    int (*pfnRestoreState)(RTRANDINT *pThis, const char *pszState);
    int (*pfnDestroy)(RTRANDINT *pThis);
    union
    {
        struct
        {
            uint32_t u32Ctx;        ///< the last step's result
            uint32_t u32Bits;       ///< bit reservoir
            uint32_t cBits;         ///< bits left in the reservoir
        } ParkMiller;
        void *pvKind;               ///< for other kinds
    } u;
};

// Building blocks.
void rtRandAdvSynthesizeBytesFromU32(RTRANDINT *pThis, uint8_t *pb, size_t cb);
uint64_t rtRandAdvSynthesizeU64FromU32(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last);
void rtRandAdvSynthesizeBytesFromU64(RTRANDINT *pThis, uint8_t *pb, size_t cb);
uint32_t rtRandAdvSynthesizeU32FromU64(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last);
uint32_t rtRandAdvSynthesizeU32FromBytes(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last);
uint64_t rtRandAdvSynthesizeU64FromBytes(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last);
int rtRandAdvStubSeed(RTRANDINT *pThis, uint64_t u64Seed);
int rtRandAdvStubSaveState(RTRANDINT *pThis, char *pszState, size_t *pcbState);
int rtRandAdvStubRestoreState(RTRANDINT *pThis, const char *pszState);
/** Frees the record after marking it dead. */
int rtRandAdvDefaultDestroy(RTRANDINT *pThis);
