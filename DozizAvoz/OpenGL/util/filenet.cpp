// The file transport: a connected ("file://name") connection records every message it sends as
// a length word and the message; an accepted one plays such a recording back as if a peer sent
// it. "swapfile" records and plays back in the opposite byte order.
//
// Linux notes:
// - The poller reads only connections opened for reading: reading one that records would end
//   the process ("Bad bad bad file error!") as soon as anything polls while recording.
// - A swapfile stream is reversed throughout: every length word written, and on playback the
//   length words and the two header words of each message.
// - Recordings are created with owner-only permissions (0600) and close-on-exec.
#include "cr_bufpool.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_string.h"
#include "net-internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#define CR_FILE_BUFFER_MAGIC 0x89134539u

namespace {

struct FileTransport
{
    int initialized;
    int num_conns;
    CRConnection **conns;       // in creation order, no holes
    CRBufferPool *bufpool;
    CRMutex mutex;              // guards bufpool
    CRNetReceiveFuncList *recv_list;
    CRNetCloseFuncList *close_list;
};
FileTransport cr_file;

void *fileAlloc(CRConnection *conn)
{
    crLockMutex(&cr_file.mutex);
    auto *buf = static_cast<CRNetBufferHeader *>(crBufferPoolPop(cr_file.bufpool, conn->buffer_size));
    crUnlockMutex(&cr_file.mutex);
    if (!buf)
    {
        crDebug("Buffer pool was empty, so I allocated %d bytes",
                static_cast<int>(conn->buffer_size + sizeof(CRNetBufferHeader)));
        buf = static_cast<CRNetBufferHeader *>(crAlloc(sizeof(CRNetBufferHeader) + conn->buffer_size));
        *buf = { CR_FILE_BUFFER_MAGIC, kNetBufferPooled, 0, conn->buffer_size, 0 };
    }
    return buf + 1;
}

void fileFree(CRConnection *conn, void *payload)
{
    CRNetBufferHeader *file_buffer = crNetBufferHeader(payload);
    CRASSERT(file_buffer->magic == CR_FILE_BUFFER_MAGIC);
    conn->recv_credits += static_cast<int32_t>(file_buffer->len);
    switch (file_buffer->kind)
    {
        case kNetBufferPooled:
            crLockMutex(&cr_file.mutex);
            crBufferPoolPush(cr_file.bufpool, file_buffer, conn->buffer_size);
            crUnlockMutex(&cr_file.mutex);
            break;
        case kNetBufferHeap:
            crFree(file_buffer);
            break;
        default:
            crError("Weird buffer kind trying to free in crFileFree: %d", file_buffer->kind);
    }
}

void fileHandleNewMessage(CRConnection *conn, CRMessage *msg, uint32_t len)
{
    // An assembled multi-part message lives in a block of its own size: released, not pooled.
    *crNetBufferHeader(msg) = { CR_FILE_BUFFER_MAGIC, kNetBufferHeap, len, 0, 0 };
    crNetDeliver(cr_file.recv_list, conn, msg, len);
}

/** One write of len bytes; a short write is fatal. */
void writeExact(CRConnection *conn, const void *data, uint32_t len)
{
    ssize_t const cb = write(conn->fd, data, len);
    if (cb != static_cast<ssize_t>(len))
        crError("crFileWriteExact: %s (tried to write %d bytes, actually wrote %d)", conn->filename,
                static_cast<int>(len), static_cast<int>(cb));
}

void fileWriteExact(CRConnection *conn, const void *data, uint32_t len)
{
    writeExact(conn, data, len);
}

void fileSend(CRConnection *conn, void **bufp, const void *start, uint32_t len)
{
    uint32_t const lenWord = conn->swap ? crNetSwap32(len) : len;
    if (!bufp)
    {
        writeExact(conn, &lenWord, sizeof(lenWord));
        writeExact(conn, start, len);
        return;
    }
    CRNetBufferHeader *file_buffer = crNetBufferHeader(*bufp);
    CRASSERT(file_buffer->magic == CR_FILE_BUFFER_MAGIC);
    auto *pbLen = static_cast<uint8_t *>(const_cast<void *>(start)) - sizeof(lenWord);
    memcpy(pbLen, &lenWord, sizeof(lenWord));
    writeExact(conn, pbLen, len + sizeof(lenWord));
    crLockMutex(&cr_file.mutex);
    crBufferPoolPush(cr_file.bufpool, file_buffer, conn->buffer_size);
    crUnlockMutex(&cr_file.mutex);
    *bufp = nullptr;
}

void fileReadExact(CRConnection *conn, void *buf, uint32_t len)
{
    auto *pb = static_cast<uint8_t *>(buf);
    while (len > 0)
    {
        ssize_t const cb = read(conn->fd, pb, len);
        if (cb < 0)
        {
            if (errno == EINTR)
                continue;
            crError("Bad bad bad file error!");
        }
        if (cb == 0)
            crError("END OF FILE!");
        pb += cb;
        len -= static_cast<uint32_t>(cb);
    }
}

void fileAccept(CRConnection *conn, const char *, unsigned short)
{
    conn->file_direction = 1;
    conn->fd = open(conn->filename, O_RDONLY | O_CLOEXEC);
    if (conn->fd < 0)
        crError("Couldn't open %s for reading!", conn->filename);
}

int fileDoConnect(CRConnection *conn)
{
    conn->file_direction = 0;
    conn->fd = open(conn->filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (conn->fd < 0)
    {
        crWarning("Couldn't open %s for writing!", conn->filename);
        return 0;
    }
    return 1;
}

void fileDoDisconnect(CRConnection *conn)
{
    // Once is enough: a second removal would take another connection off the list.
    if (conn->type == CR_NO_CONNECTION)
        return;
    if (conn->fd >= 0)
        close(conn->fd);
    conn->fd = -1;
    conn->type = CR_NO_CONNECTION;
    for (int i = conn->index + 1; i < cr_file.num_conns; i++)
    {
        cr_file.conns[i - 1] = cr_file.conns[i];
        cr_file.conns[i - 1]->index = i - 1;
    }
    cr_file.num_conns--;
}

/** Reads the next recorded message of conn and delivers it. */
void playBackOne(CRConnection *conn)
{
    uint32_t len;
    fileReadExact(conn, &len, sizeof(len));
    if (conn->swap)
        len = crNetSwap32(len);
    CRASSERT(len > 0);

    CRNetBufferHeader *file_buffer;
    if (len <= conn->buffer_size)
        file_buffer = crNetBufferHeader(fileAlloc(conn));
    else
    {
        file_buffer = static_cast<CRNetBufferHeader *>(crAlloc(sizeof(CRNetBufferHeader) + len));
        *file_buffer = { CR_FILE_BUFFER_MAGIC, kNetBufferHeap, 0, 0, 0 };
    }
    file_buffer->len = len;
    auto *msg = reinterpret_cast<CRMessage *>(file_buffer + 1);
    fileReadExact(conn, msg, len);
    if (conn->swap && len >= sizeof(CRMessageHeader))
    {
        msg->header.type = static_cast<CRMessageType>(crNetSwap32(msg->header.type));
        msg->header.conn_id = crNetSwap32(msg->header.conn_id);
    }
    conn->recv_credits -= static_cast<int32_t>(len);
    crNetDeliver(cr_file.recv_list, conn, msg, len);
}

} // namespace

void crFileInit(CRNetReceiveFuncList *rfl, CRNetCloseFuncList *cfl)
{
    cr_file.recv_list = rfl;
    cr_file.close_list = cfl;
    if (cr_file.initialized)
        return;
    cr_file.num_conns = 0;
    cr_file.conns = nullptr;
    crInitMutex(&cr_file.mutex);
    cr_file.bufpool = crBufferPoolInit(16);
    cr_file.initialized = 1;
}

void crFileConnection(CRConnection *conn)
{
    CRASSERT(cr_file.initialized);
    conn->type = CR_FILE;
    conn->Alloc = fileAlloc;
    conn->Free = fileFree;
    conn->Send = fileSend;
    conn->Barf = nullptr;
    conn->SendExact = fileWriteExact;
    conn->Recv = fileReadExact;
    conn->ReceiveMessage = nullptr;
    conn->ReclaimBuffer = [](CRConnection *c, CRMessage *msg) { fileFree(c, msg); };
    conn->HandleMessage = fileHandleNewMessage;
    conn->Accept = fileAccept;
    conn->Connect = fileDoConnect;
    conn->Disconnect = fileDoDisconnect;
    conn->index = cr_file.num_conns;
    conn->sizeof_buffer_header = sizeof(CRNetBufferHeader);
    conn->actual_network = 0;
    conn->fd = -1;
    crFree(conn->filename);
    conn->filename = crStrdup(conn->hostname);
    crRealloc(reinterpret_cast<void **>(&cr_file.conns),
              static_cast<unsigned int>(sizeof(CRConnection *)) * static_cast<unsigned int>(cr_file.num_conns + 1));
    cr_file.conns[cr_file.num_conns++] = conn;
}

int crFileRecv(void)
{
    if (!cr_file.num_conns)
        return 0;
    // A callback may disconnect connections: walk by position and re-check the count.
    for (int i = 0; i < cr_file.num_conns; i++)
    {
        CRConnection *conn = cr_file.conns[i];
        if (conn->file_direction == 1)
            playBackOne(conn);
    }
    return 1;
}

CRConnection **crFileDump(int *num)
{
    *num = cr_file.num_conns;
    return cr_file.conns;
}
