// The guest programs' display-engine calls on the machine's displays, and the host verbs that
// set them and read what was staged and applied. Its source stays out of the unity batch: the
// display engine's names and the simulated kernel's are the platform's both.
#pragma once

#include <guestdev/machine-protocol.h>

#include <cstdint>
#include <string>
#include <vector>

struct DisplayBackend;

namespace guestmachine {

/** One call: the reply's payload (result, record). */
std::vector<uint8_t> MachineDisplayCall(const guestdev::machine::DisplayRequest &req);
/** The verbs "displays", "display-list", "display-staged" and "display-applies"; empty text
 *  with *piExit 2 for another verb. */
std::string MachineDisplayVerb(const std::vector<std::string> &args, int *piExit);

/** The machine's video adapter behind its programs' display: a mode change (0 keeps a value
 *  as it is) that answers whether the drivers took it, the display driver's escape (0: no
 *  driver takes it), and the display-driver model's kernel thunks (null: the adapter is of the
 *  older model, and they answer "not supported"). */
struct MachineDisplayBinding
{
    bool (*pfnSetMode)(void *pvUser, uint32_t cx, uint32_t cy, uint32_t cBits);
    int (*pfnEscape)(void *pvUser, uint32_t uEscape, const void *pvInput, uint32_t cbInput);
    const DisplayBackend *pKernel = nullptr;
};
/** Binds the programs' display changes and escapes to the adapter (null: unbound). The
 *  binding and pvUser must outlive their use; unbinding waits for no call. */
void MachineDisplayBind(const MachineDisplayBinding *pBinding, void *pvUser = nullptr);
/** The adapter's display as the programs see it: the primary, attached, at the mode (0 x 0
 *  before the guest set one), named as its adapter's driver names it. */
void MachineDisplayPublish(uint32_t cx, uint32_t cy, uint32_t cBits, const char *pszAdapter);

} // namespace guestmachine
