#include "platform/linux/surface.hpp"

#include <gtest/gtest.h>

namespace {

using platform::linux_backend::chooseLogSink;
using platform::linux_backend::chooseSurface;
using platform::linux_backend::LogSink;
using platform::linux_backend::SessionFacts;
using platform::linux_backend::Surface;

struct SurfaceCase {
    const char* name;
    SessionFacts facts;
    Surface surface;
    LogSink sink;
};

class SurfaceChoiceTest : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceChoiceTest, FollowsTheEnvironment) {
    const auto& c = GetParam();
    EXPECT_EQ(chooseSurface(c.facts), c.surface);
    EXPECT_EQ(chooseLogSink(c.surface, c.facts), c.sink);
}

// Facts: display, session bus, terminal, standard error read, standard error a terminal.
INSTANTIATE_TEST_SUITE_P(
    Environments, SurfaceChoiceTest,
    testing::Values(
        // Login autostart: a desktop, no terminal, standard error in ~/.xsession-errors.
        SurfaceCase{
            "LoginOnADesktop", {true, true, false, true, false}, Surface::desktop, LogSink::system},
        // A terminal window on a desktop: the panel item, log lines on the terminal.
        SurfaceCase{"TerminalOnADesktop",
                    {true, true, true, true, true},
                    Surface::desktop,
                    LogSink::standardError},
        SurfaceCase{"DisplayWithoutSessionBus",
                    {true, false, true, true, true},
                    Surface::terminal,
                    LogSink::terminal},
        SurfaceCase{"SessionBusWithoutDisplay",
                    {false, true, true, true, true},
                    Surface::terminal,
                    LogSink::terminal},
        SurfaceCase{
            "SshTerminal", {false, false, true, true, true}, Surface::terminal, LogSink::terminal},
        // A service or a test capturing standard error keeps its lines.
        SurfaceCase{"CapturedOutput",
                    {false, false, false, true, false},
                    Surface::log,
                    LogSink::standardError},
        SurfaceCase{
            "NothingAtAll", {false, false, false, false, false}, Surface::log, LogSink::system}),
    [](const testing::TestParamInfo<SurfaceCase>& param) { return std::string(param.param.name); });

TEST(SurfaceChoiceTest, ADesktopThatCouldNotBeOpenedLogsLikeTheLogSurface) {
    // The desktop failed, so the surface used is the log: captured output keeps its lines.
    const SessionFacts facts{true, true, false, true, false};
    EXPECT_EQ(chooseLogSink(Surface::log, facts), LogSink::standardError);
}

}  // namespace
