/*
 * Puts one-off questions to the daemon over a connection that lasts for a single call. AskPipeWire
 * runs a Session, whose registry listener passes node properties to the caller's function and
 * binds the "settings" metadata when it is announced. Those events arrive on the client's loop
 * thread and fill the session's fields while Run waits in Roundtrip. Values from the metadata need
 * a second roundtrip, since the binding is only requested during the first.
 */
#include "outputs/PipeWireProbe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include "outputs/PipeWireClient.h"

namespace platform {

namespace {

// One connection for the questions. The registry's and the settings'
// events run on the client's loop thread, with its lock held, while the
// caller waits in a roundtrip.
class Session {
public:
    explicit Session(const std::function<void(const spa_dict&)>& node) : fNode(node) {}
    ~Session()
    {
        // Null when Connect failed, in which case no proxy was made either.
        if (fClient == nullptr)
            return;
        // The proxies can be destroyed without the lock once the loop thread has stopped. They
        // must go before fClient, whose destructor disconnects the core they were made on.
        fClient->StopLoop();
        if (fSettings != nullptr) {
            spa_hook_remove(&fSettingsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(fSettings));
        }
        if (fRegistry != nullptr) {
            spa_hook_remove(&fRegistryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(fRegistry));
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ErrorOr<void> Run()
    {
        fClient = TRY(PipeWireClient::Connect("orvalin-probe", "client.conf"));
        // Released when Run returns, on errors too, and so before the destructor calls StopLoop,
        // which must not be called with it held.
        PipeWireClient::Lock lock(*fClient);
        // Read before the registry is asked for, so that the version and the default rate are
        // known even if a later step fails.
        if (const pw_core_info* info = fClient->Info()) {
            if (info->version != nullptr)
                fVersion = std::string("PipeWire ") + info->version;
            if (info->props != nullptr)
                fDefaultRate = RateIn(spa_dict_lookup(info->props, "default.clock.rate"));
        }
        static const pw_registry_events registryEvents = MakeRegistryEvents();
        fRegistry = pw_core_get_registry(fClient->Core(), PW_VERSION_REGISTRY, 0);
        if (fRegistry == nullptr)
            return Error{B_MEDIA_SYSTEM_FAILURE, std::strerror(errno)};
        pw_registry_add_listener(fRegistry, &fRegistryListener, &registryEvents, this);
        // The daemon answers a sync after everything it sent before it:
        // every object it knows.
        TRY(fClient->Roundtrip());
        // The settings bound on the way answer after a sync of their own.
        if (fSettings != nullptr)
            TRY(fClient->Roundtrip());
        return {};
    }

    const std::string& Version() const { return fVersion; }
    uint32_t GraphRate() const
    {
        // Zero means "not said" at each step. With a default of 48000 and a clock.rate of 44100, a
        // force-rate of 0 gives 44100 and one of 96000 gives 96000.
        if (fForcedRate != 0)
            return fForcedRate;
        return fSettingsRate != 0 ? fSettingsRate : fDefaultRate;
    }

private:
    static pw_registry_events MakeRegistryEvents()
    {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                           const spa_dict* props) {
            auto* self = static_cast<Session*>(data);
            if (props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
                self->fNode(*props);
            if (props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0)
                self->BindSettings(id, *props);
        };
        return events;
    }

    // The daemon's "settings" metadata, whose clock.rate follows what
    // `pw-metadata -n settings` sets.
    void BindSettings(uint32_t id, const spa_dict& props)
    {
        const char* name = spa_dict_lookup(&props, PW_KEY_METADATA_NAME);
        // The first match is kept: binding a second would overwrite the proxy that the destructor
        // has to destroy and add the same hook twice.
        if (fSettings != nullptr || name == nullptr || std::strcmp(name, "settings") != 0)
            return;
        fSettings = static_cast<pw_metadata*>(
            pw_registry_bind(fRegistry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        // Not an error: the settings' rates stay 0 and GraphRate falls back to the default rate.
        if (fSettings == nullptr)
            return;
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, uint32_t subject, const char* key, const char*,
                            const char* value) {
                auto* self = static_cast<Session*>(data);
                if (subject != PW_ID_CORE || key == nullptr)
                    return 0;
                // A property that is removed comes with a null value, which RateIn turns into 0,
                // so GraphRate moves on to its next source.
                if (std::strcmp(key, "clock.rate") == 0)
                    self->fSettingsRate = RateIn(value);
                else if (std::strcmp(key, "clock.force-rate") == 0)
                    self->fForcedRate = RateIn(value);
                return 0;
            };
            return e;
        }();
        pw_metadata_add_listener(fSettings, &fSettingsListener, &events, this);
    }

    // A rate in decimal, 0 for none or anything else.
    static uint32_t RateIn(const char* text)
    {
        if (text == nullptr)
            return 0;
        char* end = nullptr;
        unsigned long rate = std::strtoul(text, &end, 10);
        // The whole text must be digits that fit: "48000" gives 48000, while "48000 Hz" stops at
        // the space and gives 0, as does an empty text, where strtoul consumes nothing.
        return end != text && *end == '\0' && rate <= UINT32_MAX ? static_cast<uint32_t>(rate) : 0;
    }

    // A reference to the caller's function, which must outlive the session because the loop thread
    // calls it.
    const std::function<void(const spa_dict&)>& fNode;
    std::unique_ptr<PipeWireClient> fClient;
    pw_registry* fRegistry = nullptr;
    spa_hook fRegistryListener{};
    pw_metadata* fSettings = nullptr;
    spa_hook fSettingsListener{};
    uint32_t fDefaultRate = 0;  // frames per second, each; 0 when not said
    uint32_t fSettingsRate = 0;
    uint32_t fForcedRate = 0;
    std::string fVersion;
};

}  // namespace

ErrorOr<void> AskPipeWire(const std::function<void(const spa_dict& props)>& node,
                          std::string* version, uint32_t* graphRate)
{
    // Destroyed on return, which ends the loop thread, so `node` is not called after this function
    // has returned.
    Session session(node);
    ErrorOr<void> asked = session.Run();
    // Both results are filled in whether or not Run succeeded; after a failed connection they are
    // an empty string and 0.
    if (version != nullptr)
        *version = session.Version();
    if (graphRate != nullptr)
        *graphRate = session.GraphRate();
    return asked;
}

bool IsPipeWireDevice(const char* mediaClass)
{
    // A string_view must not be built from null, so a node without a media class is compared as
    // empty text and gives false. The match is exact: "Audio/Source" and "Stream/Output/Audio"
    // give false too.
    std::string_view c(mediaClass != nullptr ? mediaClass : "");
    return c == "Audio/Sink" || c == "Audio/Duplex";
}

}  // namespace platform
