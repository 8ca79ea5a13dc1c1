// The record of a snapshot's deletion and how a start finishes one from it: the snapshot leaves
// the settings file, and each merge is finished from its "merge" entry (mergefinish::entry).
#pragma once

#include <server/root/operation-record.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

namespace settings {
class MachineConfigFile;
}

namespace snapshotdeletion {

/**
 * Finishes the deletion the record names in the machine's settings record (the machine's
 * folder resolves its images' paths): the snapshot leaves the tree, each merge is finished on
 * the files where they do not show it done and followed in the media registry and the drives,
 * and the images the record drops leave the registry once nothing attaches them. True when
 * the record changed.
 */
bool finishInSettings(settings::MachineConfigFile &rFile, const com::Utf8Str &strFolder,
                      const OperationRecord::Entries &rRecord);

/**
 * The same in another machine's registry that holds images of the machine (a linked clone's,
 * in the registry of the machine it came from; its folder resolves their paths): the merges
 * are finished in its chains, the machine's drives follow them, and the images dropped leave
 * it once neither machine attaches them. True when either record changed.
 */
bool finishInRegistry(settings::MachineConfigFile &rFile, settings::MachineConfigFile &rRegistry,
                      const com::Utf8Str &strRegistryFolder, const OperationRecord::Entries &rRecord);

} // namespace snapshotdeletion
