#pragma once

// Core models for tests, with the hooks the shell's wrappers would
// implement counted and recorded, and a wrapper factory that makes them.
// Header only; include it by path.

#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_wrapper_factory.h"
#include "client_core/models/base/user_models_base.h"

namespace ModelsFake {

class CountingModel : public ClientCore::Models::Model {
public:
    CountingModel(ClientCore::Models::UserModelsBase *user, bool allowedToBeCreatedWhenever = false,
                  ClientCore::Models::ModelKind kind = ClientCore::Models::MODEL_KIND_CONTACT)
        : Model(user, allowedToBeCreatedWhenever), kind(kind)
    {
    }

    const std::string &getModelName() const override
    {
        static const std::string name = "CountingModel";
        return name;
    }
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ClientCore::Models::ModelHolder &holder) override { references.push_back(holder); }
    void released(const ClientCore::Models::ModelHolder &holder) override { releases.push_back(holder); }

    // What the shell's wrapper does per notification: one pop.
    ClientCore::Models::ModelEventBase *popEvent() { return Model::popEvent(); }

    const ClientCore::Models::ModelKind kind;
    ClientCore::Models::ModelHolder creator{};
    int pendingCalls = 0;
    std::vector<ClientCore::Models::ModelHolder> references;
    std::vector<ClientCore::Models::ModelHolder> releases;
};

// The shell's factories: every kind but the generic endpoint gives a
// CountingModel; every model made is remembered (the test deletes them).
class FakeWrapperFactory : public ClientCore::Models::ModelWrapperFactory {
public:
    ClientCore::Models::Model *newModel(ClientCore::Models::ModelKind kind, ClientCore::Models::UserModelsBase *root,
                                        const ClientCore::Models::ModelHolder &holder, const void *) override
    {
        if (kind == ClientCore::Models::MODEL_KIND_GENERIC_ENDPOINT || kind >= ClientCore::Models::MODEL_KIND_COUNT)
            return nullptr;
        auto *model = new CountingModel(root, false, kind);
        model->creator = holder;
        made.push_back(model);
        return model;
    }
    std::vector<CountingModel *> made;
};

} // namespace ModelsFake
