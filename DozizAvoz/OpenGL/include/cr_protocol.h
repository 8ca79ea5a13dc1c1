// The 3D wire format: message types and the records that the guest's 3D stack and a host
// decoder exchange. Every record is packed; the offsets below are the wire's and are checked
// at compile time. Multi-byte fields are in the guest's (little-endian) order unless the
// connection swaps; a CRNetworkPointer is never swapped.
//
// Linux notes:
// - CRMessageRedirPtr holds a native pointer, so it is 12 bytes on 32-bit builds and 16 on
//   64-bit ones; every other record has the same size on both.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum CRMessageType : uint32_t
{
    CR_MESSAGE_OPCODES = 0x77474c01,
    CR_MESSAGE_WRITEBACK = 0x77474c02,
    CR_MESSAGE_READBACK = 0x77474c03,
    CR_MESSAGE_READ_PIXELS = 0x77474c04,
    CR_MESSAGE_MULTI_BODY = 0x77474c05,
    CR_MESSAGE_MULTI_TAIL = 0x77474c06,
    CR_MESSAGE_FLOW_CONTROL = 0x77474c07,
    CR_MESSAGE_OOB = 0x77474c08,
    // 0x77474c09 and 0x77474c0b are not used: a receiver treats them as bad messages.
    CR_MESSAGE_GATHER = 0x77474c0a,
    CR_MESSAGE_QUEUED_0C = 0x77474c0c,
    CR_MESSAGE_REDIR_PTR = 0x77474c0d,
};

// The filler word of a packet without arguments, written the same in both byte orders.
inline constexpr uint32_t CR_PACKET_FILLER = 0xDEADBEEF;

// Bytes per list name of a CallLists packet by the names' GL type; -1 for a type the packet
// cannot carry. GL_2_BYTES to GL_4_BYTES are names of that many bytes, most significant first.
inline constexpr int crCallListsTypeSize(uint32_t type)
{
    switch (type)
    {
        case 0x1400: case 0x1401: return 1;                         // GL_BYTE, GL_UNSIGNED_BYTE
        case 0x1402: case 0x1403: case 0x1407: return 2;            // GL_SHORT, GL_UNSIGNED_SHORT, GL_2_BYTES
        case 0x1408: return 3;                                      // GL_3_BYTES
        case 0x1404: case 0x1405: case 0x1406: case 0x1409: return 4; // GL_INT, GL_UNSIGNED_INT, GL_FLOAT, GL_4_BYTES
        default: return -1;
    }
}

#pragma pack(push, 1)

// A guest address that the host hands back unchanged in its answers.
union CRNetworkPointer
{
    void *ptr;
    uint32_t ptrAlign[2];   // low word first
};

// First in every message.
struct CRMessageHeader
{
    CRMessageType type;
    uint32_t conn_id;       // stamped by the connection layer on every send
};

// A batch of packed calls: padding, the opcodes (first call last) and the data follow.
struct CRMessageOpcodes
{
    CRMessageHeader header;
    uint32_t numOpcodes;
};

struct CRMessageWriteback
{
    CRMessageHeader header;
    CRNetworkPointer writeback_ptr;     // the 32-bit flag the guest clears
};

// The answer to a query; the answer bytes follow.
struct CRMessageReadback
{
    CRMessageHeader header;
    CRNetworkPointer writeback_ptr;
    CRNetworkPointer readback_ptr;      // where the answer bytes go
};

// The answer to a ReadPixels packet; the pixels follow, tightly packed.
struct CRMessageReadPixels
{
    CRMessageHeader header;
    int32_t width;
    int32_t height;
    uint32_t hostValue[2];              // the host's; the guest does not read them
    int32_t alignment;
    int32_t skipRows;
    int32_t skipPixels;
    int32_t rowLength;
    uint32_t format;
    uint32_t type;
    CRNetworkPointer pixels;
};

// One fragment of a larger message; at least one byte follows.
struct CRMessageMulti
{
    CRMessageHeader header;
};

struct CRMessageFlowControl
{
    CRMessageHeader header;
    uint32_t credits;
};

struct CRMessageGather
{
    CRMessageHeader header;
    uint32_t value;                     // 69
    uint32_t unused;                    // not assigned by the guest
};

// Points at the message that holds the real content, header included.
struct CRMessageRedirPtr
{
    CRMessageHeader header;
    CRMessageHeader *pMessage;
};

#pragma pack(pop)

static_assert(sizeof(CRNetworkPointer) == 8);
static_assert(sizeof(CRMessageHeader) == 8 && offsetof(CRMessageHeader, conn_id) == 4);
static_assert(sizeof(CRMessageOpcodes) == 12 && offsetof(CRMessageOpcodes, numOpcodes) == 8);
static_assert(sizeof(CRMessageWriteback) == 16 && offsetof(CRMessageWriteback, writeback_ptr) == 8);
static_assert(sizeof(CRMessageReadback) == 24 && offsetof(CRMessageReadback, writeback_ptr) == 8
              && offsetof(CRMessageReadback, readback_ptr) == 16);
static_assert(offsetof(CRMessageReadPixels, width) == 8 && offsetof(CRMessageReadPixels, height) == 12
              && offsetof(CRMessageReadPixels, hostValue) == 16
              && offsetof(CRMessageReadPixels, alignment) == 24
              && offsetof(CRMessageReadPixels, skipRows) == 28
              && offsetof(CRMessageReadPixels, skipPixels) == 32
              && offsetof(CRMessageReadPixels, rowLength) == 36
              && offsetof(CRMessageReadPixels, format) == 40 && offsetof(CRMessageReadPixels, type) == 44
              && offsetof(CRMessageReadPixels, pixels) == 48 && sizeof(CRMessageReadPixels) == 56);
static_assert(sizeof(CRMessageMulti) == 8);
static_assert(sizeof(CRMessageFlowControl) == 12 && offsetof(CRMessageFlowControl, credits) == 8);
static_assert(sizeof(CRMessageGather) == 16 && offsetof(CRMessageGather, value) == 8
              && offsetof(CRMessageGather, unused) == 12);
static_assert(offsetof(CRMessageRedirPtr, pMessage) == 8
              && sizeof(CRMessageRedirPtr) == 8 + sizeof(void *));
