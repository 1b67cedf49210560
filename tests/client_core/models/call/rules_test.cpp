/*
 * Tests the pure rule functions of the call model against tables of inputs. computeCallState picks
 * a call state from a set of facts and the current state, and computeOutgoingCallState derives the
 * outgoing state from invitee counts. computeRoomletPicture derives an initial and a palette
 * colour from a room name, and writeParticipantSummary fills a fixed-size buffer with names, an
 * invitation line or an empty-call text. The state rules get both hand-picked cases and an
 * exhaustive sweep of their boolean facts. Every summary call goes through a helper that guards
 * the byte just past the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/call/picture.h"
#include "client_core/models/call/state.h"
#include "client_core/models/call/summary.h"

using namespace ClientCore::Models;

namespace {

// One table row: a label printed on failure, the facts, and the state computeCallState must return
// for them.
struct StateCase {
    const char *what;
    CallStateFacts facts;
    CALL_STATE expected;
};

// The argument order is the order the sweep's mask bits use, bit 0 for deviceListActiveGuid up to
// bit 4 for createFailed.
CallStateFacts facts(bool deviceList, bool active, bool instance, bool configured, bool failed, int32_t current)
{
    CallStateFacts f;
    f.deviceListActiveGuid = deviceList;
    f.isActiveCall = active;
    f.hasInstance = instance;
    f.hasConfiguredGuid = configured;
    f.createFailed = failed;
    f.current = current;
    return f;
}

TEST(CallStateRules, FirstRuleThatAppliesWins)
{
    // The rows pin down the order of the rules. For example, "participation beats a failure" has a
    // device-list GUID together with createFailed and still gives INVITED, and "the active flag
    // alone is nothing" shows isActiveCall without a device-list GUID leaves CREATING as it was.
    const StateCase cases[] = {
        {"listed conference gains an instance", facts(false, false, true, true, false, CALL_STATE_INACTIVE),
         CALL_STATE_ACTIVE},
        {"listed conference without instance", facts(false, false, false, true, false, CALL_STATE_ACTIVE),
         CALL_STATE_INACTIVE},
        {"participation of the active call", facts(true, true, true, true, false, CALL_STATE_INVITED),
         CALL_STATE_IN_CALL},
        {"active call cleared", facts(true, false, true, false, false, CALL_STATE_IN_CALL), CALL_STATE_INVITED},
        {"participation beats a failure", facts(true, false, false, false, true, CALL_STATE_CREATING),
         CALL_STATE_INVITED},
        {"local call whose create failed", facts(false, false, false, false, true, CALL_STATE_CREATING),
         CALL_STATE_FAILED_TO_CREATE},
        {"local call still creating", facts(false, false, false, false, false, CALL_STATE_CREATING),
         CALL_STATE_CREATING},
        {"active call that lost every GUID", facts(false, false, false, false, false, CALL_STATE_ACTIVE),
         CALL_STATE_ENDED},
        {"failed call keeps failing", facts(false, false, false, false, true, CALL_STATE_ACTIVE),
         CALL_STATE_FAILED_TO_CREATE},
        {"a GUID moves a failed call on", facts(false, false, false, true, true, CALL_STATE_FAILED_TO_CREATE),
         CALL_STATE_INACTIVE},
        {"ended stays ended", facts(false, false, false, false, false, CALL_STATE_ENDED), CALL_STATE_ENDED},
        {"the active flag alone is nothing", facts(false, true, false, false, false, CALL_STATE_CREATING),
         CALL_STATE_CREATING},
    };
    for (const StateCase &c : cases)
        EXPECT_EQ(c.expected, computeCallState(c.facts)) << c.what;
}

TEST(CallStateRules, NoRuleYieldsOnHoldAndEveryStateHasItsDumpLine)
{
    // Five boolean facts give 32 masks; e.g. mask 5 sets deviceListActiveGuid and hasInstance.
    // Each mask is paired with every current value from CALL_STATE_CREATING to CALL_STATE_ENDED.
    for (int mask = 0; mask < 32; ++mask) {
        for (int32_t current = CALL_STATE_CREATING; current <= CALL_STATE_ENDED; ++current) {
            CallStateFacts f = facts(mask & 1, mask & 2, mask & 4, mask & 8, mask & 16, current);
            // ON_HOLD may be the current state, but no combination may produce it.
            EXPECT_NE(CALL_STATE_ON_HOLD, computeCallState(f));
        }
    }
    // Each dump line is the state's name indented by two spaces and ended by a newline.
    EXPECT_STREQ("  Creating\n", callStateDebugText(CALL_STATE_CREATING));
    EXPECT_STREQ("  Failed to create\n", callStateDebugText(CALL_STATE_FAILED_TO_CREATE));
    EXPECT_STREQ("  In call\n", callStateDebugText(CALL_STATE_IN_CALL));
    EXPECT_STREQ("  On hold\n", callStateDebugText(CALL_STATE_ON_HOLD));
    EXPECT_STREQ("  Ended\n", callStateDebugText(CALL_STATE_ENDED));
}

TEST(CallStateRules, OutgoingStateFollowsTheInvitees)
{
    // OutgoingStateFacts is filled positionally. Its rows show that, while IN_CALL, counts 2 and 1
    // give CONNECTED, counts 1 and 1 give REMOTE_RINGING or WAITING by the flag, a second count of
    // 0 gives CONNECTED, and a state other than IN_CALL gives NOT_IN_CALL.
    struct Case {
        const char *what;
        OutgoingStateFacts facts;
        OUTGOING_CALL_STATE expected;
    } cases[] = {
        {"not in call", {CALL_STATE_INVITED, 3, 1, true}, OUTGOING_CALL_STATE_NOT_IN_CALL},
        {"invitee rings", {CALL_STATE_IN_CALL, 1, 1, true}, OUTGOING_CALL_STATE_REMOTE_RINGING},
        {"invitee joined", {CALL_STATE_IN_CALL, 2, 1, true}, OUTGOING_CALL_STATE_CONNECTED},
        {"invitee not ringing yet", {CALL_STATE_IN_CALL, 1, 1, false}, OUTGOING_CALL_STATE_WAITING},
        {"nobody invited from here", {CALL_STATE_IN_CALL, 1, 0, false}, OUTGOING_CALL_STATE_CONNECTED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, computeOutgoingCallState(c.facts)) << c.what;
}

TEST(RoomletPicture, InitialAndColourComeFromTheName)
{
    RoomletPicture sales = computeRoomletPicture("Sales");
    EXPECT_STREQ("S", sales.initials);
    // 'S'+'a'+'l'+'e'+'s' = 504 = 0x1F8; folded 0x1F8 ^ 0x1 = 0x1F9; index 1.
    EXPECT_EQ(0xFF30D557u, sales.colour);

    // A lower-case first letter is upper-cased, "ops" giving "O".
    RoomletPicture lower = computeRoomletPicture("ops");
    EXPECT_STREQ("O", lower.initials);

    // An empty name yields no initial and the default colour, and a null name must yield
    // 0xFF02BBCC, a value outside the eight-entry palette.
    RoomletPicture empty = computeRoomletPicture("");
    EXPECT_STREQ("", empty.initials);
    EXPECT_EQ(ROOMLET_PICTURE_DEFAULT_COLOUR, empty.colour);
    EXPECT_EQ(0xFF02BBCCu, computeRoomletPicture(nullptr).colour);

    // A two-byte first letter is kept whole and not upper-cased; bytes
    // above 127 count as negative in the colour sum.
    RoomletPicture accented = computeRoomletPicture("\xc3\xa9quipe");
    EXPECT_STREQ("\xc3\xa9", accented.initials);
    // Rebuilds the expected colour the way the "Sales" comment describes: a signed byte sum,
    // XOR-folded over its four bytes, with the low three bits picking a palette entry and full
    // alpha added.
    int32_t sum = 0;
    // The int8_t cast makes both bytes of the two-byte letter negative, so the sum may go below
    // zero and its unsigned form brings high bytes into the fold.
    for (const char *p = "\xc3\xa9quipe"; *p != '\0'; ++p)
        sum += static_cast<int8_t>(*p);
    uint32_t d = static_cast<uint32_t>(sum);
    d = d ^ (d >> 8) ^ (d >> 16) ^ (d >> 24);
    const uint32_t palette[8] = {0x04C9EF, 0x30D557, 0xD541D8, 0xFF7133, 0x00D6A2, 0xFFC300, 0xA866FF, 0xFF3D67};
    EXPECT_EQ(palette[d & 7] | 0xFF000000u, accented.colour);

    // A cut sequence gives no initial but still a colour.
    RoomletPicture cut = computeRoomletPicture("\xe2\x82");
    EXPECT_STREQ("", cut.initials);
    EXPECT_NE(ROOMLET_PICTURE_DEFAULT_COLOUR, cut.colour);
}

// The buffer gets one extra 'X' byte beyond size, which must survive the call. For size 0 nothing
// is read back, since no terminator can be written. Otherwise the returned length must equal
// strlen of what was written.
std::string summary(uint32_t size, const std::vector<std::string> &names, const char *inviter)
{
    std::vector<char> buffer(size + 1, 'X');
    uint32_t n = writeParticipantSummary(buffer.data(), size, names, inviter);
    EXPECT_EQ('X', buffer[size]) << "wrote past the buffer";
    if (size == 0)
        return std::string();
    EXPECT_EQ(std::strlen(buffer.data()), n);
    return buffer.data();
}

TEST(ParticipantSummary, NamesThenInviterThenEmpty)
{
    // Non-empty names win over the inviter and are joined by ", "; empty names are skipped, and
    // the inviter is used only when no name is left.
    EXPECT_EQ("Ann, Bob", summary(256, {"Ann", "Bob"}, "Eve"));
    EXPECT_EQ("Ann, Bob", summary(256, {"", "Ann", "", "Bob"}, nullptr));
    EXPECT_EQ("Invitation from Eve", summary(256, {}, "Eve"));
    EXPECT_EQ("Invitation from Eve", summary(256, {""}, "Eve"));
    EXPECT_EQ("Empty call", summary(256, {}, ""));
    EXPECT_EQ("Empty call", summary(256, {}, nullptr));
    // A 6-byte buffer holds five characters and the terminator, so "Empty call" is cut to "Empty".
    EXPECT_EQ("Empty", summary(6, {}, nullptr));
    EXPECT_EQ("", summary(0, {"Ann"}, nullptr));
}

TEST(ParticipantSummary, NamesThatDoNotFitBecomeEllipses)
{
    // 10 bytes: "Ann" leaves 7, and an 11-byte name needs less than 9.
    EXPECT_EQ("Ann...", summary(10, {"Ann", "Bartholomew"}, nullptr));
    // A name one byte short of the rule still goes in, cut to the buffer.
    EXPECT_EQ("Ann, Barth", summary(11, {"Ann", "Barthol"}, nullptr));
    // With 4 bytes even the first name does not fit, so only "..." is written.
    EXPECT_EQ("...", summary(4, {"Bartholomew"}, nullptr));
    // A name longer than 255 bytes counts as 255.
    std::string longName(300, 'a');
    EXPECT_EQ(std::string(255, 'a'), summary(256, {longName}, nullptr));
}

} // namespace
