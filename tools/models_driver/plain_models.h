#pragma once

// Headless wrappers for the models' root: a ModelWrapperFactory whose
// models post nothing and log nothing, and a collector that plays the
// shell's part of popping every model's events and deleting models whose
// last reference went, as the GUI thread would. Used by the root's tests
// and by the headless driver (root_driver.h).

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_handler.h"
#include "client_core/models/base/model_wrapper_factory.h"

namespace ClientCore {
namespace Models {
class UserModels;
}
} // namespace ClientCore

namespace ModelsDriver {

using ClientCore::Models::Model;
using ClientCore::Models::ModelHolder;
using ClientCore::Models::ModelKind;
using ClientCore::Models::UserModelsBase;

// A root list the headless shell has no model class for: a plain model.
class PlainModel : public Model {
public:
    PlainModel(UserModelsBase *root, const char *name);
    const std::string &getModelName() const override { return m_name; }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}

private:
    std::string m_name;
};

// Makes contacts, contact lists and plain root lists; counts what it made.
// Any thread (the root calls it with the events mutex held).
class PlainModelFactory : public ClientCore::Models::ModelWrapperFactory {
public:
    Model *newModel(ModelKind kind, UserModelsBase *root, const ModelHolder &holder, const void *creation) override;

    // GUI thread: pops every queued event of every model made here (text
    // lines of the contact events go to sink when set) and deletes the
    // models whose usage count is 0, under the root's lock. The number
    // deleted.
    size_t collect(ClientCore::Models::UserModels *root);
    // Models made and not yet deleted by collect.
    size_t live();
    std::function<void(const std::string &)> sink;
    // Every event popped from a model other than a contact or contact
    // list, with its model (the driver's thread).
    std::function<void(Model *, int32_t)> events;

private:
    std::mutex m_mutex;
    std::vector<Model *> m_models;
};

// The shell's handler: counts eventsPending calls and records errors.
class CountingEventHandler : public ClientCore::Models::ModelEventHandler {
public:
    void eventsPending() override { ++pending; }
    void error(const char *file, uint32_t line, const char *text) override;
    uint32_t pending = 0;
    std::vector<std::string> errors;
};

// The name of a root event type ("ManagementServerDiscovered", ...).
const char *rootEventName(int32_t type);

} // namespace ModelsDriver
