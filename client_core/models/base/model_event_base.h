#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

class Model;

// The base of every model event. An event is a heap object queued on one
// model (Model::queueEvent), popped once on the GUI thread and then deleted
// by whoever popped it. Type numbers are unique only within one event
// family: the consumer knows the family from the queue it popped.
class ModelEventBase {
public:
    explicit ModelEventBase(int32_t type) : type(type) {}
    virtual ~ModelEventBase() = default;
    ModelEventBase(const ModelEventBase &) = delete;
    ModelEventBase &operator=(const ModelEventBase &) = delete;

    const int32_t type;

protected:
    // Events that point at a model hold one counted reference on it, with
    // the event as holder: referenceModel in the constructor, releaseModel
    // in the destructor. A null model takes and drops nothing.
    void referenceModel(Model *model, const char *file, uint32_t line);
    void releaseModel(Model *model, const char *file, uint32_t line);
};

} // namespace Models
} // namespace ClientCore
