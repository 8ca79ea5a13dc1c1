// The OVF descriptor reader over arbitrary input: it either throws one of the XML layer's
// errors or yields records that hold together (every virtual disk names a disk of the reader
// and a controller of its system).
#include <ovf/ovf-reader.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    try
    {
        ovf::EnvelopeReader Reader(pb, cb, RTCString("fuzz.ovf"));
        for (const ovf::VirtualSystemRecord &rSystem : Reader.virtualSystems)
            for (const auto &[strId, rDisk] : rSystem.virtualDisks)
                if (   !Reader.disks.count(strId) || strId != rDisk.diskId
                    || !rSystem.controllers.count(rDisk.controllerInstanceId))
                    abort();
        for (const auto &[strId, rDisk] : Reader.disks)
            if (strId != rDisk.diskId || !rDisk.suggestedSizeMB || rDisk.chunkSize != -1)
                abort();
    }
    catch (const RTCError &)
    {
        // Malformed XML (xml::XmlError) or a broken rule (ovf::OVFLogicError).
    }
    return 0;
}
