#pragma once

// The publish-subscribe list pattern: the management component publishes
// a whole list (roomlets, conferences, SIP endpoints, ...) as the payload
// of one item; the client keeps a local copy and turns every publication
// into fine-grained events: server changed, entry added, modified (seen
// again) and removed (missing from the publication). One list of the
// family is WholeList<Traits> with a Traits class that names its node,
// elements, entry reader, admission, key, entry class, handler calls and
// debug lines:
//
//   struct Traits {
//       using Record, Reader, Entry, Handler;
//       static const char *node();            // path after the namespace base
//       static const char *listElement();     // e.g. "roomletList"
//       static const char *entryElement();    // e.g. "roomletListEntry"
//       static const char *kind();            // e.g. "roomlet list" (log lines)
//       static void clear(Record &record);    // the record's defaults
//       static bool read(const Reader &, Record *);
//       static bool admit(const Record &);
//       static WqGuid key(const Record &);
//       static Entry *create(const Record &); // the key taken from the record
//       static void update(Entry &, const Record &);
//       static void serverChanged(Handler *, const char *name);
//       static void added(Handler *, Entry *);
//       static void modified(Handler *, Entry *);
//       static void removed(Handler *, Entry *);
//       static void writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries);
//   };
//
// Entry classes have a public bool seen.
//
// Threads: items and connection changes arrive on the XMPP client's
// threads one call at a time; addFeatures reads only the suspended flag;
// suspend and destruction come from the owner. The handler serialises
// with its own lock; every handler call is made from within the parse.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// Most entries a list keeps: a publication that names more is read up to
// this many new entries; the rest are logged and dropped, so that a
// runaway publication cannot grow the client without bound.
constexpr uint32_t WHOLE_LIST_MAX_ENTRIES = 4096;
// Bytes of the list server name, terminator included.
constexpr uint32_t WHOLE_LIST_SERVER_NAME_SIZE = 256;

enum ReceiverState : uint32_t {
    RECEIVER_STATE_IDLE = 0,     // between items, or in an item that is not ours
    RECEIVER_STATE_IN_ITEM = 1,  // an item from the right publisher is being read
    RECEIVER_STATE_IN_LIST = 2,  // inside the list element
    RECEIVER_STATE_IN_ENTRY = 3, // inside one entry element
};

template <typename Traits> class WholeList {
public:
    using Entry = typename Traits::Entry;
    using Handler = typename Traits::Handler;
    using Entries = std::map<WqGuid, Entry *, GuidBytesLess>;

    // Subscribes to the node on the own account (no items are fetched: the
    // registration routes the node's notifications) and announces its
    // "+notify" feature. handler and xmpp are not owned and outlive the list.
    WholeList(Handler *handler, Xmpp::ClientInterface *xmpp)
        : m_xmpp(xmpp), m_handler(handler), m_receiver(this), m_registration(nullptr), m_feature(nullptr)
    {
        m_serverName[0] = 0;
        wq_node_name(m_node, sizeof(m_node), Traits::node());
        if (m_xmpp != nullptr) {
            m_registration = m_xmpp->createPubSubReceiverRegistration(&m_receiver, m_node, nullptr, 0, __FILE__,
                                                                      __LINE__);
            m_feature = m_xmpp->addFeatureProvider(&m_receiver, true);
        }
    }
    // Ends the routing (without an unsubscribe request), withdraws the
    // feature and frees the entries without announcing them.
    virtual ~WholeList()
    {
        if (m_xmpp != nullptr) {
            if (m_registration != nullptr)
                m_xmpp->releasePubSubReceiverRegistration(m_registration, false);
            if (m_feature != nullptr)
                m_xmpp->removeFeatureProvider(m_feature, true);
        }
        for (auto &entry : m_entries)
            delete entry.second;
    }
    WholeList(const WholeList &) = delete;
    WholeList &operator=(const WholeList &) = delete;

    // While suspended the "+notify" feature is not announced, so the server
    // stops pushing; the owner asks the XMPP client to re-announce.
    void setSuspended(bool suspended) { m_receiver.m_suspended.store(suspended); }

    // The receiver as the XMPP client sees it (tests feed items to it).
    Xmpp::PubSubReceiverHandler *receiver() { return &m_receiver; }
    Xmpp::ServiceDiscoveryFeatureProvider *featureProvider() { return &m_receiver; }
    const Entries &entries() const { return m_entries; }
    const char *serverName() const { return m_serverName; }
    const char *node() const { return m_node; }

private:
    class Receiver : public Xmpp::PubSubReceiverHandler, public Xmpp::ServiceDiscoveryFeatureProvider {
    public:
        explicit Receiver(WholeList *list) : m_list(list), m_state(RECEIVER_STATE_IDLE), m_depth(0) {}

        void itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher, uint32_t publisherLength,
                       const char *, uint32_t) override
        {
            char own[WHOLE_LIST_SERVER_NAME_SIZE];
            uint32_t ownLength = m_list->m_xmpp != nullptr ? m_list->m_xmpp->getJid(own, sizeof(own)) : 0;
            if (publisher != nullptr && ownLength != 0 && publisherLength == ownLength &&
                wq_string_compare_nocase_counted(publisher, publisherLength, own) == 0) {
                m_state = RECEIVER_STATE_IN_ITEM;
                m_newEntries = 0;
                return;
            }
            // The node lives on the own account: only the account itself
            // publishes it. Anything else is not read.
            wq_printf("Received %*.*s's %s; todo: make sure this doesn't happen\n", publisherLength,
                      publisherLength, publisher != nullptr ? publisher : "", Traits::kind());
            m_state = RECEIVER_STATE_IDLE;
        }

        void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                          const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
        {
            if (m_state == RECEIVER_STATE_IN_ITEM && is(name, nameLength, Traits::listElement())) {
                m_state = RECEIVER_STATE_IN_LIST;
                for (uint32_t i = 0; i < attributeCount; ++i)
                    if (is(attributes[i].name, attributes[i].nameLength, "serverName"))
                        m_list->setServerName(attributes[i].value, attributes[i].valueLength);
            } else if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, Traits::entryElement())) {
                m_state = RECEIVER_STATE_IN_ENTRY;
                m_depth = 0;
                // A fresh reader per entry: nothing of a broken entry carries over.
                m_reader.reset(new typename Traits::Reader());
            }
            if (m_state == RECEIVER_STATE_IN_ENTRY) {
                ++m_depth;
                m_reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
            }
        }

        void characters(const char *data, uint32_t length) override
        {
            if (m_state == RECEIVER_STATE_IN_ENTRY)
                m_reader->characters(data, length);
        }

        void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
        {
            if (m_state == RECEIVER_STATE_IN_ENTRY) {
                m_reader->elementEnd(uri, uriLength, name, nameLength);
                if (--m_depth == 0) {
                    m_reader->payloadComplete();
                    m_state = RECEIVER_STATE_IN_LIST;
                    entryComplete();
                }
            } else if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, Traits::listElement())) {
                m_state = RECEIVER_STATE_IN_ITEM;
            }
        }

        void payloadComplete() override
        {
            // Only a whole item from the right publisher prunes: it named
            // every entry the list still has.
            if (m_state != RECEIVER_STATE_IN_ITEM)
                return;
            m_list->pruneUnseen();
            Traits::writeDebug(m_list->m_entries);
            m_state = RECEIVER_STATE_IDLE;
        }

        void payloadAborted() override
        {
            if (m_state == RECEIVER_STATE_IN_ENTRY)
                m_reader->payloadAborted();
            m_state = RECEIVER_STATE_IDLE;
        }

        void xmppConnectionDown(uint32_t reason) override { m_list->connectionDown(reason); }

        void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
        {
            if (m_suspended.load())
                return;
            std::string feature = std::string(m_list->m_node) + wq_namespace_notify_suffix();
            discovery->addFeature(feature.c_str(), context);
        }

        std::atomic<bool> m_suspended{false};

    private:
        static bool is(const char *name, uint32_t length, const char *expected)
        {
            return name != nullptr && length == std::strlen(expected) && std::memcmp(name, expected, length) == 0;
        }
        static const char *wq_namespace_notify_suffix() { return WQ_NODE_NOTIFY_SUFFIX; }

        void entryComplete()
        {
            typename Traits::Record record;
            Traits::clear(record);
            if (!Traits::read(*m_reader, &record) || !Traits::admit(record))
                return;
            WqGuid key = Traits::key(record);
            auto known = m_list->m_entries.find(key);
            if (known != m_list->m_entries.end()) {
                known->second->seen = true;
                Traits::update(*known->second, record);
                Traits::modified(m_list->m_handler, known->second);
                return;
            }
            if (m_list->m_entries.size() >= WHOLE_LIST_MAX_ENTRIES) {
                if (m_newEntries++ == 0)
                    wq_printf("%s: more than %u entries, the rest dropped\n", Traits::kind(), WHOLE_LIST_MAX_ENTRIES);
                return;
            }
            Entry *entry = m_list->addEntry(key, record);
            entry->seen = true;
        }

        WholeList *const m_list;
        uint32_t m_state;
        uint32_t m_depth; // elements open inside the entry element, itself included
        uint32_t m_newEntries = 0;
        std::unique_ptr<typename Traits::Reader> m_reader;
    };

    Entry *addEntry(const WqGuid &key, const typename Traits::Record &record)
    {
        Entry *entry = Traits::create(record);
        m_entries[key] = entry;
        Traits::writeDebug(m_entries);
        Traits::added(m_handler, entry);
        return entry;
    }

    void setServerName(const char *name, uint32_t length)
    {
        uint32_t kept = length < WHOLE_LIST_SERVER_NAME_SIZE - 1 ? length : WHOLE_LIST_SERVER_NAME_SIZE - 1;
        if (std::strlen(m_serverName) == kept && std::memcmp(m_serverName, name, kept) == 0)
            return;
        std::memcpy(m_serverName, name, kept);
        m_serverName[kept] = 0;
        Traits::serverChanged(m_handler, m_serverName);
    }

    // Removes every entry not seen in the publication just read (in key
    // order) and clears the mark of the others.
    void pruneUnseen()
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            if (entry->second->seen) {
                entry->second->seen = false;
                ++entry;
                continue;
            }
            Entry *gone = entry->second;
            entry = m_entries.erase(entry);
            Traits::removed(m_handler, gone);
            delete gone;
        }
    }

    // The next publication announces the server again. Only an end the
    // client asked for (reason 0, signing out) empties the list; after a
    // drop the next full publication diffs against what is kept.
    void connectionDown(uint32_t reason)
    {
        m_serverName[0] = 0;
        if (reason != Xmpp::DISCONNECT_REASON_REQUESTED)
            return;
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            Entry *gone = entry->second;
            entry = m_entries.erase(entry);
            Traits::removed(m_handler, gone);
            delete gone;
        }
        Traits::writeDebug(m_entries);
    }

    Xmpp::ClientInterface *const m_xmpp;
    Handler *const m_handler;
    Entries m_entries;
    Receiver m_receiver;
    Xmpp::PubSubReceiverRegistration *m_registration;
    Xmpp::FeatureProviderRegistration *m_feature;
    char m_serverName[WHOLE_LIST_SERVER_NAME_SIZE];
    char m_node[WQ_NAMESPACE_BASE_MAX_BYTES + 64];
};

} // namespace WqControl
} // namespace ClientCore
