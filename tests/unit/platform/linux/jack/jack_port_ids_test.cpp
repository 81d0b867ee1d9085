#include "platform/linux/jack/jack_port_ids.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::linux_backend::JackLibrary;
using platform::linux_backend::JackServerKind;
using platform::linux_backend::parsePortId;
using platform::linux_backend::pipeWireStoreHolds;
using platform::linux_backend::setPortProperty;

// A JACK library as PipeWire's behaves: jack_set_property fails while no store is reachable,
// else writes the value into a cache of the process and sends it only when the cache changed;
// jack_get_property answers from the cache. As jackd2's, every set is sent.
struct StandInLibrary {
    using Value = std::pair<std::string, std::string>;  // value, type
    static inline bool storeReachable = true;
    static inline bool sendsOnlyChanges = true;
    static inline std::map<std::string, Value> cache;
    static inline std::vector<Value> sent;  // what reached the store, in order
    static inline std::map<std::string, Value> store;

    static int set(jack_client_t*, jack_uuid_t subject, const char* key, const char* value,
                   const char* type) {
        if (!storeReachable)
            return -1;
        const std::string entry = std::to_string(subject) + "@" + key;
        const Value now{value, type != nullptr ? type : ""};
        const bool changed = cache[entry] != now;
        cache[entry] = now;
        if (changed || !sendsOnlyChanges) {
            sent.push_back(now);
            store[entry] = now;
        }
        return 0;
    }
    static int get(jack_uuid_t subject, const char* key, char** value, char** type) {
        const auto found = cache.find(std::to_string(subject) + "@" + key);
        if (found == cache.end())
            return -1;
        *value = ::strdup(found->second.first.c_str());
        *type = ::strdup(found->second.second.c_str());
        return 0;
    }
    static void release(void* memory) { std::free(memory); }

    explicit StandInLibrary(JackServerKind kind) {
        storeReachable = true;
        sendsOnlyChanges = kind == JackServerKind::pipeWire;
        cache.clear();
        sent.clear();
        store.clear();
        library.kind = kind;
        library.setProperty = &set;
        library.getProperty = &get;
        library.free = &release;
    }
    JackLibrary library;
};

constexpr jack_uuid_t port = 42;
constexpr const char* key = "urn:brisvane:velmora:unique-id";
constexpr const char* intType = "http://www.w3.org/2001/XMLSchema#int";

// The store came back empty (WirePlumber restarted, or a restarted server gave the port an old
// uuid) while the library's cache still holds the value: it reaches the new store all the same.
TEST(JackPortProperty, AValueTheCacheHoldsStillReachesAStoreThatLacksIt) {
    struct Case {
        const char* name;
        JackServerKind kind;
        std::optional<StandInLibrary::Value> cachedBefore;
        std::size_t sends;
    };
    const Case cases[] = {
        {"PipeWire, cache holds it", JackServerKind::pipeWire, StandInLibrary::Value{"7", intType},
         2},
        {"PipeWire, cache holds another value", JackServerKind::pipeWire,
         StandInLibrary::Value{"8", intType}, 1},
        {"PipeWire, cache holds another type", JackServerKind::pipeWire,
         StandInLibrary::Value{"7", ""}, 1},
        {"PipeWire, nothing cached", JackServerKind::pipeWire, std::nullopt, 1},
        {"jackd2", JackServerKind::jack, StandInLibrary::Value{"7", intType}, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StandInLibrary stand(test.kind);
        if (test.cachedBefore)
            StandInLibrary::cache[std::to_string(port) + "@" + key] = *test.cachedBefore;
        EXPECT_TRUE(setPortProperty(stand.library, nullptr, port, key, "7", intType));
        EXPECT_EQ(StandInLibrary::sent.size(), test.sends);
        ASSERT_FALSE(StandInLibrary::sent.empty());
        EXPECT_EQ(StandInLibrary::sent.back(), (StandInLibrary::Value{"7", intType}))
            << "the last value the store gets is the real one";
        EXPECT_EQ((StandInLibrary::store[std::to_string(port) + "@" + key]),
                  (StandInLibrary::Value{"7", intType}));
    }
}

TEST(JackPortProperty, AMissingTypeIsSentAsGivenAfterAnotherOne) {
    StandInLibrary stand(JackServerKind::pipeWire);
    StandInLibrary::cache[std::to_string(port) + "@pretty"] = {"QX Velmora", ""};
    EXPECT_TRUE(setPortProperty(stand.library, nullptr, port, "pretty", "QX Velmora", nullptr));
    ASSERT_EQ(StandInLibrary::sent.size(), 2u);
    EXPECT_NE(StandInLibrary::sent[0].second, "");
    EXPECT_EQ(StandInLibrary::sent[1], (StandInLibrary::Value{"QX Velmora", ""}));
}

TEST(JackPortProperty, WithoutAStoreItFailsAndSendsNothing) {
    StandInLibrary stand(JackServerKind::pipeWire);
    StandInLibrary::cache[std::to_string(port) + "@" + key] = {"7", intType};
    StandInLibrary::storeReachable = false;
    EXPECT_FALSE(setPortProperty(stand.library, nullptr, port, key, "7", intType));
    EXPECT_TRUE(StandInLibrary::sent.empty());
}

// The once-a-second check on PipeWire sends nothing while all is well, and tells when the store
// is gone or the cache lost the value.
TEST(JackPortProperty, TheStoreCheckSendsNothingAndTellsAStoreThatIsGone) {
    struct Case {
        const char* name;
        bool reachable;
        std::optional<StandInLibrary::Value> cachedBefore;
        bool holds;
    };
    const Case cases[] = {
        {"store there, value cached", true, StandInLibrary::Value{"7", intType}, true},
        {"store gone", false, StandInLibrary::Value{"7", intType}, false},
        {"another value cached", true, StandInLibrary::Value{"9", intType}, false},
        {"nothing cached", true, std::nullopt, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StandInLibrary stand(JackServerKind::pipeWire);
        if (test.cachedBefore)
            StandInLibrary::cache[std::to_string(port) + "@" + key] = *test.cachedBefore;
        StandInLibrary::storeReachable = test.reachable;
        EXPECT_EQ(pipeWireStoreHolds(stand.library, nullptr, port, key, "7", intType), test.holds);
        EXPECT_TRUE(StandInLibrary::sent.empty());
    }
}

TEST(JackPortIds, OnlyAWhole32BitDecimalNumberIsAnId) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> id;
    };
    const Case cases[] = {
        {"123", 123},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"+1", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text != nullptr ? test.text : "(null)");
        EXPECT_EQ(parsePortId(test.text), test.id);
    }
}

}  // namespace
