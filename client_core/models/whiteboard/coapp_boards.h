#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/whiteboard/coapp.h"
#include "client_core/models/whiteboard/events.h"
#include "client_core/models/whiteboard/root.h"

namespace ClientCore {
namespace Models {

class Whiteboard;

class WhiteboardEnumerator {
public:
    virtual ~WhiteboardEnumerator() = default;
    virtual void whiteboard(Whiteboard *whiteboard) = 0;
};

// The whiteboard co-application of a roomlet: the roomlet's set of shared
// whiteboards. Whiteboards join and leave the set through queued events
// applied at pop; the set holds one reference per member.
class WhiteboardCoApp : public CoApp {
public:
    // The caller holds the events mutex.
    WhiteboardCoApp(WhiteboardRootInterface *root, Roomlet *roomlet);
    // Events mutex held; drops the set's references.
    ~WhiteboardCoApp() override;

    const std::string &getModelName() const override;
    const std::string &getIconName() const override;
    int32_t getNumericQuery() const override { return 0; }
    // The translation of "lan_whiteboard_coapp_name".
    std::string getDisplayName() const override;
    int32_t getSecondNumericQuery() const override { return 0; }

    // A whiteboard of this co-application, not yet on the server, with one
    // reference for holder. Takes the events mutex.
    Whiteboard *newWhiteboard(const void *holder);
    // Sends the create request for whiteboard with the roomlet's GUID; the
    // answer gives it its GUID. False when not sent.
    bool createWhiteboard(Whiteboard *whiteboard);

    // Events mutex held: whiteboard joins or leaves the set at the next
    // pops.
    void queueWhiteboardAdded(Whiteboard *whiteboard);
    void queueWhiteboardRemoved(Whiteboard *whiteboard);

    // ---- GUI thread ----
    // The oldest event (the caller deletes it), null when none; applied to
    // the set first.
    WhiteboardCoAppEvent *popEvent();
    // Visits each whiteboard when an enumerator is given; the count.
    uint32_t enumerateWhiteboards(WhiteboardEnumerator *enumerator) const;

private:
    WhiteboardRootInterface *const m_root;
    std::set<Whiteboard *> m_whiteboards; // one reference each
};

} // namespace Models
} // namespace ClientCore
