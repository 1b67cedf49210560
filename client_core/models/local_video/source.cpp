/*
 * Implements one presentable source. The constructor keeps only the fields that match the kind:
 * window id and title for a window, monitor id and edges for a monitor, with zeros for the rest.
 * Titles are bounded copies into a fixed buffer. Queued title events are popped under the events
 * mutex.
 */
#include "client_core/models/local_video/source.h"

#include "client_core/models/local_video/events.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

LocalVideoSource::LocalVideoSource(UserModelsBase *user, const LocalVideoSourceCreation &creation)
    // Sources may be made while the models are being torn down (a refresh
    // from a menu that is still open).
    : Model(user, true),
      m_window(creation.kind == LOCAL_VIDEO_SOURCE_WINDOW ? creation.window : 0),
      m_monitor(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.monitor : 0),
      m_xFrom(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.xFrom : 0),
      m_xTo(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.xTo : 0),
      m_yFrom(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.yFrom : 0),
      m_yTo(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.yTo : 0), m_monitorPosition(0), m_seen(false)
{
    // The title stays empty unless a window comes with one. Monitor titles arrive later through
    // assignTitle.
    m_title[0] = '\0';
    if (creation.kind == LOCAL_VIDEO_SOURCE_WINDOW && creation.title)
        wq_string_copy(m_title, sizeof m_title, creation.title);
}

LocalVideoSource::~LocalVideoSource() = default;

const std::string &LocalVideoSource::getModelName() const
{
    static const std::string name = "LocalVideoSource";
    return name;
}

void LocalVideoSource::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  %s\n", m_title);
    // The kind comes from isWindow. Example: a monitor creation with monitor id 0 keeps both ids
    // at 0, so it is reported and listed as a window.
    if (isMonitor())
        writer.printf("  monitor position x:%d-%d y:%d-%d\n", m_xFrom, m_xTo, m_yFrom, m_yTo);
    else
        writer.printf("  window id: %L64u\n", m_window);
}

uint32_t LocalVideoSource::getTitle(char *buffer, uint32_t size) const
{
    if (!buffer || size == 0)
        return 0;
    return wq_string_copy(buffer, size, m_title);
}

void LocalVideoSource::setTitle(const char *text)
{
    wq_string_copy(m_title, sizeof m_title, text ? text : "");
    // The wrapper is told after every store, even when the text is unchanged.
    titleChanged();
}

void LocalVideoSource::assignTitle(const char *text, int32_t position)
{
    assertEventsLocked();
    // No event is queued here. The list queues the title event itself unless it is naming quietly.
    wq_string_copy(m_title, sizeof m_title, text);
    m_monitorPosition = position;
}

LocalVideoSourceEvent *LocalVideoSource::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    LocalVideoSourceEvent *event = Model::popEvent<LocalVideoSourceEvent>();
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

} // namespace Models
} // namespace ClientCore
