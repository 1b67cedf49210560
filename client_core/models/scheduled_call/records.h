#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

class Roomlet;

constexpr uint32_t SCHEDULE_REQUEST_NAME_SIZE = 256;
constexpr uint32_t SCHEDULE_REQUEST_PASSCODE_SIZE = 16;

// A conference the user schedules from the conversation editor, as the
// user interface fills it in. The texts are zero-terminated (the name
// UTF-8, the passcode Latin-1); they go to the server in the schedule
// request only.
struct ScheduleRequest {
    uint64_t startTime; // seconds since 1970-01-01 UTC
    uint64_t endTime;
    char name[SCHEDULE_REQUEST_NAME_SIZE];
    char passcode[SCHEDULE_REQUEST_PASSCODE_SIZE];
    Roomlet *roomlet; // may be null: the conference belongs to no roomlet
};

} // namespace Models
} // namespace ClientCore
