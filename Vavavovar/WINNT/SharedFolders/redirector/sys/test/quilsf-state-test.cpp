// The redirector's start/stop state through start and stop requests and the library's start
// callback, the library stood in for by counters.
#include "SfRedirectorState.h"

#include <gtest/gtest.h>

namespace quilsf_state_test {

TEST(QuilSfState, StartAndStopMoveTheStateThroughTheLibrary)
{
    SfRedirectorState state{SF_STATE_STOPPED};
    int cStarts = 0, cStops = 0;
    auto fnStart = [&] {
        cStarts++;
        return SfStateStarted(state);   // the library calls the start callback
    };
    auto fnStop = [&] {
        cStops++;
        return STATUS_SUCCESS;
    };

    // The start callback outside a start request.
    EXPECT_EQ(SfStateStarted(state), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STOPPED));

    EXPECT_EQ(SfStartRequest(state, true, fnStart), STATUS_INVALID_DEVICE_REQUEST);   // on an open file
    EXPECT_EQ(cStarts, 0);
    EXPECT_EQ(SfStartRequest(state, false, fnStart), STATUS_SUCCESS);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STARTED));
    EXPECT_EQ(SfStartRequest(state, false, fnStart), STATUS_SUCCESS);   // the library is not asked again
    EXPECT_EQ(cStarts, 1);
    EXPECT_EQ(SfStateStarted(state), STATUS_REDIRECTOR_STARTED);

    EXPECT_EQ(SfStopRequest(state, false, true, fnStop), STATUS_REDIRECTOR_HAS_OPEN_HANDLES);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STARTED));
    EXPECT_EQ(SfStopRequest(state, true, false, fnStop), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(cStops, 0);
    EXPECT_EQ(SfStopRequest(state, false, false, fnStop), STATUS_SUCCESS);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STOPPED));
    EXPECT_EQ(cStops, 1);

    // A start the library leaves pending stays in starting and is asked again.
    EXPECT_EQ(SfStartRequest(state, false, [] { return STATUS_PENDING; }), STATUS_PENDING);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STARTING));
    EXPECT_EQ(SfStartRequest(state, true, fnStart), STATUS_SUCCESS);
    EXPECT_EQ(state.load(), uint32_t(SF_STATE_STARTED));

    state = 7;
    EXPECT_EQ(SfStartRequest(state, false, fnStart), STATUS_INVALID_PARAMETER);
}

} // namespace quilsf_state_test
