#pragma once

#include <cstdint>

#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

class LocalVideoSource;

// Queued on a source: its title changed (the wrapper emits its signal).
class LocalVideoSourceEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_TITLE_CHANGED = 0,
    };
    explicit LocalVideoSourceEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

// Queued on the list: a source is to be added or removed. Holds one
// reference on the source for its life.
class LocalVideoSourceListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_SOURCE_ADDED = 0,
        EVENT_TYPE_SOURCE_REMOVED = 1,
    };
    LocalVideoSourceListEvent(EVENT_TYPE type, LocalVideoSource *source);
    ~LocalVideoSourceListEvent() override;
    LocalVideoSource *source() const { return m_source; }

private:
    LocalVideoSource *const m_source;
};

} // namespace Models
} // namespace ClientCore
