/*
 * Supplies headless wrappers for the core's models and the loop that services them. Each wrapper
 * class overrides the GUI hooks (eventsPending, referenced, released) with empty bodies, so a
 * model's events simply stay queued. PlainModelFactory::newModel turns a kind and its creation
 * record into one of these wrappers and remembers every pointer it makes in m_models under
 * m_mutex. collect then drains the events of every remembered model until a whole pass pops
 * nothing, and deletes those left with no usage and no pending events, under the root's lock. live
 * reports how many are still remembered, and rootEventName turns a root event type into its name.
 */
#include "tools/models_driver/plain_models.h"

#include <algorithm>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/user_models/user_models.h"
// The models the server lists make.
#include "client_core/models/activity/item.h"
#include "client_core/models/activity/list.h"
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/galloons/list.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "client_core/models/roomlet_participant/participant.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/scheduled_call/model.h"
#include "client_core/models/whiteboard/board.h"

using namespace ClientCore::Models;

namespace ModelsDriver {

namespace {

// A contact whose hooks do nothing: its events wait in its own queue until collect pops them and
// writes a line about each to sink.
class PlainContact : public Contact {
public:
    PlainContact(ContactRootInterface *root, const ContactCreation &creation) : Contact(root, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class PlainContactList : public ContactList {
public:
    PlainContactList(ContactRootInterface *root, const char *name) : ContactList(root, name) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Any other core model, headless: posts nothing, logs nothing.
template <typename Base> class Plain : public Base {
public:
    // Forwards every argument unchanged, so each case in newModel must pass exactly what the base
    // class's constructor takes.
    template <typename... Args> explicit Plain(Args &&...args) : Base(std::forward<Args>(args)...) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A local video source also tells its wrapper of a new title.
class PlainSource : public Plain<LocalVideoSource> {
public:
    using Plain<LocalVideoSource>::Plain;
    void titleChanged() override {}
};

// Pops every queued event of model; true when there was one. Each is told
// to events when set.
bool popAll(Model *model, const std::function<void(Model *, int32_t)> &events)
{
    bool popped = false;
    // A generic lambda, so one loop serves every model class below even though each popEvent
    // returns its own event type. Each event is reported before it is deleted, and popping
    // continues until the queue is empty.
    auto drain = [&popped, &events, model](auto *typed) {
        while (auto *event = typed->popEvent()) {
            if (events)
                events(model, event->type);
            delete event;
            popped = true;
        }
    };
    // The first matching cast wins, so a class that derives from more than one of these bases is
    // drained only through the earliest one listed. A model matching none of them is left alone
    // and counts as nothing popped.
    if (auto *call = dynamic_cast<ServerObject *>(model))
        drain(call);
    else if (auto *list = dynamic_cast<ServerObjectList *>(model))
        drain(list);
    else if (auto *participants = dynamic_cast<ParticipantList *>(model))
        drain(participants);
    else if (auto *participation = dynamic_cast<CallParticipation *>(model))
        drain(participation);
    else if (auto *board = dynamic_cast<MessageBoard *>(model))
        drain(board);
    else if (auto *roomlet = dynamic_cast<Roomlet *>(model))
        drain(roomlet);
    else if (auto *member = dynamic_cast<RoomletParticipant *>(model))
        drain(member);
    else if (auto *roomlets = dynamic_cast<RoomletList *>(model))
        drain(roomlets);
    else if (auto *stream = dynamic_cast<MediaStream *>(model))
        drain(stream);
    else if (auto *recent = dynamic_cast<RecentCall *>(model))
        drain(recent);
    else if (auto *activity = dynamic_cast<ActivityList *>(model))
        drain(activity);
    else if (auto *item = dynamic_cast<ActivityListItem *>(model))
        drain(item);
    else if (auto *galloon = dynamic_cast<Galloon *>(model))
        drain(galloon);
    else if (auto *galloons = dynamic_cast<GalloonList *>(model))
        drain(galloons);
    else if (auto *session = dynamic_cast<PairingSession *>(model))
        drain(session);
    else if (auto *sources = dynamic_cast<LocalVideoSourceList *>(model))
        drain(sources);
    else if (auto *source = dynamic_cast<LocalVideoSource *>(model))
        drain(source);
    else if (auto *scheduled = dynamic_cast<ScheduledCall *>(model))
        drain(scheduled);
    else if (auto *whiteboard = dynamic_cast<Whiteboard *>(model))
        drain(whiteboard);
    return popped;
}

} // namespace

// The name passed here is kept as a copy and is what getModelName returns.
PlainModel::PlainModel(UserModelsBase *root, const char *name) : Model(root, false), m_name(name) {}

// creation points to a different record type for each kind, and the static_cast below trusts kind
// to match it; the holder argument is not used. Every model made is recorded for collect before it
// is returned.
Model *PlainModelFactory::newModel(ModelKind kind, UserModelsBase *root, const ModelHolder &, const void *creation)
{
    Model *model = nullptr;
    switch (kind) {
    case MODEL_KIND_CONTACT: {
        auto *record = static_cast<const ContactCreationRecord *>(creation);
        model = new PlainContact(record->root, record->creation);
        break;
    }
    case MODEL_KIND_CONTACT_LIST: {
        auto *record = static_cast<const ContactListCreationRecord *>(creation);
        model = new PlainContactList(record->root, record->name);
        break;
    }
    case MODEL_KIND_CALL: {
        auto *record = static_cast<const CallCreationRecord *>(creation);
        model = new Plain<Call>(record->root, record->sources);
        break;
    }
    case MODEL_KIND_PARTICIPANT_LIST: {
        auto *record = static_cast<const ParticipantListCreationRecord *>(creation);
        model = new Plain<ParticipantList>(record->root, record->call);
        break;
    }
    case MODEL_KIND_CALL_PARTICIPATION: {
        auto *record = static_cast<const CallParticipationCreationRecord *>(creation);
        model = new Plain<CallParticipation>(record->root, record->call, record->list, record->contact,
                                             record->method, record->guid);
        break;
    }
    case MODEL_KIND_MESSAGE_BOARD: {
        auto *record = static_cast<const MessageBoardCreationRecord *>(creation);
        model = new Plain<MessageBoard>(record->root, record->creation);
        break;
    }
    case MODEL_KIND_ROOMLET: {
        auto *record = static_cast<const RoomletCreationRecord *>(creation);
        model = new Plain<Roomlet>(record->root, record->creation);
        break;
    }
    case MODEL_KIND_ROOMLET_MEMBER: {
        auto *record = static_cast<const RoomletMemberCreationRecord *>(creation);
        // Takes the root argument of newModel rather than a root from the record; the activity
        // item, local video source, galloon list and media stream cases below do the same.
        model = new Plain<RoomletParticipant>(root, record->roomlet, record->contact);
        break;
    }
    case MODEL_KIND_SIP_ENDPOINT: {
        auto *record = static_cast<const SipEndpointCreationRecord *>(creation);
        model = new Plain<SipEndpoint>(record->root, record->entry);
        break;
    }
    case MODEL_KIND_GENERIC_ENDPOINT: {
        auto *record = static_cast<const GenericEndpointCreationRecord *>(creation);
        model = new Plain<GenericEndpoint>(record->serverRoot, record->root, record->creation);
        break;
    }
    case MODEL_KIND_GALLOON: {
        auto *record = static_cast<const GalloonCreationRecord *>(creation);
        model = new Plain<Galloon>(record->root, record->creation);
        break;
    }
    case MODEL_KIND_PAIRING_SESSION: {
        auto *record = static_cast<const PairingSessionCreationRecord *>(creation);
        model = new Plain<PairingSession>(record->root, record->item);
        break;
    }
    case MODEL_KIND_RECENT_CALL: {
        auto *record = static_cast<const RecentCallCreationRecord *>(creation);
        model = new Plain<RecentCall>(record->root, record->itemId, *record->entry);
        break;
    }
    case MODEL_KIND_ACTIVITY_ITEM: {
        auto *record = static_cast<const ActivityItemCreationRecord *>(creation);
        model = new Plain<ActivityListItem>(root, record->list);
        break;
    }
    case MODEL_KIND_LOCAL_VIDEO_SOURCE:
        // For this kind, creation points straight at the source's creation data, not at a record
        // that wraps it.
        model = new PlainSource(root, *static_cast<const LocalVideoSourceCreation *>(creation));
        break;
    case MODEL_KIND_SCHEDULED_CALL: {
        auto *record = static_cast<const ScheduledCallCreationRecord *>(creation);
        model = new Plain<ScheduledCall>(record->root, *record->request);
        break;
    }
    case MODEL_KIND_WHITEBOARD: {
        auto *record = static_cast<const WhiteboardCreationRecord *>(creation);
        model = new Plain<Whiteboard>(record->root, record->creation);
        break;
    }
    case MODEL_KIND_GALLOON_LIST:
        // A galloon list is built from the root alone, so creation is not read.
        model = new Plain<GalloonList>(root);
        break;
    case MODEL_KIND_LOCAL_VIDEO_SOURCE_LIST: {
        auto *record = static_cast<const LocalVideoSourceListCreationRecord *>(creation);
        model = new Plain<LocalVideoSourceList>(record->root);
        break;
    }
    case MODEL_KIND_MEDIA_STREAM:
        model = new Plain<MediaStream>(root, *static_cast<const MediaStreamCreation *>(creation));
        break;
    case MODEL_KIND_CALL_LIST:
    case MODEL_KIND_SIP_ENDPOINT_LIST:
    case MODEL_KIND_ENDPOINT_LIST:
    case MODEL_KIND_ROOMLET_LIST:
    case MODEL_KIND_ACTIVITY_LIST: {
        // One record type serves all five list kinds. A non-null serverObjects pointer makes a
        // ServerObjectList, otherwise a non-null roomlets pointer makes a RoomletList, and with
        // neither set the list becomes a PlainModel named from the record.
        auto *record = static_cast<const RootListCreationRecord *>(creation);
        if (record->serverObjects != nullptr)
            model = new Plain<ServerObjectList>(record->serverObjects);
        else if (record->roomlets != nullptr)
            model = new Plain<RoomletList>(record->roomlets);
        // The activity list stays plain here: its items outlive a
        // sign-out, which would hold NoMoreModels back.
        else
            model = new PlainModel(root, record->name);
        break;
    }

    default:
        // Returns before the model list is touched, so m_models only ever holds models this
        // factory made.
        return nullptr; // the models of the other kinds come with their helpers
    }
    // The root can call newModel from any thread with its events mutex held, while collect copies
    // and erases this same vector.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_models.push_back(model);
    return model;
}

size_t PlainModelFactory::collect(UserModels *root)
{
    // collect works on a snapshot, so no pop runs with m_mutex held, and a model made during the
    // passes waits for the next collect.
    std::vector<Model *> models;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        models = m_models;
    }
    // Pop first (each pop takes the lock itself; a contact's pop may queue
    // on a list, so until a pass pops nothing), then delete under the lock.
    for (bool popped = true; popped;) {
        popped = false;
        for (Model *model : models) {
            if (auto *contact = dynamic_cast<Contact *>(model)) {
                while (ContactEvent *event = contact->popEvent()) {
                    if (sink)
                        sink("contact " + contact->getDisplayName() + " event " + std::to_string(event->getType()));
                    delete event;
                    popped = true;
                }
            } else if (auto *list = dynamic_cast<ContactList *>(model)) {
                while (ContactListEvent *event = list->popEvent()) {
                    delete event;
                    popped = true;
                }
            } else if (popAll(model, events)) {
                popped = true;
            }
        }
    }
    size_t deleted = 0;
    // The usage and pending checks, the clearing and the deletes all run with the root held
    // locked, and it is unlocked only after the last model is visited.
    root->lock();
    for (Model *model : models) {
        if (model->usageCount() != 0 || model->pendingEventCount() != 0)
            continue;
        if (auto *contact = dynamic_cast<Contact *>(model))
            contact->clearConversation();
        if (model->usageCount() != 0 || model->pendingEventCount() != 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The model came from the snapshot of m_models, and it is removed from the list before
            // it is deleted, so live stops counting it.
            m_models.erase(std::find(m_models.begin(), m_models.end(), model));
        }
        delete model;
        ++deleted;
    }
    root->unlock();
    // Models still in use or with queued events stay in m_models and are looked at again by the
    // next collect.
    return deleted;
}

size_t PlainModelFactory::live()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The number made by newModel minus the number deleted by collect.
    return m_models.size();
}

void CountingEventHandler::error(const char *file, uint32_t line, const char *text)
{
    // Example: ("a.cpp", 12, "bad") is recorded as "a.cpp:12: bad".
    errors.push_back(std::string(file) + ":" + std::to_string(line) + ": " + text);
}

const char *rootEventName(int32_t type)
{
    static const char *const names[] = {"",
                                        "ActiveEndpointChanged",
                                        "ActiveCallChanged",
                                        "ActivePairingSessionChanged",
                                        "LocalSourcePresented",
                                        "AudioMuteChanged",
                                        "AudioVolumeChanged",
                                        "AudioEchoStatusChanged",
                                        "VideoMuteChanged",
                                        "ConnectionCreated",
                                        "ConnectionDestroyed",
                                        "NoManagementServer",
                                        "PreHelloTimedOut",
                                        "ManagementServerDiscovered",
                                        "ControlServerDiscovered",
                                        "UserProfileReceived",
                                        "KeepaliveFailure",
                                        "ServerStatus",
                                        "NoMoreModels",
                                        "Destroyed",
                                        "RoomletServerChanged"};
    // Types 1 to 20 index the table directly, so 18 gives "NoMoreModels" and 19 gives "Destroyed".
    // Type 0, negative types and types above 20 all give "unknown", so the first slot is never
    // returned.
    return type >= 1 && type <= 20 ? names[type] : "unknown";
}

} // namespace ModelsDriver
