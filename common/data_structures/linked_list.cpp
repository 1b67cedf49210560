/*
 * Keeps intrusive doubly linked lists: LinkedListLink does all the relinking and keeps the head's
 * first, last and count in step, while LinkedList only reads and walks. Each move removes the link
 * first and then inserts it, so a link is never on two lists at once.
 */
#include "common/data_structures/linked_list.h"

#include <cstdio>

LinkedList::LinkedList() : m_first(nullptr), m_last(nullptr), m_count(0) {}

void *LinkedList::popFirst()
{
    LinkedListLink *link = m_first;
    if (link == nullptr)
        return nullptr;
    // remove updates m_first and the count, so the head needs no work of its own here.
    link->remove();
    return link->getOwner();
}

void *LinkedList::firstOwner() const
{
    return m_first != nullptr ? m_first->getOwner() : nullptr;
}

void LinkedList::forEach(ForEachFunction function, void *user, bool forward) const
{
    LinkedListLink *link = forward ? m_first : m_last;
    while (link != nullptr) {
        LinkedListLink *following = forward ? link->getNext() : link->getPrevious();
        function(user, link->getOwner());
        link = following;
    }
}

LinkedListLink::LinkedListLink(void *owner)
    : m_owner(owner), m_list(nullptr), m_next(nullptr), m_previous(nullptr)
{
}

// Precondition: this link is on no list. A null previous makes it the new first and a null next
// the new last, so on an empty list both point to it.
void LinkedListLink::insert(LinkedList *list, LinkedListLink *previous, LinkedListLink *next)
{
    m_list = list;
    m_previous = previous;
    m_next = next;
    if (previous != nullptr)
        previous->m_next = this;
    else
        list->m_first = this;
    if (next != nullptr)
        next->m_previous = this;
    else
        list->m_last = this;
    ++list->m_count;
}

void LinkedListLink::addAtEnd(LinkedList *list)
{
    if (m_list == list && list->m_last == this)
        return;
    remove();
    insert(list, list->m_last, nullptr);
}

void LinkedListLink::addBefore(LinkedListLink *other)
{
    if (other == this) {
        std::fputs("LinkedListLink::addBefore() failed - self supplied\n", stderr);
        return;
    }
    if (other->m_list == nullptr) {
        std::fputs("LinkedListLink::addBefore() failed - link not on list\n", stderr);
        return;
    }
    if (m_list == other->m_list && m_next == other)
        return;
    // Removing first matters: for A, B, C with A moved before C, A leaves and B becomes first, and
    // only then is C's previous read as B, giving B, A, C.
    remove();
    insert(other->m_list, other->m_previous, other);
}

void LinkedListLink::remove()
{
    LinkedList *list = m_list;
    if (list == nullptr)
        return;
    if (m_previous != nullptr)
        m_previous->m_next = m_next;
    else
        list->m_first = m_next;
    if (m_next != nullptr)
        m_next->m_previous = m_previous;
    else
        list->m_last = m_previous;
    --list->m_count;
    m_list = nullptr;
    m_next = nullptr;
    m_previous = nullptr;
}
