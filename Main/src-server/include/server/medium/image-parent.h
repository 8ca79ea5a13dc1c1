// The parent an image's own header names: what a merge rewrites, read and written by the
// server where a merge that was cut short must be followed or undone.
#pragma once

#include <glue/guid.h>
#include <glue/utf8str.h>

/** The parent id in the image's header (empty for a base image); a runtime status. */
int readImageParentId(const com::Utf8Str &aFormat, const com::Utf8Str &aLocation, com::Guid &aParentId);
/** Writes the parent id into the image's header; a runtime status. */
int writeImageParentId(const com::Utf8Str &aFormat, const com::Utf8Str &aLocation, const com::Guid &aParentId);
