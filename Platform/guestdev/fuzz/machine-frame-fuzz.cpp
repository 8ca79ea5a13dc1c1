// libFuzzer target of the guest machine's frame reader and the readers of its requests: any
// bytes are parsed as a stream of frames, and each frame's payload is read as a control
// request and as a device access-list request would be; nothing may be read past what arrived.
#include <guestdev/machine-protocol.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    namespace gm = guestdev::machine;
    size_t off = 0;
    gm::Frame frame;
    size_t cbUsed = 0;
    while (gm::ParseFrame(pb + off, cb - off, &frame, &cbUsed) == 1)
    {
        off += cbUsed;
        gm::SecurityRequest security;
        gm::UnpackSecurityRequest(frame.payload, &security);
        gm::Reader r(frame.payload.data(), frame.payload.size());
        uint64_t h = 0;
        uint32_t uCode = 0, cExtras = 0;
        std::vector<uint8_t> buf;
        if (r.U64(&h) && r.U32(&uCode) && r.Blob(&buf) && r.U32(&cExtras) && cExtras <= gm::kMaxExtras)
            for (uint32_t i = 0; i < cExtras; i++)
            {
                uint32_t iParm = 0;
                std::vector<uint8_t> data;
                if (!r.U32(&iParm) || !r.Blob(&data))
                    break;
            }
    }
    return 0;
}
