// The one marshaller: packs and unpacks the arguments of any method from its descriptor.
#pragma once

#include "connection.h"

#include <stdexcept>

namespace com::rpc {

/** An argument the caller passed cannot be sent (an array of the wrong shape). */
class BadArgument : public std::runtime_error
{
public:
    BadArgument() : std::runtime_error("argument cannot be marshalled") {}
};

/** Bit i set: out parameter i is a null pointer. Only the first 32 parameters can be marked. */
uint32_t nullOutMask(const MethodDesc &method, void **papvArgs) noexcept;
/** Caller side: writes the in values. */
void encodeInArgs(Writer &writer, Connection &conn, const MethodDesc &method, void **papvArgs);
/** Caller side: stores the out values into the caller's out pointers. */
void decodeOutArgs(Reader &reader, Connection &conn, const MethodDesc &method, void **papvArgs);
/** Caller side, on failure: zeroes the values behind the caller's out pointers. */
void clearOutArgs(const MethodDesc &method, void **papvArgs) noexcept;

/** Callee side: storage for one call's arguments, freed with it. */
class StubArgs
{
public:
    explicit StubArgs(const MethodDesc &method);
    StubArgs(const StubArgs &) = delete;
    StubArgs &operator=(const StubArgs &) = delete;
    ~StubArgs();

    void decodeIn(Reader &reader, Connection &conn, uint32_t fNullOuts);
    /** Writes the out values and hands their ownership to the message. */
    void encodeOut(Writer &writer, Connection &conn);
    void **args() noexcept { return m_apvArgs.data(); }

private:
    struct alignas(16) Slot
    {
        unsigned char ab[16];
    };

    const MethodDesc &m_method;
    std::vector<Slot> m_aSlots;
    std::vector<void *> m_apvArgs;
};

} // namespace com::rpc
