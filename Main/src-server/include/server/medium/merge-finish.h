// Finishing a merge that was cut short (its server or the VM process that ran it ended, or it
// failed half way), from its record: on the image files, and in the media registry of a settings
// file. A merge copies into its target only what the younger end of the merged run already
// reads, so running it again writes the same bytes: a merge that has begun is finished, never
// undone, and every image keeps what its readers see.
#pragma once

#include <glue/guid.h>
#include <glue/utf8str.h>
#include <settings/settings-records.h>

#include <functional>
#include <string>
#include <vector>

namespace mergefinish {

/** One image of a chain as its file knows it. */
struct Image
{
    com::Utf8Str strFormat;
    com::Utf8Str strLocation;
    com::Guid id;
};

/**
 * The record entry of one merge: the source (which goes), the target (which takes its data)
 * and, forward, the target's parent after the merge (backward, the target is an ancestor of
 * the source and takes its place).
 */
com::Utf8Str entry(const com::Guid &idSource, const com::Guid &idTarget, bool fForward, const com::Guid &idNewParent);

/**
 * Finishes on the files the merge of chain[iSource] into chain[iTarget]. The chain runs from its
 * base image up to the younger end of the merge; children are the images that stand on the
 * source of a backward merge. What the files show decides: a merge whose data is in place (an
 * image of the merged run gone, or the header the merge rewrites after its data naming the new
 * parent) only deletes what is left of the run and points the images at their new parent; any
 * other is run again. Every image written is opened for writing before the first change, so
 * that an image another process still writes (a VM process that has not ended) changes nothing:
 * VERR_SHARING_VIOLATION then. A runtime status.
 */
int onFiles(const std::vector<Image> &chain, size_t iSource, size_t iTarget, const std::vector<Image> &children);

/**
 * Finishes the merge an entry names in a media registry whose relative paths are relative to
 * strFolder: on the files first, where they do not show it done, then in the registry (the
 * target takes the source's place, forward, or its children, backward). fnMoved hears of the
 * medium that drives must name instead of the source. False when there was nothing to follow
 * (followed already, not in this registry) or the files could not be finished: the chain then
 * stays as the registry names it.
 */
bool inRegistry(settings::MediaList &llHardDisks, const com::Utf8Str &strFolder, const std::string &strEntry,
                const std::function<void(const com::Guid &idOld, const com::Guid &idNew)> &fnMoved);

} // namespace mergefinish
