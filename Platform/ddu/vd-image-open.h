// Opening and creating an image's storage the same way in every back end.
#pragma once

#include "vd-image.h"

/** Read-only and information-only opens take no lock; read-write ones an exclusive one unless shareable. */
int vdOpenImageStorage(const VDOpenParams &Params, std::unique_ptr<VDStorage> *ppStorage);
/** A new file (never an existing one), locked. */
int vdCreateImageStorage(const VDCreateParams &Params, std::unique_ptr<VDStorage> *ppStorage);
/** A create failed: close and remove what it made, so no partial image is left. */
void vdAbandonCreated(const VDCreateParams &Params, std::unique_ptr<VDStorage> &pStorage);
