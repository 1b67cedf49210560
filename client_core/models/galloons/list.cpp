/*
 * Tracks the galloon list's members as a set of pointers, with one reference held on each. Callers
 * holding the events mutex queue added or removed events. popEvent takes that mutex, takes the
 * next event and applies it to the set, so the set changes only as events are consumed. enumerate
 * reads the set as it stands.
 */
#include "client_core/models/galloons/list.h"

#include "client_core/models/galloons/galloon.h"
#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace Models {

GalloonList::GalloonList(UserModelsBase *user) : Model(user, false) {}

GalloonList::~GalloonList()
{
    assertEventsLocked();
    // Drops the one reference the set holds on each member, then empties the set so that no
    // released pointer stays in it.
    for (Galloon *galloon : m_galloons)
        galloon->release(this, __FILE__, __LINE__);
    m_galloons.clear();
}

const std::string &GalloonList::getModelName() const
{
    static const std::string name = "GalloonList";
    return name;
}

void GalloonList::writeDebug(TextWriter &writer)
{
    writer.printf("  Num entries %u\n", static_cast<uint32_t>(m_galloons.size()));
}

void GalloonList::galloonAdded(Galloon *galloon)
{
    assertEventsLocked();
    queueEvent(new GalloonListEvent(GalloonListEvent::EVENT_TYPE_ADDED, galloon), __FILE__, __LINE__);
}

void GalloonList::galloonRemoved(Galloon *galloon)
{
    assertEventsLocked();
    queueEvent(new GalloonListEvent(GalloonListEvent::EVENT_TYPE_REMOVED, galloon), __FILE__, __LINE__);
}

GalloonListEvent *GalloonList::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    GalloonListEvent *event = Model::popEvent<GalloonListEvent>();
    if (event) {
        Galloon *galloon = event->galloon();
        // The reference is taken and dropped only with a real change, so a
        // list delivered again neither leaks nor over-releases.
        if (event->type == GalloonListEvent::EVENT_TYPE_ADDED) {
            if (m_galloons.insert(galloon).second)
                galloon->addRef(this, __FILE__, __LINE__);
        } else if (m_galloons.erase(galloon) > 0) {
            galloon->release(this, __FILE__, __LINE__);
        }
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

uint32_t GalloonList::enumerate(GalloonListVisitor *visitor)
{
    if (visitor) {
        for (Galloon *galloon : m_galloons)
            visitor->galloon(galloon);
    }
    // The count is returned whether or not a visitor was given, so enumerate(nullptr) works as a
    // size query.
    return static_cast<uint32_t>(m_galloons.size());
}

} // namespace Models
} // namespace ClientCore
