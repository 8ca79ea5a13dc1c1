// The manifest object behind RTMANIFEST, for the manifest sources.
#pragma once

#include <rt/manifest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>

namespace rt::manifest {

/** The attributes in the order of their bits, as the standard form names them. */
inline constexpr std::array<const char *, 5> g_apszAttrWords = {"SIZE", "MD5", "SHA1", "SHA256", "SHA512"};

struct Entry
{
    uint32_t fAttrs = 0;
    /** Per attribute bit: the size in decimal, digests in lower-case hexadecimal. */
    std::array<std::string, g_apszAttrWords.size()> astrValues;
};

/** Entries by name; std::string orders them by their bytes. */
using EntryMap = std::map<std::string, Entry>;

} // namespace rt::manifest

struct RTMANIFESTINT
{
    std::atomic<uint32_t> cRefs{1};
    rt::manifest::EntryMap Entries;
};
