#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <system_error>

namespace platform::linux_backend {

// How soon a tablet that vanished without a word (off the Wi-Fi, out of battery) is noticed.
// A quiet connection is probed after `idle`, then every `interval`; after `probes` unanswered
// probes it fails. Data that stays unacknowledged for `unacknowledged` fails it too, which also
// covers a tablet that vanished while we were sending. Both end at about 12 s, against the
// kernel's own 2 hours (quiet) and 15 minutes (sending).
struct LivenessTimers {
    std::chrono::seconds idle{4};
    std::chrono::seconds interval{2};
    int probes = 4;
    std::chrono::milliseconds unacknowledged{12000};
};

// Turns on TCP keepalive with these timers and sets TCP_USER_TIMEOUT on an accepted socket.
std::error_code watchPeerLiveness(asio::ip::tcp::socket& socket, const LivenessTimers& timers = {});

}  // namespace platform::linux_backend
