#include "platform/linux/jack/midi_cycle_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::linux_backend::MidiCycleBudget;

struct BudgetCase {
    const char* name;
    std::size_t capacity;
    std::vector<std::size_t> written;
    std::size_t largestNext;
};

class MidiCycleBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(MidiCycleBudgetTest, LeavesRoomForEachEventsHeaderAndPadding) {
    MidiCycleBudget budget(GetParam().capacity);
    for (const std::size_t size : GetParam().written)
        budget.spend(size);
    EXPECT_EQ(budget.largestNext(), GetParam().largestNext);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiCycleBudgetTest,
    testing::Values(
        // An empty JACK2 port buffer takes 32720 bytes; a 30000-byte SysEx fits whole.
        BudgetCase{"Empty", 32720, {}, 32696},
        BudgetCase{"AfterAThreeByteMessage", 32720, {3}, 32664},
        BudgetCase{"PaddedToEight", 32720, {9}, 32656},
        BudgetCase{"AfterALongSysEx", 32720, {30000}, 2672},
        // 1000 three-byte messages take 32000 bytes on PipeWire, not 16000 as on JACK2.
        BudgetCase{"AThousandSmallMessages", 32720, std::vector<std::size_t>(1000, 3), 696},
        BudgetCase{"Full", 32720, {32696}, 0}, BudgetCase{"NoRoomForAHeader", 20, {}, 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
