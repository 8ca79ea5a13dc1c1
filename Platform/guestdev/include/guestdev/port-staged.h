// The linear buffers of host-guest calls that the device port staged for the guest driver on
// the simulated kernel, as the integration device reaches them: the driver locks and passes a
// block of the simulated process's memory, and behind that block stands the program's own
// buffer. The device reads what goes to the host from the program's buffer and writes the
// host's answer into it, as a real device reaches the locked memory of a program, so that the
// bytes cross no staged copy and leave none in the guest's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace guestdev {

/** Which way a program's bytes matter to it, as its call told the port. */
enum class PortStagedWay
{
    Both,          ///< as the buffer's type says
    ToHostOnly,    ///< nothing the host writes is read back
    FromHostOnly   ///< nothing goes to the host: only what it writes matters
};

/** The program's buffer behind one staged linear buffer, for as long as its control runs. */
class PortStagedBuffer
{
public:
    virtual ~PortStagedBuffer() = default;
    virtual PortStagedWay Way() const = 0;
    /** Copies cb bytes at off of the program's buffer to pv; false once the control ended or
     *  when the range lies outside the buffer. */
    virtual bool Read(size_t off, void *pv, size_t cb) = 0;
    /** Copies cb bytes from pv to off of the program's buffer; false (nothing written) once the
     *  control ended or when the range lies outside the buffer. */
    virtual bool Write(size_t off, const void *pv, size_t cb) = 0;
};

/**
 * The program's buffer behind the staged block that holds all of [uLinear, uLinear + cb) while
 * its control runs, for the device's linear parameters; null when the port staged no such
 * block, or when the block's bytes were put into it already (PortStagedBuffersFill). A block is
 * taken once: it stands for one parameter.
 */
std::shared_ptr<PortStagedBuffer> PortStagedBufferTake(uint64_t uLinear, uint32_t cb);

/**
 * For a device about to reach guest memory by its physical pages: every staged block that no
 * linear parameter took gets the program's bytes now (zeros for a buffer that only comes from
 * the host), and its control copies the host's answer back from it, as for any guest memory.
 */
void PortStagedBuffersFill();

} // namespace guestdev
