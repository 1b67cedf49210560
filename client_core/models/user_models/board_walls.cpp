// The walls the message boards follow: a roomlet's board node or a
// conference's, subscribed, switched, suspended and closed for the boards'
// owners, with what the walls deliver handed to the boards.
//
// The owners name the wall with or without the events mutex held, so the
// root only records it there and queues one BoardWallsChangedEvent; its
// pop makes the protocol calls. A wall reports on the XMPP receive thread
// with the client's pubsub lock held and then takes the events mutex, so
// no subscribe or unsubscribe may wait for the pubsub lock with the events
// mutex held.

#include <cstring>
#include <utility>
#include <vector>

#include "client_core/wq_control/walls/conference_wall.h"
#include "client_core/wq_control/walls/roomlet_wall.h"
// After the control-protocol headers: it declares ClientCore::Xmpp.
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/message_board/board.h"
#include "common/text_utils/wq_string_utils.h"
#include "platform/threads/platform_thread.h"

namespace ClientCore {
namespace Models {

// The handler of one wall object: what the wall delivers goes to the board
// while the link is attached. m_board changes only with the events mutex
// held, and the deliveries read it under the same lock, so a board that
// is destroyed or follows another wall gets nothing more from this one.
// The wall pointers are used only with m_boardWallOpsMutex held.
class UserModels::BoardWallLink : public WqControl::RoomletWallEventHandler,
                                  public WqControl::ConferenceWallEventHandler {
public:
    BoardWallLink(UserModels *root, MessageBoard *board) : m_root(root), m_board(board) {}

    void messageReceived(const WqRoomletMessages::RoomletMessage &message, const std::string &text) override
    {
        RoomletWallMessage wall;
        wall.guid = message.guid;
        wall.type = message.type;
        wall.from = message.from;
        wall.displayName = message.displayName;
        wall.timestamp = message.timestamp;
        wall.index = message.index;
        wall.senderType = message.senderType;
        wall.rangeStart = message.rangeStart;
        wall.rangeEnd = message.rangeEnd;
        m_root->lock();
        if (m_board != nullptr)
            m_board->roomletWallMessage(wall, text.c_str());
        m_root->unlock();
    }
    void oldMessageRequestComplete() override
    {
        m_root->lock();
        if (m_board != nullptr)
            m_board->oldMessageRequestComplete();
        m_root->unlock();
    }
    void wallFreed() override
    {
        // The closed roomlet wall let go of its handler (maybe on the XMPP
        // thread, after a request ended); the root's teardown waits for it.
        std::atomic<uint32_t> &freeing = m_root->m_wallsFreeing;
        delete this;
        freeing.fetch_sub(1);
    }
    void messageReceived(const WqGuid &sender, const std::string &itemId, int64_t timestamp,
                         const std::string &text) override
    {
        m_root->lock();
        if (m_board != nullptr)
            m_board->conferenceWallMessage(sender, itemId.c_str(), timestamp, text.c_str());
        m_root->unlock();
    }

    UserModels *const m_root;
    MessageBoard *m_board; // events mutex
    WqControl::RoomletWallInterface *m_roomletWall = nullptr;
    WqControl::ConferenceWallInterface *m_conferenceWall = nullptr;
};

namespace {

bool sameWall(const UserModels::BoardWall &a, const UserModels::BoardWall &b)
{
    if (a.wall != b.wall)
        return false;
    return a.wall == CALL_WALL_NONE ||
           (std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.server == b.server);
}

} // namespace

// ---- The owners' entries (any lock state) ----

UserModels::BoardWallState &UserModels::boardWallState(MessageBoard *board)
{
    auto found = m_boardWalls.find(board);
    if (found != m_boardWalls.end())
        return found->second;
    BoardWallState &state = m_boardWalls[board];
    state.wanted.suspended = m_suspended;
    state.current.suspended = m_suspended;
    return state;
}

void UserModels::boardWallChanged(BoardWallState &state)
{
    state.dirty = true;
    if (m_boardWallsQueued)
        return;
    m_boardWallsQueued = true;
    queueRootEvent(new BoardWallsChangedEvent());
}

void UserModels::setBoardWall(MessageBoard *board, CALL_WALL wall, const WqGuid &guid, const char *pubSubServer)
{
    if (board == nullptr)
        return;
    lock();
    BoardWallState &state = boardWallState(board);
    state.wanted.wall = wq_guid_null(&guid) ? CALL_WALL_NONE : wall;
    state.wanted.guid = state.wanted.wall == CALL_WALL_NONE ? WqGuid{} : guid;
    state.wanted.server = state.wanted.wall != CALL_WALL_NONE && pubSubServer != nullptr ? pubSubServer : "";
    boardWallChanged(state);
    unlock();
}

void UserModels::attachBoardWall(MessageBoard *board, const WqGuid *guid, const char *server)
{
    setBoardWall(board, guid != nullptr ? CALL_WALL_ROOMLET : CALL_WALL_NONE, guid != nullptr ? *guid : WqGuid{},
                 server);
}

void UserModels::suspendBoard(MessageBoard *board, bool suspended)
{
    if (board == nullptr)
        return;
    lock();
    BoardWallState &state = boardWallState(board);
    if (state.wanted.suspended != suspended) {
        state.wanted.suspended = suspended;
        boardWallChanged(state);
    }
    unlock();
}

void UserModels::boardDestroyed(MessageBoard *board)
{
    assertEventsLocked();
    auto found = m_boardWalls.find(board);
    if (found == m_boardWalls.end())
        return;
    BoardWallLink *link = found->second.link;
    m_boardWalls.erase(found);
    if (link == nullptr)
        return;
    link->m_board = nullptr;
    m_wallsToClose.push_back(link);
    if (!m_boardWallsQueued) {
        m_boardWallsQueued = true;
        queueRootEvent(new BoardWallsChangedEvent());
    }
}

bool UserModels::boardWall(MessageBoard *board, BoardWall *out)
{
    lock();
    auto found = m_boardWalls.find(board);
    const bool follows = found != m_boardWalls.end() && found->second.current.wall != CALL_WALL_NONE;
    if (follows)
        *out = found->second.current;
    unlock();
    return follows;
}

// ---- The protocol calls (GUI thread, without the events mutex) ----

void UserModels::closeBoardWall(BoardWallLink *link)
{
    if (link->m_conferenceWall != nullptr) {
        delete link->m_conferenceWall; // unsubscribes; nothing reports afterwards
        delete link;
    } else if (link->m_roomletWall != nullptr) {
        // Freed once a request still going has ended: the link goes then.
        m_wallsFreeing.fetch_add(1);
        link->m_roomletWall->close();
    } else {
        delete link;
    }
}

void UserModels::applyBoardWalls()
{
    struct Create {
        MessageBoard *board;
        BoardWall wall;
    };
    struct Suspend {
        BoardWallLink *link;
        bool suspended;
    };
    std::lock_guard<std::mutex> ops(m_boardWallOpsMutex);
    std::vector<BoardWallLink *> closing;
    std::vector<Create> creates;
    std::vector<Suspend> suspends;
    char target[USER_MODELS_SERVER_NAME_SIZE];
    lock();
    m_boardWallsQueued = false;
    closing.swap(m_wallsToClose);
    wq_string_copy(target, sizeof target, m_roomletListServer);
    for (auto &entry : m_boardWalls) {
        BoardWallState &state = entry.second;
        if (!state.dirty)
            continue;
        state.dirty = false;
        if (!sameWall(state.wanted, state.current)) {
            if (state.link != nullptr) {
                state.link->m_board = nullptr;
                closing.push_back(state.link);
                state.link = nullptr;
            }
            state.current = BoardWall();
            state.current.suspended = state.wanted.suspended;
            // A board nobody holds any more gets no new wall.
            if (state.wanted.wall != CALL_WALL_NONE && !entry.first->isDestroyed()) {
                entry.first->addRef(this, __FILE__, __LINE__);
                creates.push_back({entry.first, state.wanted});
                creates.back().wall.target = target;
            }
        } else if (state.wanted.suspended != state.current.suspended) {
            state.current.suspended = state.wanted.suspended;
            if (state.link != nullptr)
                suspends.push_back({state.link, state.wanted.suspended});
        }
    }
    unlock();

    for (BoardWallLink *link : closing)
        closeBoardWall(link);
    for (const Suspend &change : suspends) {
        if (change.link->m_roomletWall != nullptr)
            change.link->m_roomletWall->suspend(change.suspended);
        else if (change.link->m_conferenceWall != nullptr)
            change.link->m_conferenceWall->suspend(change.suspended);
    }
    for (Create &create : creates) {
        // The reference taken above keeps the board while the wall is made
        // without the mutex; the link reports to it from the first item.
        auto *link = new BoardWallLink(this, create.board);
        if (m_xmppClient != nullptr && create.wall.wall == CALL_WALL_ROOMLET) {
            // A call's board shows the roomlet wall from now on only.
            link->m_roomletWall = WqControl::RoomletWallInterface::create(
                link, create.wall.guid, m_xmppClient, create.wall.target.c_str(), create.wall.server.c_str(),
                create.board->getRoomlet() == nullptr, create.wall.suspended);
        } else if (m_xmppClient != nullptr && create.wall.wall == CALL_WALL_CONFERENCE) {
            link->m_conferenceWall = WqControl::ConferenceWallInterface::create(
                link, create.wall.guid, m_xmppClient, create.wall.server.c_str(), create.wall.suspended);
        }
        create.wall.open = link->m_roomletWall != nullptr || link->m_conferenceWall != nullptr;
        // The board starts from the last-read time the user's clients share.
        const uint64_t lastRead =
            create.wall.open && m_clientState != nullptr ? m_clientState->getHistoryTimestamp(create.wall.guid) : 0;
        bool orphan = false;
        lock();
        auto found = m_boardWalls.find(create.board);
        if (found == m_boardWalls.end() || !create.wall.open) {
            orphan = true;
            link->m_board = nullptr;
            if (found != m_boardWalls.end())
                found->second.current = create.wall;
        } else {
            // Whatever the owners asked meanwhile is marked dirty and
            // applied by the next pop.
            found->second.link = link;
            create.wall.suspended = found->second.current.suspended;
            found->second.current = create.wall;
            if (found->second.current.suspended != found->second.wanted.suspended)
                boardWallChanged(found->second);
            if (lastRead != 0 && static_cast<int64_t>(lastRead) != create.board->getLastSeen())
                create.board->queueLastReadChanged(static_cast<int64_t>(lastRead));
        }
        create.board->release(this, __FILE__, __LINE__);
        unlock();
        if (orphan)
            closeBoardWall(link);
    }
}

void UserModels::roomletServerChanged()
{
    // The roomlet walls' posts and history requests go to the roomlet
    // list's server; their subscriptions stay where they are.
    std::lock_guard<std::mutex> ops(m_boardWallOpsMutex);
    std::vector<BoardWallLink *> links;
    char server[USER_MODELS_SERVER_NAME_SIZE];
    lock();
    wq_string_copy(server, sizeof server, m_roomletListServer);
    for (auto &entry : m_boardWalls) {
        if (entry.second.link == nullptr || entry.second.link->m_roomletWall == nullptr)
            continue;
        entry.second.current.target = server;
        links.push_back(entry.second.link);
    }
    unlock();
    for (BoardWallLink *link : links)
        link->m_roomletWall->setTargetJid(server);
}

void UserModels::closeBoardWalls()
{
    {
        std::lock_guard<std::mutex> ops(m_boardWallOpsMutex);
        std::vector<BoardWallLink *> closing;
        lock();
        closing.swap(m_wallsToClose);
        for (auto &entry : m_boardWalls) {
            if (entry.second.link != nullptr) {
                entry.second.link->m_board = nullptr;
                closing.push_back(entry.second.link);
            }
        }
        m_boardWalls.clear();
        unlock();
        for (BoardWallLink *link : closing)
            closeBoardWall(link);
    }
    // A closed roomlet wall with a history request going is freed when the
    // request ends (its answer, or the history time-out).
    while (m_wallsFreeing.load() != 0)
        platform_thread_sleep_ms(5);
}

} // namespace Models
} // namespace ClientCore
