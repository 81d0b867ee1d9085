/*
 * Finds DNS-SD services through Avahi and turns each announcement into a name, host, address and
 * port. open() must succeed before browse(), which hands Avahi one shared Callbacks object as
 * userdata. From then on the io_context drives the work: browser events start resolvers, resolver
 * events report services, and a count of running resolvers decides when the done handler may run.
 */
#include "service_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

namespace tablet {

// Avahi holds this object's address as userdata, so it must outlive the client's browsers and
// resolvers.
struct ServiceBrowser::Callbacks {
    AvahiClient* client = nullptr;
    FoundHandler found;
    DoneHandler done;
    ErrorHandler failed;
    int resolving = 0;
    bool allForNow = false;

    // Both conditions matter, because the daemon can say all-for-now while resolvers are still
    // running. With two of them left, the count goes 2, 1, 0 and the second answer runs `done`.
    // The handler is moved out first, so later announcements do not run it again.
    void finishIfDone() {
        if (allForNow && resolving == 0 && done) {
            auto handler = std::move(done);
            done = nullptr;
            handler();
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*,
                         const char* host, const AvahiAddress* address, std::uint16_t port,
                         AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto& self = *static_cast<Callbacks*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            if (self.found)
                self.found({name, host != nullptr ? host : "", text, port});
        }
        // Success, failure and timeout all count down here, so a service that cannot be resolved
        // does not hold up `done`.
        avahi_service_resolver_free(resolver);
        if (self.resolving > 0) {
            --self.resolving;
            self.finishIfDone();
        }
    }

    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                        const char* type, const char* domain, AvahiLookupResultFlags,
                        void* userdata) {
        auto& self = *static_cast<Callbacks*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW:
                // Avahi announces a service per interface and protocol, so one service can start
                // several resolvers and be reported more than once.
                if (avahi_service_resolver_new(self.client, interface, protocol, name, type, domain,
                                               AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &resolved,
                                               &self) != nullptr) {
                    ++self.resolving;
                }
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
                self.allForNow = true;
                self.finishIfDone();
                break;
            case AVAHI_BROWSER_FAILURE:
                if (self.failed)
                    self.failed(std::string("Avahi: ") +
                                avahi_strerror(
                                    avahi_client_errno(avahi_service_browser_get_client(browser))));
                break;
            default:
                break;
        }
    }
};

ServiceBrowser::ServiceBrowser(asio::io_context& context)
    : poll_(context), callbacks_(std::make_unique<Callbacks>()) {}

// Freeing the client also frees its browsers and resolvers. This must happen before the members
// are destroyed, since the client still uses poll_ and callbacks_.
ServiceBrowser::~ServiceBrowser() {
    if (client_ != nullptr)
        avahi_client_free(client_);
}

bool ServiceBrowser::open(std::string& error) {
    int code = AVAHI_OK;
    client_ = avahi_client_new(poll_.poll(), AvahiClientFlags(0), nullptr, nullptr, &code);
    if (client_ == nullptr) {
        error = std::string("Avahi: ") + avahi_strerror(code);
        return false;
    }
    callbacks_->client = client_;
    return true;
}

void ServiceBrowser::browse(const std::string& type, FoundHandler found, DoneHandler done,
                            ErrorHandler failed) {
    callbacks_->found = std::move(found);
    callbacks_->done = std::move(done);
    callbacks_->failed = std::move(failed);
    // The returned browser is not stored because the client owns it. A null domain selects the
    // default one.
    if (avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                  nullptr, AvahiLookupFlags(0), &Callbacks::browsed,
                                  callbacks_.get()) == nullptr) {
        callbacks_->failed(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client_)));
    }
}

}  // namespace tablet
