// AdditionsFacility: one component of the guest's integration software ("facility") as the
// guest last reported it: its type, status and when that status came. The guest object keeps
// one per type ever reported and updates it under its own write lock.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPINotImpl.h>

#include <cstdint>

class Guest;

class AdditionsFacility : public QuillstoneBase, public quilapifake::IAdditionsFacilityNotImpl
{
public:
    QUIL_API_OBJECT(AdditionsFacility, IAdditionsFacility)

    /** The guest is not kept: a facility outlives nothing it would need it for. */
    HRESULT init(Guest *aParent, AdditionsFacilityType enmType, AdditionsFacilityStatus enmStatus);
    void uninit() override;

    HRESULT get_ClassType(AdditionsFacilityClass *aClass) override;
    HRESULT get_LastUpdated(LONG64 *aTimestamp) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Status(AdditionsFacilityStatus *aStatus) override;
    HRESULT get_Type(AdditionsFacilityType *aType) override;

    /** Takes no lock: the caller holds the guest's write lock. */
    HRESULT setStatus(AdditionsFacilityStatus enmStatus, int64_t nsTimestamp);
    AdditionsFacilityStatus getStatus() const noexcept { return mStatus; }
    AdditionsFacilityType getType() const noexcept { return mType; }
    int64_t getLastUpdated() const noexcept { return mLastUpdatedNs / 1000000; }

protected:
    AdditionsFacility() = default;
    ~AdditionsFacility() override = default;

private:
    AdditionsFacilityType mType = AdditionsFacilityType_None;
    AdditionsFacilityStatus mStatus = AdditionsFacilityStatus_Inactive;
    int64_t mLastUpdatedNs = 0;         ///< nanoseconds since the Unix epoch
};
