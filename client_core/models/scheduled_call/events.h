#pragma once

#include <cstdint>

#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

// The events of a scheduled call: type 0 (the information changed) carries
// nothing; types 1 and 2 carry one value each. The shell's wrapper shows
// type 0 as its information-changed signal and frees every event.
class ScheduledCallEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_INFO_CHANGED = 0,
        EVENT_TYPE_VALUE_1 = 1,
        EVENT_TYPE_VALUE_2 = 2,
    };

    explicit ScheduledCallEvent(EVENT_TYPE type, uint32_t value = 0) : ModelEventBase(type), value(value) {}
    const uint32_t value;
};

} // namespace Models
} // namespace ClientCore
