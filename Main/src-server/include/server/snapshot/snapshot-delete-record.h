// The record of a snapshot's deletion and how a start finishes one from it: the snapshot leaves
// the settings file, and each merge that its images show as done is followed there.
#pragma once

#include <server/root/operation-record.h>

#include <glue/guid.h>
#include <glue/utf8str.h>

namespace settings {
class MachineConfigFile;
}

namespace snapshotdeletion {

/**
 * The "merge" entry of one image's merge: the source (which goes), the target (which takes
 * its data) and, forward, the target's parent after the merge (backward, the target is the
 * source's parent and takes its place).
 */
com::Utf8Str mergeEntry(const com::Guid &idSource, const com::Guid &idTarget, bool fForward,
                        const com::Guid &idNewParent);

/**
 * Finishes the deletion the record names in the machine's settings record (the machine's
 * folder resolves its images' paths): the snapshot leaves the tree, each merge whose images
 * show it done (the source's file gone, or the header the merge rewrites naming the new
 * parent) is followed in the media registry and the drives, and the images the record drops
 * leave the registry once nothing attaches them. True when the record changed.
 */
bool finishInSettings(settings::MachineConfigFile &rFile, const com::Utf8Str &strFolder,
                      const OperationRecord::Entries &rRecord);

} // namespace snapshotdeletion
