// VirtualSystemDescription: what one virtual system of an appliance becomes, as an ordered list
// of typed entries that the interpretation or the export fills and the client reviews, disables
// or overrides before the import or the writer works from the final values.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <list>
#include <memory>

class Machine;

namespace settings {
class MachineConfigFile;
}
namespace xml {
class ElementNode;
}

/** One entry of a description. */
struct DescriptionEntry
{
    uint32_t index = 0;                 ///< its position: the entries before it
    VirtualSystemDescriptionType type = VirtualSystemDescriptionType_Ignore;
    com::Utf8Str reference;             ///< controller instance id, disk id ... or empty
    com::Utf8Str ovfValue;              ///< what the descriptor said
    com::Utf8Str suggestedValue;        ///< the proposal; never changed
    com::Utf8Str finalValue;            ///< what import and export use
    com::Utf8Str suggestedExtraConfig;
    com::Utf8Str finalExtraConfig;
    uint32_t sizeMB = 0;                ///< disk images: their size (an export's: its chain's), for the progress plans
};

class VirtualSystemDescription : public QuillstoneBase, public com::DispatchImpl<IVirtualSystemDescription>
{
public:
    QUIL_API_OBJECT(VirtualSystemDescription, IVirtualSystemDescription)

    using EntryList = std::list<DescriptionEntry *>;

    HRESULT init();
    void uninit() override;

    // Internal operations; they take no lock of the description (their callers decide).
    void addEntry(VirtualSystemDescriptionType aType, const com::Utf8Str &aReference, const com::Utf8Str &aOvfValue,
                  const com::Utf8Str &aValue, uint32_t aSizeMB = 0, const com::Utf8Str &aExtraConfig = com::Utf8Str());
    /** The entries of the type, in entry order. */
    EntryList findByType(VirtualSystemDescriptionType aType);
    /** The first controller entry (IDE, SATA, SCSI, SAS) whose reference is the id in decimal. */
    const DescriptionEntry *findControllerById(int32_t aId);
    /** Reads the product's machine element into a new machine config; the settings errors pass on. */
    void importMachineElement(const xml::ElementNode &aElement);

    /** The machine it was exported from, or null (set by the export). */
    ComObjPtr<Machine> &machine();
    /** The product's own machine settings of the descriptor, or null (read by the import). */
    settings::MachineConfigFile *machineConfig() const noexcept;

    // IVirtualSystemDescription
    HRESULT get_Count(ULONG *aCount) override;
    HRESULT GetDescription(SAFEARRAY **aATypes, SAFEARRAY **aARefs, SAFEARRAY **aAOvfValues,
                           SAFEARRAY **aAQuilValues, SAFEARRAY **aAExtraConfigValues) override;
    HRESULT GetDescriptionByType(VirtualSystemDescriptionType aAType, SAFEARRAY **aATypes, SAFEARRAY **aARefs,
                                 SAFEARRAY **aAOvfValues, SAFEARRAY **aAQuilValues,
                                 SAFEARRAY **aAExtraConfigValues) override;
    HRESULT GetValuesByType(VirtualSystemDescriptionType aAType, VirtualSystemDescriptionValueType aAWhich,
                            SAFEARRAY **aValues) override;
    HRESULT SetFinalValues(SAFEARRAY *aAEnabled, SAFEARRAY *aAQuilValues, SAFEARRAY *aAExtraConfigValues) override;
    HRESULT AddDescription(VirtualSystemDescriptionType aAType, BSTR aAQuilValue, BSTR aAExtraConfigValue) override;

protected:
    VirtualSystemDescription();
    ~VirtualSystemDescription() override;

private:
    struct Data;
    /** The five arrays of the entries that fnSelect picks, in entry order. */
    template <class Fn>
    HRESULT describe(Fn &&fnSelect, SAFEARRAY **aATypes, SAFEARRAY **aARefs, SAFEARRAY **aAOvfValues,
                     SAFEARRAY **aAQuilValues, SAFEARRAY **aAExtraConfigValues);

    std::unique_ptr<Data> m;
};
