// The guest machine's protocol: frames over a Unix-domain stream socket between the guest
// machine (QuilGuestMachine serve) and the guest programs of other processes (the device
// port's machine back end) or the host side (QuilGuestMachine host). Every number is
// little-endian; a frame is a 12-byte header (payload size, operation, request id) and the
// payload. A reply carries the request's id and operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace guestdev::machine {

/** The environment variable that names the machine's socket to guest programs. */
inline constexpr char kszMachineEnv[] = "QUIL_GUEST_MACHINE";

/** The largest payload either side accepts: call buffers of 16 MiB and their record. */
inline constexpr uint32_t kMaxPayload = 17u * 1024 * 1024;
/** The send room asked for a socket of the machine's frames (RoomForLargeFrames). */
inline constexpr int kcbSocketRoom = 4 << 20;
/** The most linear buffers one control carries. */
inline constexpr uint32_t kMaxExtras = 64;

enum Op : uint32_t
{
    kOpOpen = 1,    ///< name → error, handle
    kOpIoctl = 2,   ///< handle, code, buffer, linear buffers → error, returned, buffer, buffers
    kOpClose = 3,   ///< handle → nothing
    kOpHost = 4,    ///< arguments of a host verb → exit code, text
    kOpRegistry = 5, ///< one registry call of a guest program (RegistryRequest) → RegistryReply
    kOpDisplay = 6,  ///< one display-engine call (DisplayRequest) → result, record
    kOpVersion = 7,  ///< nothing → the simulated kernel's major and minor version
    kOpSecurity = 8, ///< a device's access list: SecurityRequest → SecurityReply
    kOpDosDevice = 9, ///< a drive's link: u32 DosDeviceOp, UTF-16 name, UTF-16 target → error, target
    kOpReadFile = 10, ///< a file read whole by the connection's process: UTF-16 name → error, bytes
    kOpWriteFile = 11, ///< a file made (or replaced) by the connection's process: UTF-16 name, bytes → error
    kOpDesktop = 12,  ///< the machine's desktop: u32 DesktopOp and its arguments (below)
};

/** What a desktop request does. The desktop is the top-level windows every program of the
 *  machine shows; each connection's are its process's, gone with it. */
enum DesktopOp : uint32_t
{
    kDeskPublish = 1,   ///< the caller's windows (PackDesktopWindows) replace its last → generation
    kDeskQuery = 2,     ///< nothing → generation, the other programs' windows (PackDesktopWindows)
    kDeskGeneration = 3, ///< nothing → generation (it changes with every program's windows)
};

/** One top-level window on the machine's desktop, in screen coordinates. */
struct DesktopWindow
{
    uint64_t id = 0;         ///< unique on the desktop (the machine numbers each program's)
    uint32_t fStyle = 0;
    uint32_t fExStyle = 0;
    int32_t aRect[4] = {};   ///< left, top, right, bottom
    std::string title;
    uint32_t fHasShape = 0;
    std::vector<int32_t> shape;   ///< 4 per rectangle, window coordinates
};

/** The most windows one program shows, the longest title and the most shape rectangles. */
inline constexpr uint32_t kMaxDesktopWindows = 1024;
inline constexpr uint32_t kMaxDesktopTitle = 256;
inline constexpr uint32_t kMaxDesktopShapeRects = 4096;

std::vector<uint8_t> PackDesktopWindows(const std::vector<DesktopWindow> &windows);
bool UnpackDesktopWindows(const std::vector<uint8_t> &payload, std::vector<DesktopWindow> *pWindows,
                          uint32_t cMax = kMaxDesktopWindows);

/** What a DOS device request does with the link "\??\<name>". */
enum DosDeviceOp : uint32_t
{
    kDosDefine = 1,   ///< links the name to the target; 183 (already exists) when it is linked
    kDosRemove = 2,   ///< removes the link when it leads to the target; 2 when it does not
    kDosQuery = 3,    ///< the link's target; 2 when there is none
};
/** The most bytes a file read answers with, and a file write takes. */
inline constexpr uint32_t kMaxReadFile = 16u * 1024 * 1024;

/** One entry of a device's access list: the account as "S-1-..." text and the access. */
struct SecurityAce
{
    std::string sid;
    uint32_t fMask = 0;
};

/** Reads (fSet 0) or replaces (fSet 1) the access list of a device named as a program opens
 *  it ("\\.\Name"). */
struct SecurityRequest
{
    uint32_t fSet = 0;
    std::string name;
    uint32_t fNull = 0;     ///< replacing: a null list (every access for everyone)
    std::vector<SecurityAce> aces;
};

/** Its answer: 0 or the platform error 2 (no such device); for a read, the list (fNull when
 *  there is none, as for a device nobody set one on). */
struct SecurityReply
{
    uint32_t uError = 0;
    uint32_t fNull = 0;
    std::vector<SecurityAce> aces;
};

std::vector<uint8_t> PackSecurityRequest(const SecurityRequest &req);
bool UnpackSecurityRequest(const std::vector<uint8_t> &payload, SecurityRequest *pReq);
std::vector<uint8_t> PackSecurityReply(const SecurityReply &reply);
bool UnpackSecurityReply(const std::vector<uint8_t> &payload, SecurityReply *pReply);

/** The display engine's calls a guest program makes, carried to the machine's displays. */
enum DisplayOp : uint32_t
{
    kDispEnumDevices = 1,   ///< iNum: the device number → DISPLAY_DEVICEA
    kDispEnumSettings = 2,  ///< name (or none), iNum: the mode number → DEVMODEA
    kDispChangeEx = 3,      ///< name, DEVMODEA, flags
    kDispApply = 4,         ///< flags
    kDispEscape = 5,        ///< iNum: the escape code, record: its input → the display driver's answer
    // The display-driver model's kernel thunks (their status the result).
    kDispKmtOpen = 6,        ///< name: the device context's display → {adapter handle, source}
    kDispKmtClose = 7,       ///< iNum: the adapter handle
    kDispKmtEscape = 8,      ///< iNum: the adapter handle, flags, record: the private data → it as the miniport left it
    kDispKmtInvalidate = 9,  ///< iNum: the adapter handle, record: the private data
};

/** The largest record a display call carries (an escape's input: a visible region of some
 *  thousand rectangles). */
inline constexpr uint32_t kMaxDisplayRecord = 65536;

/** One display call: its operation, device name (fNoName: none), a number, a record, flags. */
struct DisplayRequest
{
    uint32_t uOp = 0;
    uint32_t fNoName = 0;
    std::string name;
    uint32_t iNum = 0;
    std::vector<uint8_t> record;
    uint32_t fFlags = 0;
};

std::vector<uint8_t> PackDisplayRequest(const DisplayRequest &req);
bool UnpackDisplayRequest(const std::vector<uint8_t> &payload, DisplayRequest *pReq);

/** The registry calls a guest program makes, carried to the machine's one registry. */
enum RegistryOp : uint32_t
{
    kRegOpen = 1,
    kRegCreate = 2,
    kRegClose = 3,
    kRegQuery = 4,      ///< cbOrIndex: the caller's buffer size (0: size only)
    kRegSet = 5,
    kRegDeleteValue = 6,
    kRegDeleteKey = 7,
    kRegEnumKey = 8,    ///< cbOrIndex: the index; uType: the name buffer's size
};

/** One registry call: its operation, key, name, and the numbers and bytes it takes. */
struct RegistryRequest
{
    uint32_t uOp = 0;
    uint64_t hKey = 0;
    std::string name;
    uint32_t uType = 0;
    uint32_t cbOrIndex = 0;
    std::vector<uint8_t> data;
};

/** Its answer: the platform error, a new key, the value's type and size, and bytes. */
struct RegistryReply
{
    uint32_t lErr = 0;
    uint64_t hResult = 0;
    uint32_t uType = 0;
    uint32_t cb = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> PackRegistryRequest(const RegistryRequest &req);
bool UnpackRegistryRequest(const std::vector<uint8_t> &payload, RegistryRequest *pReq);
std::vector<uint8_t> PackRegistryReply(const RegistryReply &reply);
bool UnpackRegistryReply(const std::vector<uint8_t> &payload, RegistryReply *pReply);

struct FrameHeader
{
    uint32_t cbPayload;
    uint32_t uOp;
    uint32_t idRequest;
};
static_assert(sizeof(FrameHeader) == 12);

struct Frame
{
    uint32_t uOp = 0;
    uint32_t idRequest = 0;
    std::vector<uint8_t> payload;
};

/** One linear buffer of a host-guest call record: its parameter and its bytes. */
struct Extra
{
    uint32_t iParm = 0;
    std::vector<uint8_t> data;
};

/** Appends to a payload. */
class Writer
{
public:
    void U32(uint32_t u);
    void U64(uint64_t u);
    void Bytes(const void *pv, size_t cb);
    /** A size, then the bytes. */
    void Blob(const void *pv, uint32_t cb);
    /** A buffer: its size, then its bytes up to the last one that is not zero (the rest are
     *  zeros, which do not travel); pv null: all zeros. The count of the bytes that travel. */
    uint32_t Buffer(const void *pv, uint32_t cb);
    /** The same, the writer taking the buffer: SendFrame sends its bytes from where they are
     *  (no copy of a megabyte's answer into the payload). */
    uint32_t Buffer(std::vector<uint8_t> &&data);
    /** The same, the bytes left where they are: they must stay until the frame is sent. */
    uint32_t BufferInPlace(const void *pv, uint32_t cb);
    /** The payload (the bytes of the buffers it took copied in, if any). */
    std::vector<uint8_t> &Data();

private:
    friend bool SendFrame(int fd, uint32_t uOp, uint32_t idRequest, const Writer &w);
    /** A buffer taken: its bytes go at offset off of the payload. */
    struct Taken
    {
        size_t off;
        std::vector<uint8_t> data;   ///< empty for one left in place
        const uint8_t *pb;           ///< one left in place
        size_t cb;
        const uint8_t *Bytes() const { return data.empty() ? pb : data.data(); }
    };
    std::vector<uint8_t> m_ab;
    std::vector<Taken> m_taken;
};

/** Reads a payload, never past its end: a read beyond it fails and so do all after it. */
class Reader
{
public:
    Reader(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}
    bool U32(uint32_t *pu);
    bool U64(uint64_t *pu);
    /** A size (at most cbMax), then that many bytes. */
    bool Blob(std::vector<uint8_t> *pData, uint32_t cbMax = kMaxPayload);
    /** A buffer as Writer::Buffer wrote it (its size at most cbMax), whole... */
    bool Buffer(std::vector<uint8_t> *pData, uint32_t cbMax = kMaxPayload);
    /** ... or its size and where its leading bytes are in the payload. */
    bool BufferSpan(uint32_t *pcb, const uint8_t **ppbLeading, uint32_t *pcbLeading, uint32_t cbMax = kMaxPayload);
    size_t Left() const { return m_fOk ? m_cb - m_off : 0; }
    bool Ok() const { return m_fOk; }

private:
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_off = 0;
    bool m_fOk = true;
};

/**
 * Takes one frame from the front of a byte stream: 1 and the frame with *pcbUsed set when a
 * whole frame is there, 0 when more bytes are needed, -1 when the header can never be right (a
 * payload above kMaxPayload). The length is checked before anything is read after it.
 */
int ParseFrame(const uint8_t *pb, size_t cb, Frame *pFrame, size_t *pcbUsed);
/** The header and payload of a frame, ready to send. */
std::vector<uint8_t> BuildFrame(uint32_t uOp, uint32_t idRequest, const std::vector<uint8_t> &payload);

/** Where a control's host-guest call record starts in its buffer and whether its parameters
 *  take the 12-byte form; false for controls that carry no call. */
bool CallRecordOf(uint32_t uCode, uint32_t *poffInfo, bool *pf32);
/** True for the linear parameter types, whose buffers a call carries by address. */
bool IsLinearParm(uint32_t uType);

/** What the frames of a process may hold at once, as they arrive and while their requests run,
 *  so that peers sending large frames together cannot take the process's memory. */
class FrameBudget
{
public:
    explicit FrameBudget(size_t cbMax) : m_cbMax(cbMax) {}
    FrameBudget(const FrameBudget &) = delete;
    FrameBudget &operator=(const FrameBudget &) = delete;
    /** Takes cb bytes; false (nothing taken) when the budget cannot give them. */
    bool Take(size_t cb);
    void Give(size_t cb);
    size_t Held() const { return m_cbHeld.load(std::memory_order_relaxed); }

private:
    size_t const m_cbMax;
    std::atomic<size_t> m_cbHeld{0};
};

/** What one frame (and the request it carries) took, given back when it goes: from its
 *  sender's share and from the process's budget. */
class FrameCharge
{
public:
    explicit FrameCharge(FrameBudget *pBudget = nullptr, FrameBudget *pShare = nullptr)
        : m_pBudget(pBudget), m_pShare(pShare)
    {
    }
    FrameCharge(const FrameCharge &) = delete;
    FrameCharge &operator=(const FrameCharge &) = delete;
    ~FrameCharge() { Release(); }
    /** Charges cb bytes more (always granted without a budget); false (nothing taken) when the
     *  share or the budget cannot give them. */
    bool Add(size_t cb);
    /** Gives back cb bytes of what it took. */
    void Drop(size_t cb);
    /** Gives back all it took. */
    void Release() { Drop(m_cb); }
    size_t Size() const { return m_cb; }

private:
    FrameBudget *m_pBudget;
    FrameBudget *m_pShare;
    size_t m_cb = 0;
};

/**
 * Takes frames from a stream as their bytes come, without waiting: each Read takes what the
 * stream has now, one frame at a time. The length is only the peer's word: the payload takes
 * memory as its bytes come, each byte of it charged before it is made (and, while the payload
 * moves to more room, the copy that leaves for a moment), so bytes announced and never sent
 * take nothing.
 */
class FrameAssembler
{
public:
    enum class Step
    {
        kMore,      ///< nothing more there now
        kFrame,     ///< a whole frame: TakeFrame
        kRefused,   ///< a frame refused (Refuse) was read to its end into nothing: Header
        kNoRoom,    ///< the charge cannot take the bytes that came: Read again later, or Refuse
        kEnd,       ///< the end of the stream, a read error or a header that can never be right
    };
    Step Read(int fd, FrameCharge *pCharge);
    /** The frame coming is refused: its room goes and its bytes are read into nothing. */
    void Refuse();
    /** A frame has begun (a byte of its header came) and is not whole yet. */
    bool InFrame() const { return m_cbHeader > 0; }
    /** Every byte taken from the stream so far. */
    uint64_t BytesTaken() const { return m_cbTaken; }
    /** After kFrame: the frame (the next Read starts the next one). */
    Frame TakeFrame();
    /** After kRefused: the refused frame's header. */
    const FrameHeader &Header() const { return m_hdr; }

private:
    FrameHeader m_hdr{};
    size_t m_cbHeader = 0;
    Frame m_frame;
    size_t m_off = 0;
    bool m_fRefused = false;
    uint64_t m_cbTaken = 0;
};

/** Writes all the bytes (retrying short writes); false when the peer is gone. */
bool SendAll(int fd, const void *pv, size_t cb);
/** Gives a socket that carries the machine's frames room for a frame of a megabyte's buffer at
 *  once where the system allows that much (else what it allows): such a frame then goes in one
 *  write, not in pieces of the default's 200 KiB with a wake-up of both sides for each. */
void RoomForLargeFrames(int fd);
/** Sends a frame as BuildFrame makes it, its header and payload written together from where
 *  they are (no copy of the payload); false when the peer is gone. */
bool SendFrame(int fd, uint32_t uOp, uint32_t idRequest, const std::vector<uint8_t> &payload);
/** The same with a writer's payload and the buffers it took. */
bool SendFrame(int fd, uint32_t uOp, uint32_t idRequest, const Writer &w);
/** Reads one whole frame; false at the end of the stream, on a read error or a bad header. The
 *  payload grows with the bytes that arrive, never with the length the header announces. */
bool ReceiveFrame(int fd, Frame *pFrame);


} // namespace guestdev::machine
