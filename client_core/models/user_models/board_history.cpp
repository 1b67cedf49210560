// The user's last-read times of the message boards, shared between his
// clients as one history item of the own client state.

#include <utility>
#include <vector>

// After the control-protocol headers: it declares ClientCore::Xmpp.
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/call/call.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/model.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

namespace {

// The boards whose times the history holds: those of the calls outside a
// roomlet (under their instance GUID) and those of the roomlets.
template <typename Visit> void visitHistoryBoards(const std::set<Call *> &calls,
                                                   const std::map<WqGuid, Roomlet *, GuidStorageLess> &roomlets,
                                                   Visit visit)
{
    for (Call *call : calls) {
        if (wq_guid_null(&call->getInstanceGuid()) || !wq_guid_null(&call->getRoomletGuid()))
            continue;
        if (MessageBoard *board = call->getMessageBoard())
            visit(false, call->getInstanceGuid(), board);
    }
    for (const auto &entry : roomlets) {
        if (MessageBoard *board = entry.second->getMessageBoard())
            visit(true, entry.first, board);
    }
}

} // namespace

void UserModels::publishMessageBoardHistory()
{
    // The boards read by markBoardsRead are published once, at its end.
    if (m_clientState == nullptr || m_markingBoardsRead.load())
        return;
    lock();
    const bool ready = m_conferenceListReceived && m_roomletListReceived && !m_guest;
    unlock();
    if (!ready)
        return;
    // Before any history of the account has come, what this client
    // publishes starts the history: everything up to now counts as read.
    if (!m_clientState->isHistoryReceived())
        markBoardsRead();

    struct Time {
        bool roomlet;
        WqGuid guid;
        int64_t time;
    };
    std::vector<Time> times;
    lock();
    visitHistoryBoards(m_calls, m_roomlets, [&times](bool roomlet, const WqGuid &guid, MessageBoard *board) {
        if (board->getLastSeen() != 0)
            times.push_back({roomlet, guid, board->getLastSeen()});
    });
    unlock();
    // The client state's mutex comes before the events mutex.
    if (!m_clientState->beginMessageBoardHistory())
        return;
    for (const Time &time : times) {
        if (time.roomlet)
            m_clientState->addRoomletHistory(time.guid, static_cast<uint64_t>(time.time));
        else
            m_clientState->addConferenceHistory(time.guid, static_cast<uint64_t>(time.time));
    }
    m_clientState->endMessageBoardHistory();
}

void UserModels::markBoardsRead()
{
    wq_printf("Marking all message boards as read\n");
    std::vector<MessageBoard *> boards;
    lock();
    visitHistoryBoards(m_calls, m_roomlets, [this, &boards](bool, const WqGuid &, MessageBoard *board) {
        board->addRef(this, __FILE__, __LINE__);
        boards.push_back(board);
    });
    const int64_t now = currentTime();
    unlock();
    // Each board would publish the history again as its time changes.
    m_markingBoardsRead.store(true);
    for (MessageBoard *board : boards)
        board->setLastRead(now);
    m_markingBoardsRead.store(false);
    lock();
    for (MessageBoard *board : boards)
        board->release(this, __FILE__, __LINE__);
    unlock();
}

void UserModels::markAllMessageBoardsRead()
{
    markBoardsRead();
    publishMessageBoardHistory();
}

} // namespace Models
} // namespace ClientCore
