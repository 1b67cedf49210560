/*
 * Tests of an intrusive doubly linked list, in which each Item embeds LinkedListLink members that
 * know their owner, their list and their neighbours. walk checks the whole structure after each
 * change: list pointers, the previous chain, first and last, the count, and a backward walk that
 * must give the same order. The tests cover moving links with addAtEnd and addBefore, including
 * between lists, the refusals of addBefore and their stderr messages, popFirst, one object on two
 * lists, and removal during forEach. A seeded random run then mixes the operations and checks
 * every list against the number of linked items.
 */
#include "common/data_structures/linked_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
    // Both links are built with this as their owner, which is how getOwner and popFirst get back
    // to the Item; two links let one Item sit on two lists independently.
    explicit Item(int v) : value(v), link(this), other(this) {}
    int value;
    LinkedListLink link;
    LinkedListLink other; // a second membership, on another list
};

// Checks every invariant of the list and returns the values front to back.
std::vector<int> walk(const LinkedList &list)
{
    std::vector<int> forward;
    uint32_t links = 0;
    LinkedListLink *previous = nullptr;
    // Each link must point to this list and back to the link before it; after the loop, the last
    // link seen must be getLast.
    for (LinkedListLink *l = list.getFirst(); l != nullptr; l = l->getNext()) {
        EXPECT_EQ(l->getList(), &list);
        EXPECT_EQ(l->getPrevious(), previous);
        forward.push_back(static_cast<Item *>(l->getOwner())->value);
        previous = l;
        ++links;
    }
    EXPECT_EQ(list.getLast(), previous);
    EXPECT_EQ(links, list.count());
    EXPECT_EQ(list.getFirst() == nullptr, list.count() == 0);
    EXPECT_EQ(list.getLast() == nullptr, list.count() == 0);
    std::vector<int> backward;
    // Inserting at the front while walking backward rebuilds front-to-back order, so it must equal
    // forward.
    for (LinkedListLink *l = list.getLast(); l != nullptr; l = l->getPrevious())
        backward.insert(backward.begin(), static_cast<Item *>(l->getOwner())->value);
    EXPECT_EQ(forward, backward);
    return forward;
}

class LinkedListTest : public ::testing::Test {
protected:
    LinkedList a;
    LinkedList b;
    Item one{1}, two{2}, three{3};
};

TEST_F(LinkedListTest, EmptyList)
{
    EXPECT_EQ(walk(a), std::vector<int>());
    EXPECT_EQ(a.popFirst(), nullptr);
    EXPECT_EQ(a.firstOwner(), nullptr);
    EXPECT_TRUE(a.isEmpty());
}

TEST_F(LinkedListTest, AddAtEndAndRemove)
{
    one.link.addAtEnd(&a);
    two.link.addAtEnd(&a);
    three.link.addAtEnd(&a);
    EXPECT_EQ(walk(a), std::vector<int>({1, 2, 3}));
    two.link.remove();
    EXPECT_EQ(walk(a), std::vector<int>({1, 3}));
    EXPECT_EQ(two.link.getList(), nullptr);
    EXPECT_EQ(two.link.getNext(), nullptr);
    EXPECT_EQ(two.link.getPrevious(), nullptr);
    // A second remove on an unlinked link changes nothing.
    two.link.remove(); // removing twice is harmless
    EXPECT_EQ(walk(a), std::vector<int>({1, 3}));
    one.link.remove();
    three.link.remove();
    EXPECT_EQ(walk(a), std::vector<int>()); // removing the last link empties the head
}

TEST_F(LinkedListTest, AddAtEndOfTheLastLinkChangesNothing)
{
    one.link.addAtEnd(&a);
    two.link.addAtEnd(&a);
    // Adding the last link at the end again leaves the order as it is.
    two.link.addAtEnd(&a);
    EXPECT_EQ(walk(a), std::vector<int>({1, 2}));
    one.link.addAtEnd(&a); // not the last: moves to the end
    EXPECT_EQ(walk(a), std::vector<int>({2, 1}));
}

TEST_F(LinkedListTest, AddAtEndMovesBetweenLists)
{
    one.link.addAtEnd(&a);
    two.link.addAtEnd(&a);
    three.link.addAtEnd(&b);
    // addAtEnd on a link that is on another list takes it off that list first.
    two.link.addAtEnd(&b);
    EXPECT_EQ(walk(a), std::vector<int>({1}));
    EXPECT_EQ(walk(b), std::vector<int>({3, 2}));
}

TEST_F(LinkedListTest, AddBefore)
{
    three.link.addAtEnd(&a);
    one.link.addBefore(&three.link);
    EXPECT_EQ(walk(a), std::vector<int>({1, 3}));
    two.link.addBefore(&three.link);
    EXPECT_EQ(walk(a), std::vector<int>({1, 2, 3}));
    two.link.addBefore(&three.link); // already directly before: nothing changes
    EXPECT_EQ(walk(a), std::vector<int>({1, 2, 3}));
    three.link.addBefore(&one.link); // moves within the list
    EXPECT_EQ(walk(a), std::vector<int>({3, 1, 2}));

    Item four(4);
    four.link.addAtEnd(&b);
    four.link.addBefore(&one.link); // moves from b to a
    EXPECT_EQ(walk(a), std::vector<int>({3, 4, 1, 2}));
    EXPECT_EQ(walk(b), std::vector<int>());
    four.link.remove();
}

TEST_F(LinkedListTest, AddBeforeRefusesSelfAndUnlinkedOther)
{
    one.link.addAtEnd(&a);
    // stderr is captured so the exact refusal messages can be compared; both refusals leave every
    // list unchanged.
    testing::internal::CaptureStderr();
    one.link.addBefore(&one.link);
    two.link.addBefore(&three.link);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "LinkedListLink::addBefore() failed - self supplied\n"
                      "LinkedListLink::addBefore() failed - link not on list\n");
    EXPECT_EQ(walk(a), std::vector<int>({1}));
    EXPECT_EQ(two.link.getList(), nullptr);
}

TEST_F(LinkedListTest, PopFirstAndFirstOwner)
{
    one.link.addAtEnd(&a);
    two.link.addAtEnd(&a);
    EXPECT_EQ(a.firstOwner(), &one);
    EXPECT_EQ(a.popFirst(), &one);
    EXPECT_EQ(one.link.getList(), nullptr);
    EXPECT_EQ(walk(a), std::vector<int>({2}));
    EXPECT_EQ(a.popFirst(), &two);
    EXPECT_EQ(walk(a), std::vector<int>());
}

TEST_F(LinkedListTest, OneObjectOnTwoLists)
{
    one.link.addAtEnd(&a);
    one.other.addAtEnd(&b);
    two.link.addAtEnd(&a);
    EXPECT_EQ(walk(a), std::vector<int>({1, 2}));
    EXPECT_EQ(walk(b), std::vector<int>({1}));
    one.link.remove();
    EXPECT_EQ(walk(b), std::vector<int>({1}));
    one.other.remove();
    two.link.remove();
}

struct Visit {
    std::vector<int> seen;
    bool remove_current;
};

// Matches the forEach callback: user is the pointer passed to forEach and owner is the link's
// owner; when asked, it removes the current link, which forEach must survive.
void visit(void *user, void *owner)
{
    auto *v = static_cast<Visit *>(user);
    auto *item = static_cast<Item *>(owner);
    v->seen.push_back(item->value);
    if (v->remove_current)
        item->link.remove();
}

TEST_F(LinkedListTest, ForEachBothWaysAndMayRemoveTheCurrentLink)
{
    one.link.addAtEnd(&a);
    two.link.addAtEnd(&a);
    three.link.addAtEnd(&a);
    Visit forward{{}, false};
    // The third argument chooses the direction: true walks front to back, false back to front.
    a.forEach(&visit, &forward, true);
    EXPECT_EQ(forward.seen, std::vector<int>({1, 2, 3}));
    Visit backward{{}, false};
    a.forEach(&visit, &backward, false);
    EXPECT_EQ(backward.seen, std::vector<int>({3, 2, 1}));
    Visit removing{{}, true};
    // Removing each link as it is visited still visits all three and leaves the list empty.
    a.forEach(&visit, &removing, true);
    EXPECT_EQ(removing.seen, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(walk(a), std::vector<int>());
}

TEST(LinkedListRandomTest, RandomOperationsKeepTheInvariants)
{
    constexpr int ITEMS = 16;
    std::vector<Item *> items;
    for (int i = 0; i < ITEMS; ++i)
        items.push_back(new Item(i));
    LinkedList lists[3];
    // A fixed seed makes every run do the same 5000 steps; next returns 15-bit values.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int step = 0; step < 5000; ++step) {
        Item *item = items[next() % ITEMS];
        switch (next() % 3) {
        // Adds at the end of one of the three lists, which may move the item between lists or
        // leave it where it is when it is already last.
        case 0: item->link.addAtEnd(&lists[next() % 3]); break;
        case 1: {
            Item *other = items[next() % ITEMS];
            // Self and an unlinked other are skipped, the two cases addBefore refuses.
            if (other != item && other->link.getList() != nullptr)
                item->link.addBefore(&other->link);
            break;
        }
        default: item->link.remove(); break;
        }
        // Every 100 steps each list is walked, and the list counts must add up to the number of
        // linked items, so no link is lost or counted twice.
        if (step % 100 == 0) {
            uint32_t total = 0;
            for (LinkedList &list : lists) {
                walk(list);
                total += list.count();
            }
            uint32_t linked = 0;
            for (Item *i : items)
                linked += i->link.getList() != nullptr;
            ASSERT_EQ(total, linked);
        }
    }
    // Each link is removed before its Item is deleted, so no list still points into freed memory.
    for (Item *item : items) {
        item->link.remove();
        delete item;
    }
}

} // namespace
