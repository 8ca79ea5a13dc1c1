// ExtPackFile: a pack file offered for installation. Opening it checks the whole file at once;
// a file that fails is still an object, unusable, that says why. Its descriptor and licences
// are read from the file, and Install hands it to the manager's install job, which runs the
// install helper program on a thread of its own.
//
// The server's manager opens pack files; the data does not change after the opening, so the
// getters take no lock. Reading a licence moves the open file and takes the write lock.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/utf8str.h>

#include <memory>

class ExtPackManager;
class ProgressRegistry;
struct ExtPackDesc;

class ExtPackFile : public QuillstoneBase, public com::DispatchImpl<IExtPackFile>
{
public:
    QUIL_COM_UNKNOWN;
    /** ISupportErrorInfo, IExtPackFile, IDispatch, IMarshal (the marshaler), IExtPackBase. */
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IExtPackFile>(); }
    const char *getComponentName() const override { return "ExtPackFile"; }

    /**
     * Opens the pack file at aPath and checks it: its name from the file's name, the file and
     * its members, and the descriptor's name against the file's. Succeeds usable or not.
     * aProgressRegistry (the manager's root object) registers the install's progress.
     */
    HRESULT initFromTarball(const com::Utf8Str &aPath, ExtPackManager *aManager, ProgressRegistry *aProgressRegistry);
    /** Closes the file and drops the manager. */
    void uninit() override;

    // For the install job: fixed from the opening on.

    /** Requires data: the descriptor's, or the name from the file's name when unusable. */
    const RTCString &name() const noexcept;
    const com::Utf8Str &tarballPath() const noexcept;

    // IExtPackBase
    HRESULT get_Name(BSTR *a_pbstrName) override;
    HRESULT get_Description(BSTR *a_pbstrDescription) override;
    HRESULT get_Version(BSTR *a_pbstrVersion) override;
    HRESULT get_Revision(ULONG *a_puRevision) override;
    HRESULT get_QRDEModule(BSTR *a_pbstrQrdeModule) override;
    HRESULT get_PlugIns(SAFEARRAY **a_ppPlugIns) override;
    HRESULT get_Usable(BOOL *a_pfUsable) override;
    HRESULT get_WhyUnusable(BSTR *a_pbstrWhy) override;
    HRESULT get_ShowLicense(BOOL *a_pfShowIt) override;
    HRESULT get_License(BSTR *a_pbstrHtmlLicense) override;
    HRESULT QueryLicense(BSTR a_bstrPreferredLocale, BSTR a_bstrPreferredLanguage, BSTR a_bstrFormat,
                         BSTR *a_pbstrLicense) override;
    // IExtPackFile
    HRESULT get_FilePath(BSTR *a_pbstrPath) override;
    HRESULT Install(BOOL a_fReplace, BSTR a_bstrDisplayInfo, IProgress **a_ppProgress) override;

    struct Data;

protected:
    ExtPackFile();
    ~ExtPackFile() override;

private:
    /** The checks of initFromTarball after the name; the verdict in m. */
    void checkTarball();
    /** A member's text read from the open file (write lock held): the licence query's steps. */
    HRESULT readLicenseMember(const com::Utf8Str &aFile, BSTR *a_pbstrLicense);

    std::unique_ptr<Data> m;
};
