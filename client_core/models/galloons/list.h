#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/galloons/events.h"

namespace ClientCore {
namespace Models {

class Galloon;

class GalloonListVisitor {
public:
    virtual ~GalloonListVisitor() = default;
    virtual void galloon(Galloon *galloon) = 0;
};

// The galloons of the user's galloon list. The list holds one reference on
// each member; members join and leave through queued events applied at the
// GUI thread's pop.
class GalloonList : public Model {
public:
    // The caller holds the events mutex.
    explicit GalloonList(UserModelsBase *user);
    // The caller holds the events mutex; releases every member.
    ~GalloonList() override;

    const std::string &getModelName() const override;
    // "  Num entries %u\n".
    void writeDebug(TextWriter &writer) override;

    // Events mutex. Queue the joining or leaving of galloon.
    void galloonAdded(Galloon *galloon);
    void galloonRemoved(Galloon *galloon);
    // GUI thread: applies and returns the next queued event (the caller
    // deletes it), or null. A galloon added twice is kept once, and one not
    // in the list is not removed.
    GalloonListEvent *popEvent();
    // Calls visitor (may be null) for each member; returns the count.
    uint32_t enumerate(GalloonListVisitor *visitor);

private:
    std::set<Galloon *> m_galloons;
};

} // namespace Models
} // namespace ClientCore
