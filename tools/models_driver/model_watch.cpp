/*
 * Turns client-core models into short text lines that report what appeared, changed or went away
 * since the previous call. look maps each known model type to a Look of kind, id, name and state.
 * update walks the root's model list under its lock and compares each Look with the one m_seen
 * holds for the same model pointer. It emits + for a new model, ~ for a name or state change, and
 * - followed by + for a kind or id change. Models absent from the list are reported with - and
 * forgotten after the lock is released.
 */
#include "tools/models_driver/model_watch.h"

#include <set>

#include "client_core/models/call/call.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_method.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/user_models.h"
#include "common/wq_random/wq_guid.h"

using namespace ClientCore::Models;

namespace ModelsDriver {

namespace {

constexpr unsigned NAME_SIZE = 256;

std::string guidText(const WqGuid &guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    // Falls back to "?" when the GUID cannot be turned into text.
    return WQ_GUID_TO_STRING(text, &guid) ? std::string(text) : std::string("?");
}

std::string serverObjectName(ServerObject *object)
{
    // The buffer is zeroed so the name is empty rather than indeterminate if getDisplayName writes
    // nothing.
    char name[NAME_SIZE] = {};
    object->getDisplayName(name, sizeof name);
    return name;
}

// A server object's identity: its configured GUID, else its first active one.
std::string serverObjectId(ServerObject *object)
{
    WqGuid guid = object->getConfiguredGuid();
    if (wq_guid_null(&guid))
        object->findActiveGuid(&guid, false);
    return guidText(guid);
}

} // namespace

// Tries the model types in a fixed order and fills *out from the first match. An unknown type
// returns false and leaves *out untouched, so update ignores that model.
bool ModelWatch::look(Model *model, Look *out)
{
    if (auto *contact = dynamic_cast<Contact *>(model)) {
        // A contact's id is the URI of its XMPP method, else of its preferred method, else "-".
        ContactMethod *method = contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
        if (method == nullptr)
            method = contact->getPreferredMethod();
        *out = {"contact", method != nullptr ? method->getUri() : std::string("-"), contact->getDisplayName(),
                std::to_string(contact->getPresence())};
        return true;
    }
    if (auto *call = dynamic_cast<Call *>(model)) {
        // A call with a configured GUID is reported as a conference; one without is reported as a
        // call.
        const WqGuid &configured = call->getConfiguredGuid();
        *out = {wq_guid_null(&configured) ? "call" : "conference", serverObjectId(call), serverObjectName(call),
                std::to_string(call->getState())};
        return true;
    }
    if (auto *sip = dynamic_cast<SipEndpoint *>(model)) {
        *out = {"sip", serverObjectId(sip), serverObjectName(sip), std::to_string(sip->getState()) + " " + sip->getUri()};
        return true;
    }
    if (auto *endpoint = dynamic_cast<GenericEndpoint *>(model)) {
        *out = {"endpoint", serverObjectId(endpoint), serverObjectName(endpoint), ""};
        return true;
    }
    if (auto *roomlet = dynamic_cast<Roomlet *>(model)) {
        WqGuid guid{};
        roomlet->roomletGuid(&guid);
        *out = {"roomlet", guidText(guid), roomlet->getName(), std::to_string(roomlet->getState())};
        return true;
    }
    if (auto *recent = dynamic_cast<RecentCall *>(model)) {
        *out = {"recent", recent->getItemId(), recent->getDisplayName(),
                std::to_string(recent->participantCount()) + " " + std::to_string(recent->getEndTime())};
        return true;
    }
    if (auto *galloon = dynamic_cast<Galloon *>(model)) {
        *out = {"galloon", galloon->getJid(), galloon->getDisplayName(), std::to_string(galloon->getState())};
        return true;
    }
    if (auto *pairing = dynamic_cast<PairingSession *>(model)) {
        *out = {"pairing", guidText(pairing->getGuid()), "", std::to_string(pairing->getState())};
        return true;
    }
    return false;
}

std::vector<std::string> ModelWatch::update(UserModels *root)
{
    std::vector<std::string> lines;
    std::set<const Model *> live;
    root->lock();
    for (Model *model : root->m_models) {
        Look now;
        // A model with a usage count of zero counts as absent. If its count drops to zero, the
        // pass below reports it as gone.
        if (model->usageCount() == 0 || !look(model, &now))
            continue;
        live.insert(model);
        auto seen = m_seen.find(model);
        if (seen == m_seen.end()) {
            // Each line is the kind directly followed by the sign, as in "contact+ <id> <name>"
            // for a first sighting.
            lines.push_back(now.kind + "+ " + now.id + " " + now.name);
            m_seen.emplace(model, now);
        } else if (seen->second.kind != now.kind || seen->second.id != now.id) {
            // Another model at the address of one that went, or a model
            // that learned its identity (a roomlet's GUID): one goes, one comes.
            lines.push_back(seen->second.kind + "- " + seen->second.id);
            lines.push_back(now.kind + "+ " + now.id + " " + now.name);
            seen->second = now;
        } else if (seen->second.name != now.name || seen->second.state != now.state) {
            lines.push_back(now.kind + "~ " + now.id + " " + now.name);
            seen->second = now;
        }
    }
    root->unlock();
    // Runs after the unlock. The pointers of models not met in this pass, including any already
    // freed, are only compared, never followed, before being reported and erased.
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (live.count(it->first) == 0) {
            lines.push_back(it->second.kind + "- " + it->second.id);
            it = m_seen.erase(it);
        } else {
            ++it;
        }
    }
    return lines;
}

} // namespace ModelsDriver
