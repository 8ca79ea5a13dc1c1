// What the generated round-trip cases and recorder share: random wire values, the recording
// and one case per encoder.
#pragma once

#include "cr_pack.h"
#include "cr_unpack_table.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace rt {

/** Random values over each type's full range; floating values stay finite. */
class Rng
{
public:
    explicit Rng(uint64_t seed) : m_gen(seed) {}

    template <class T>
    T get()
    {
        for (;;)
        {
            uint64_t const u = m_gen();
            T v;
            memcpy(&v, &u, sizeof(v));
            if constexpr (std::is_floating_point_v<T>)
                if (!std::isfinite(v))
                    continue;
            return v;
        }
    }

    /** A guest address; the writer refuses two low words. */
    uint64_t pointer()
    {
        uint64_t v = m_gen();
        while (static_cast<uint32_t>(v) == 0xFFFFFFFFu || static_cast<uint32_t>(v) == 0xDEADBEEFu)
            v = m_gen();
        return v;
    }

private:
    std::mt19937_64 m_gen;
};

/** An address passed to whatever pointer type an encoder takes. */
struct AnyPtr
{
    uint64_t v;
    template <class T>
    operator T *() const { return reinterpret_cast<T *>(static_cast<uintptr_t>(v)); }
};

template <class T>
uint64_t bits(T v)
{
    uint64_t b = 0;
    memcpy(&b, &v, sizeof(v));
    return b;
}

struct Record
{
    const char *name;
    std::vector<uint64_t> args;
};

inline std::vector<Record> g_records;

inline void record(const char *name, std::vector<uint64_t> args)
{
    g_records.push_back({ name, std::move(args) });
}

struct Outcome
{
    std::vector<uint64_t> args;
    bool fSlot = false;                         /**< the row records its values' address */
    const unsigned char *slot = nullptr;
    const unsigned char *expectedSlot = nullptr;
};

struct Case
{
    const char *call;
    const char *entry;                          /**< the decoder entry its packet reaches */
    Outcome (*run)(Rng &rng, bool fSwap, CRPackContext *pc);
};

void fillRecorder(CRUnpackTable *table);
void addCases0(std::vector<Case> &cases);
void addCases1(std::vector<Case> &cases);

} // namespace rt
