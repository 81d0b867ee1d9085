#include "platform/linux/desktop/desktop_notifications.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BodyMarkup, EscapesWhatAServerWouldReadAsMarkup) {
    using platform::linux_backend::bodyMarkup;
    EXPECT_EQ(bodyMarkup("Network: <b>A & B</b>"), "Network: &lt;b&gt;A &amp; B&lt;/b&gt;");
    EXPECT_EQ(bodyMarkup("Waiting for the iPad app…\nline"), "Waiting for the iPad app…\nline");
    EXPECT_EQ(bodyMarkup(""), "");
}

}  // namespace
