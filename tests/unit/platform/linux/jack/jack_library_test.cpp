#include "platform/linux/jack/jack_library.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/temporary_folder.hpp"

namespace {

using platform::linux_backend::JackLibrary;
using platform::linux_backend::JackServerKind;
using platform::linux_backend::pipeWireAnswers;
using platform::linux_backend::pipeWireSocketPath;

TEST(JackLibrary, PipeWiresSocketIsFoundAsItsClientsFindIt) {
    struct Case {
        const char* remote;
        const char* runtimeDir;
        const char* xdgRuntimeDir;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/run/user/1000", "/run/user/1000/pipewire-0"},
        {"", "", "/run/user/1000", "/run/user/1000/pipewire-0"},
        {nullptr, "/tmp/pw", "/run/user/1000", "/tmp/pw/pipewire-0"},
        {"mine", nullptr, "/run/user/1000", "/run/user/1000/mine"},
        {"/srv/pw/socket", nullptr, nullptr, "/srv/pw/socket"},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"mine", nullptr, nullptr, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path.value_or("(none)"));
        EXPECT_EQ(pipeWireSocketPath(test.remote, test.runtimeDir, test.xdgRuntimeDir), test.path);
    }
}

TEST(JackLibrary, OnlyASocketSomeoneListensOnCountsAsPipeWire) {
    testing_support::TemporaryFolder folder;
    const std::string path = folder / "pipewire-0";
    EXPECT_FALSE(pipeWireAnswers(path)) << "no socket at all";

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(pipeWireAnswers(path)) << "bound but not listening";
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_TRUE(pipeWireAnswers(path));
    ::close(server);
    EXPECT_FALSE(pipeWireAnswers(path)) << "what a stopped server leaves behind";
}

TEST(JackLibrary, AMissingLibraryIsNothing) {
    EXPECT_EQ(JackLibrary::load("/nonexistent/libjack.so.0"), nullptr);
    EXPECT_EQ(JackLibrary::load("libc.so.6"), nullptr) << "a library without JACK's calls";
}

// The two libraries of a Debian system with jackd2 and pipewire-jack, each with every call.
TEST(JackLibrary, EachLibraryIsKnownByItsOwnVersion) {
    const auto jack = JackLibrary::load(platform::linux_backend::jackLibraryName);
    const auto pipeWire = JackLibrary::load(platform::linux_backend::pipeWireJackLibraryPath);
    if (!jack || !pipeWire)
        GTEST_SKIP() << "jackd2's or PipeWire's JACK library is not installed";
    EXPECT_EQ(pipeWire->kind, JackServerKind::pipeWire);
    // Unless the system's libjack is PipeWire's (pw-jack, or a distribution that replaces it).
    EXPECT_EQ(jack->kind, jack->clientOpen == pipeWire->clientOpen ? JackServerKind::pipeWire
                                                                   : JackServerKind::jack);
}

}  // namespace
