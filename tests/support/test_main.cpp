// The main of every test program. Tests share one process when a program
// runs whole or shuffled, so each one starts from the firmware's load-time
// state: the snapshot is taken before any test runs, and every test gets
// the firmware's globals back before its fixture is built (the fixture then
// attaches a fresh board). Nothing a test leaves in the firmware reaches
// the next one, in whatever order they run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware_state.h"

namespace {

class FreshFirmwareState : public ::testing::EmptyTestEventListener {
    // Runs before the test's fixture is constructed, so a fixture's own
    // set-up sees the load-time values too.
    void OnTestStart(const ::testing::TestInfo&) override { firmware_state_restore(); }
};

}  // namespace

int main(int argc, char** argv)
{
    firmware_state_snapshot();
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFirmwareState);
    return RUN_ALL_TESTS();
}
