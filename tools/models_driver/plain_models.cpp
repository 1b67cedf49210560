#include "tools/models_driver/plain_models.h"

#include <algorithm>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/user_models/user_models.h"

using namespace ClientCore::Models;

namespace ModelsDriver {

namespace {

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

class PlainLocalVideoSourceList : public LocalVideoSourceList {
public:
    explicit PlainLocalVideoSourceList(LocalVideoRootInterface *root) : LocalVideoSourceList(root) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

class PlainLocalVideoSource : public LocalVideoSource {
public:
    PlainLocalVideoSource(UserModelsBase *root, const LocalVideoSourceCreation &creation)
        : LocalVideoSource(root, creation)
    {
    }
    void titleChanged() override {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

} // namespace

PlainModel::PlainModel(UserModelsBase *root, const char *name) : Model(root, false), m_name(name) {}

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
    case MODEL_KIND_LOCAL_VIDEO_SOURCE_LIST: {
        auto *record = static_cast<const LocalVideoSourceListCreationRecord *>(creation);
        model = new PlainLocalVideoSourceList(record->root);
        break;
    }
    case MODEL_KIND_LOCAL_VIDEO_SOURCE:
        model = new PlainLocalVideoSource(root, *static_cast<const LocalVideoSourceCreation *>(creation));
        break;
    case MODEL_KIND_CALL_LIST:
    case MODEL_KIND_SIP_ENDPOINT_LIST:
    case MODEL_KIND_ENDPOINT_LIST:
    case MODEL_KIND_ROOMLET_LIST:
    case MODEL_KIND_ACTIVITY_LIST:
    case MODEL_KIND_GALLOON_LIST: {
        auto *record = static_cast<const RootListCreationRecord *>(creation);
        model = new PlainModel(root, record->name);
        break;
    }
    default:
        return nullptr; // the models of the other kinds come with their helpers
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_models.push_back(model);
    return model;
}

size_t PlainModelFactory::collect(UserModels *root)
{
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
            } else if (auto *sources = dynamic_cast<LocalVideoSourceList *>(model)) {
                while (LocalVideoSourceListEvent *event = sources->popEvent()) {
                    delete event;
                    popped = true;
                }
            } else if (auto *source = dynamic_cast<LocalVideoSource *>(model)) {
                while (LocalVideoSourceEvent *event = source->popEvent()) {
                    delete event;
                    popped = true;
                }
            }
        }
    }
    size_t deleted = 0;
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
            m_models.erase(std::find(m_models.begin(), m_models.end(), model));
        }
        delete model;
        ++deleted;
    }
    root->unlock();
    return deleted;
}

size_t PlainModelFactory::live()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_models.size();
}

void CountingEventHandler::error(const char *file, uint32_t line, const char *text)
{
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
    return type >= 1 && type <= 20 ? names[type] : "unknown";
}

} // namespace ModelsDriver
