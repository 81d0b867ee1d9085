#include "jack_peer.hpp"

#include <jack/metadata.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "platform/linux/jack/jack_buffer_sync.hpp"
#include "platform/linux/jack/midi_cycle_budget.hpp"

namespace jack_integration {

JackPeer::JackPeer() {
    listStorage_.reserve(1 << 20);
    listPackets_.reserve(1 << 16);
    jack_status_t status{};
    client_ = jack_client_open("velmora-test-daw", JackNoStartServer, &status);
    if (client_ == nullptr)
        return;
    output_ = jack_port_register(client_, "to agent", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    input_ = jack_port_register(client_, "from agent", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Metadata left by a server that died may sit on the uuids these ports got.
    jack_remove_properties(client_, jack_port_uuid(output_));
    jack_remove_properties(client_, jack_port_uuid(input_));
    jack_set_process_callback(client_, &JackPeer::process, this);
    jack_set_xrun_callback(client_, &JackPeer::xrun, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackPeer::~JackPeer() {
    if (client_ != nullptr)
        jack_client_close(client_);
}

platform::Result<void> JackPeer::connectTo(const std::string& agent) {
    if (!ok())
        return platform::Fail{"no peer client"};
    const std::string ours = jack_get_client_name(client_);
    // The agent makes its ports on a thread of its own: wait until both are there.
    const auto appear = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jack_port_by_name(client_, (agent + ":QX Velmora in").c_str()) == nullptr ||
           jack_port_by_name(client_, (agent + ":QX Velmora out").c_str()) == nullptr) {
        if (std::chrono::steady_clock::now() > appear)
            return platform::Fail{"the ports of " + agent + " never appeared"};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // And their unique IDs are set, which follows at once, where the server keeps metadata.
    for (const char* port : {":QX Velmora in", ":QX Velmora out"}) {
        while (!property(agent + port, "urn:brisvane:velmora:unique-id") &&
               std::chrono::steady_clock::now() < appear)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Its client may not be active yet: connections are refused until it is.
    const auto tryConnect = [&](const std::string& from, const std::string& to) {
        for (;;) {
            const int result = jack_connect(client_, from.c_str(), to.c_str());
            if (result == 0 || result == EEXIST)
                return true;
            if (std::chrono::steady_clock::now() > appear)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (!tryConnect(ours + ":to agent", agent + ":QX Velmora in"))
        return platform::Fail{"cannot connect to " + agent + ":QX Velmora in"};
    if (!tryConnect(agent + ":QX Velmora out", ours + ":from agent"))
        return platform::Fail{"cannot connect from " + agent + ":QX Velmora out"};
    // PipeWire makes its links after jack_connect() has returned; what is sent before they are
    // up is lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto linked = [&](const std::string& port) {
        jack_port_t* found = jack_port_by_name(client_, port.c_str());
        return found != nullptr && jack_port_connected(found) > 0;
    };
    while (!(linked(ours + ":to agent") && linked(ours + ":from agent") &&
             linked(agent + ":QX Velmora in") && linked(agent + ":QX Velmora out"))) {
        if (std::chrono::steady_clock::now() > deadline)
            return platform::Fail{"the connections to " + agent + " never came up"};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // And PipeWire makes a new link carry data only some cycles after it shows.
    const auto cycle = cycles_.load();
    while (cycles_.load() < cycle + 50) {
        if (std::chrono::steady_clock::now() > deadline)
            return platform::Fail{"no cycles ran after connecting to " + agent};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

int JackPeer::process(jack_nframes_t frames, void* arg) {
    auto& peer = *static_cast<JackPeer*>(arg);
    const std::uint64_t cycle = peer.cycles_.fetch_add(1, std::memory_order_relaxed);

    using platform::linux_backend::donePortBuffer;
    using platform::linux_backend::takeUpPortBuffer;
    void* out = jack_port_get_buffer(peer.output_, frames);
    takeUpPortBuffer(out);
    jack_midi_clear_buffer(out);
    // As much as both servers carry in one cycle, as the agent does.
    platform::linux_backend::MidiCycleBudget budget(jack_midi_max_event_size(out));
    if (platform::linux_backend::popPacketList(peer.lists_, peer.listStorage_, peer.listPackets_)) {
        for (const auto& packet : peer.listPackets_)
            jack_midi_event_write(out, 0, packet.data.data(), packet.data.size());
    } else {
        for (std::size_t left = 0; (left = peer.runReader_.pending(peer.runs_)) > 0;) {
            const std::size_t size =
                std::min({left, jack_midi_max_event_size(out), budget.largestNext()});
            jack_midi_data_t* bytes = size > 0 ? jack_midi_event_reserve(out, 0, size) : nullptr;
            if (bytes == nullptr)
                break;
            peer.runReader_.take(peer.runs_, {bytes, size});
            budget.spend(size);
        }
    }

    donePortBuffer(out);

    void* in = jack_port_get_buffer(peer.input_, frames);
    takeUpPortBuffer(in);
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t index = 0; index < count; ++index) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, in, index) != 0)
            continue;
        // One run of the cycle, the frame offset and then the bytes, written straight into the
        // ring: a slow callback makes an asynchronous server drop what the next cycle brings.
        const std::uint32_t recordSize = 12 + static_cast<std::uint32_t>(event.size);
        auto& ring = peer.received_;
        if (platform::linux_backend::runHeaderSize + recordSize > ring.writable())
            continue;
        std::array<std::uint8_t, 4> size{};
        std::array<std::uint8_t, 8> cycleBytes{};
        std::array<std::uint8_t, 4> frame{};
        std::memcpy(size.data(), &recordSize, size.size());
        std::memcpy(cycleBytes.data(), &cycle, cycleBytes.size());
        std::memcpy(frame.data(), &event.time, frame.size());
        ring.put(0, size);
        ring.put(4, cycleBytes);
        ring.put(12, frame);
        ring.put(16, {event.buffer, event.size});
        ring.commit(platform::linux_backend::runHeaderSize + recordSize);
    }
    donePortBuffer(in);
    return 0;
}

int JackPeer::xrun(void* arg) {
    static_cast<JackPeer*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

std::string JackPeer::xrunNote() const {
    return "(the test client saw " + std::to_string(xruns()) + " xruns)";
}

bool JackPeer::allSent(std::uint64_t cycles) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runs_.readable() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto after = cycles_.load();
    while (cycles_.load() < after + cycles) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void JackPeer::sendList(const std::vector<Bytes>& events) {
    platform::linux_backend::PacketListWriter list(lists_, 0);
    for (const auto& event : events)
        list.add(0, event);
    list.commit();
}

void JackPeer::sendRun(const Bytes& bytes) {
    while (!platform::linux_backend::pushRun(runs_, bytes))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<ReceivedEvent> JackPeer::takeReceived(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::linux_backend::RunReader reader;
    for (;;) {
        std::size_t size = 0;
        while ((size = reader.pending(received_)) > 0) {
            Bytes record(size);
            reader.take(received_, record);
            ReceivedEvent event;
            std::memcpy(&event.cycle, record.data(), 8);
            std::memcpy(&event.frame, record.data() + 8, 4);
            event.bytes.assign(record.begin() + 12, record.end());
            pending_.push_back(std::move(event));
        }
        if (joined(pending_).size() >= count || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::exchange(pending_, {});
}

std::vector<std::string> JackPeer::midiPortsOf(const std::string& clientName) const {
    std::vector<std::string> names;
    if (const char** ports =
            jack_get_ports(client_, ("^" + clientName + ":").c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** port = ports; *port != nullptr; ++port)
            names.emplace_back(*port);
        jack_free(static_cast<void*>(ports));
    }
    return names;
}

std::optional<std::string> JackPeer::property(const std::string& port, const char* key) const {
    jack_port_t* found = jack_port_by_name(client_, port.c_str());
    if (found == nullptr)
        return std::nullopt;
    char* value = nullptr;
    char* type = nullptr;
    if (jack_get_property(jack_port_uuid(found), key, &value, &type) != 0)
        return std::nullopt;
    std::string text = value != nullptr ? value : "";
    jack_free(value);
    jack_free(type);
    return text;
}

Bytes joined(const std::vector<ReceivedEvent>& events) {
    Bytes all;
    for (const auto& event : events)
        all.insert(all.end(), event.bytes.begin(), event.bytes.end());
    return all;
}

}  // namespace jack_integration
