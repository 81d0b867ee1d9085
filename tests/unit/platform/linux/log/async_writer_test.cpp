#include "platform/linux/log/async_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::AsyncWriter;

class AsyncWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    void TearDown() override {
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Reads what arrives until `wanted` is in it or nothing more comes for a while.
    std::string readUntil(const std::string& wanted, std::chrono::milliseconds quiet = 2s) {
        for (;;) {
            if (read.find(wanted) != std::string::npos)
                return read;
            pollfd watched{fds[0], POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(quiet.count())) <= 0)
                return read;
            char buffer[65536];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                return read;
            read.append(buffer, static_cast<std::size_t>(got));
        }
    }

    int fds[2] = {-1, -1};
    std::string read;
};

TEST_F(AsyncWriterTest, LinesArriveInOrder) {
    AsyncWriter writer(fds[1]);
    for (int i = 0; i < 100; ++i)
        writer.write("line " + std::to_string(i) + "\n");
    const std::string out = readUntil("line 99\n");
    EXPECT_EQ(out.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST_F(AsyncWriterTest, APipeNobodyReadsNeverHoldsTheCallerAndDropsAreCounted) {
    const std::string text(100, 'x');
    {
        AsyncWriter writer(fds[1], 16 * 1024);
        // Far more than the pipe and the bound hold together; nobody reads yet.
        auto writing = std::async(std::launch::async, [&] {
            for (int i = 0; i < 100000; ++i)
                writer.write(text + "\n");
        });
        ASSERT_EQ(writing.wait_for(20s), std::future_status::ready) << "a write waited";
        EXPECT_GT(writer.dropped(), 90000u);
        writer.write("after the drops\n");

        // Once the pipe is read, the count is written after the lines that came before.
        const std::string out = readUntil("after the drops\n");
        const auto notice = out.find(" log lines dropped: the output was not keeping up\n");
        ASSERT_NE(notice, std::string::npos);
        EXPECT_LT(notice, out.find("after the drops\n"));
        EXPECT_EQ(out.find(text + "\n" + text + "\n"), 0u);
    }
}

TEST_F(AsyncWriterTest, GoingAwayGivesUpOnAPipeThatTakesNothing) {
    auto ending = std::async(std::launch::async, [&] {
        AsyncWriter writer(fds[1], 1 << 20);
        for (int i = 0; i < 10000; ++i)
            writer.write(std::string(200, 'y') + "\n");
    });
    EXPECT_EQ(ending.wait_for(20s), std::future_status::ready);
}

TEST_F(AsyncWriterTest, AClosedReaderCostsTheLinesNotTheProcess) {
    ::signal(SIGPIPE, SIG_IGN);
    ::close(fds[0]);
    fds[0] = -1;
    AsyncWriter writer(fds[1]);
    for (int i = 0; i < 100; ++i)
        writer.write("into nothing\n");
}

}  // namespace
