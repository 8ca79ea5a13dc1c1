// The accessibility check of 1,000 registered QDI media against the disk image library alone
// opening each image for the same answers (identity, flags, sizes): the check should take at
// most 1.5 times as long (scripts/bench; information only).
#include <server/medium/medium.h>
#include <server/root/quillstone.h>

#include <ddu/vd.h>
#include <glue/com-ptr.h>
#include <settings/main-config-file.h>

#include <rt/err.h>
#include <rt/uuid.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two benchmarks time the same questions over equal sets of images: one asks a running root
// object's media to refresh their state, the other opens every file directly with the disk image
// library. Each builds its own ImageHome, which creates the images and writes the settings file
// that registers them. Setup and removal lie outside the timed loops. Both report items per
// second, counted in media, so the two rates can be compared.
constexpr int g_cImages = 1000;

/** A home folder whose global file lists g_cImages real QDI images. */
struct ImageHome
{
    std::filesystem::path home;
    std::vector<std::string> files;
    std::vector<com::Guid> ids;

    ImageHome()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char szTemplate[] = "/tmp/quil-check-bench-XXXXXX";
        if (!mkdtemp(szTemplate))
            std::abort();
        home = std::filesystem::path(szTemplate) / "home";
        std::filesystem::create_directories(home / "disks");
        settings::MainConfigFile file(nullptr);
        PVDISK pDisk = nullptr;
        if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk)))
            std::abort();
        for (int i = 0; i < g_cImages; i++)
        {
            RTUUIDVALUE uuid;
            RTUuidCreate(&uuid);
            std::string const strFile = (home / ("disks/disk" + std::to_string(i) + ".qdi")).string();
            VDGEOMETRY geo{0, 0, 0};
            // The id is chosen here and given to the image, so that the file's header and the
            // registry entry below carry the same one. Each image is 64 << 20 bytes, or 64 MiB.
            // VDCloseAll empties the container, which lets the next image be created in it as a
            // base again.
            if (RT_FAILURE(VDCreateBase(pDisk, "QDI", strFile.c_str(), 64 << 20, 0, "", &geo, &geo, &uuid,
                                        VD_OPEN_FLAGS_NORMAL, nullptr, nullptr))
                || RT_FAILURE(VDCloseAll(pDisk)))
                std::abort();
            settings::Medium rec;
            rec.uuid = com::Guid(uuid);
            rec.location = strFile.c_str();
            rec.format = "QDI";
            file.mediaRegistry.hardDisks.push_back(rec);
            files.push_back(strFile);
            ids.push_back(com::Guid(uuid));
        }
        VDDestroy(pDisk);
        file.write(com::Utf8Str((home / "Quillstone.xml").c_str()));
    }
    // home is a subfolder of the temporary directory, so its parent is removed to take everything
    // away.
    ~ImageHome() { std::filesystem::remove_all(home.parent_path()); }
};

void BM_RefreshRegisteredMedia(benchmark::State &state)
{
    ImageHome images;
    // Must come before createObject, since the root object finds its settings file through this
    // variable.
    setenv("QUIL_USER_HOME", images.home.c_str(), 1);
    ComObjPtr<Quillstone> pRoot;
    if (FAILED(pRoot.createObject()))
        state.SkipWithError("the root object did not start");
    std::vector<ComObjPtr<Medium>> media;
    for (com::Guid const &id : images.ids)
    {
        ComObjPtr<Medium> p;
        if (pRoot && SUCCEEDED(pRoot->findHardDiskById(id, false, &p)))
            media.push_back(p);
    }
    for (auto _ : state)
        for (ComObjPtr<Medium> const &p : media)
        {
            MediumState enm;
            com::Bstr bstrId;
            LONG64 cbSize = 0, cbLogical = 0;
            ULONG fVariant = 0;
            if (FAILED(p->RefreshState(&enm)) || enm != MediumState_Created || FAILED(p->get_Id(bstrId.asOutParam()))
                || FAILED(p->get_Size(&cbSize)) || FAILED(p->get_LogicalSize(&cbLogical))
                || FAILED(p->get_Variant(&fVariant)))
                state.SkipWithError("a check failed");
            benchmark::DoNotOptimize(cbLogical);
        }
    // Counts the media that were found: 3 iterations over 1,000 media give 3,000 items.
    state.SetItemsProcessed(state.iterations() * int64_t(media.size()));
    // The references are dropped before the root object is shut down; the folder goes last, when
    // images is destroyed.
    media.clear();
    if (pRoot)
        pRoot->uninit();
    unsetenv("QUIL_USER_HOME");
}
BENCHMARK(BM_RefreshRegisteredMedia)->Unit(benchmark::kMillisecond);

void BM_LibraryOpensEachImage(benchmark::State &state)
{
    ImageHome images;
    for (auto _ : state)
        for (std::string const &strFile : images.files)
        {
            PVDISK pDisk = nullptr;
            RTUUIDVALUE uuid;
            unsigned fImage = 0;
            // A new container for each image, so image number 0 is always the one just opened.
            // Creating and destroying it is part of the measured time.
            if (RT_FAILURE(VDCreate(nullptr, VDTYPE_HDD, &pDisk))
                || RT_FAILURE(VDOpen(pDisk, "QDI", strFile.c_str(), VD_OPEN_FLAGS_INFO | VD_OPEN_FLAGS_READONLY,
                                     nullptr))
                || RT_FAILURE(VDGetUuid(pDisk, 0, &uuid)) || RT_FAILURE(VDGetImageFlags(pDisk, 0, &fImage)))
                state.SkipWithError("an open failed");
            benchmark::DoNotOptimize(VDGetFileSize(pDisk, 0) + VDGetSize(pDisk, 0));
            VDDestroy(pDisk);
        }
    state.SetItemsProcessed(state.iterations() * int64_t(images.files.size()));
}
BENCHMARK(BM_LibraryOpensEachImage)->Unit(benchmark::kMillisecond);

} // namespace
