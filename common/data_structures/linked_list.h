#pragma once

#include <cstdint>

class LinkedListLink;

// Head of an intrusive doubly linked list. Objects embed one LinkedListLink
// per list they can be on; the list itself allocates nothing. Invariants:
// a link is on at most one list; count() equals the number of links whose
// list is this one; first and last are null exactly when count() is 0.
//
// No locking of its own: the owner of a list guards it and every link on it.
// The destructor does nothing, so links must be removed before the head goes
// (process-lifetime lists are simply never torn down).
class LinkedList {
public:
    // Called with the caller's user pointer and the owner of one link.
    typedef void (*ForEachFunction)(void *user, void *owner);

    LinkedList();
    LinkedList(const LinkedList &) = delete;
    LinkedList &operator=(const LinkedList &) = delete;

    // First / last link, null when the list is empty.
    LinkedListLink *getFirst() const { return m_first; }
    LinkedListLink *getLast() const { return m_last; }

    // Number of links on the list.
    uint32_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Removes the first link and returns its owner; null when empty.
    void *popFirst();

    // Owner of the first link, null when empty. The link stays on the list.
    void *firstOwner() const;

    // Calls function(user, owner) for every link, from the first following
    // next when forward, else from the last following previous. The next
    // link is read before each call, so the function may remove the link it
    // was called for (but no other link of this list).
    void forEach(ForEachFunction function, void *user, bool forward) const;

private:
    friend class LinkedListLink;

    LinkedListLink *m_first;
    LinkedListLink *m_last;
    uint32_t m_count;
};

// One membership of an object in a LinkedList. The owner pointer is set once
// at construction and handed back by the list walks. An object must remove
// its links before it is destroyed; removing a link twice is harmless.
class LinkedListLink {
public:
    // owner: the object that embeds this link (usually `this`), not owned.
    explicit LinkedListLink(void *owner);
    LinkedListLink(const LinkedListLink &) = delete;
    LinkedListLink &operator=(const LinkedListLink &) = delete;

    // Appends the link to list. Nothing happens when it already is the last
    // link of that list; otherwise it is first removed from its current list.
    void addAtEnd(LinkedList *list);

    // Inserts this link directly before other, on other's list. Nothing
    // happens when it already stands directly before other. Refused (a line
    // on standard error, nothing changes) when other is this link or other
    // is on no list.
    void addBefore(LinkedListLink *other);

    // Unlinks from the current list (no effect when on none) and clears the
    // list, next and previous pointers.
    void remove();

    void *getOwner() const { return m_owner; }
    // The list this link is on, null when on none.
    LinkedList *getList() const { return m_list; }
    LinkedListLink *getNext() const { return m_next; }
    LinkedListLink *getPrevious() const { return m_previous; }

private:
    // Links this (on no list) between previous and next of list.
    void insert(LinkedList *list, LinkedListLink *previous, LinkedListLink *next);

    void *const m_owner;
    LinkedList *m_list;
    LinkedListLink *m_next;
    LinkedListLink *m_previous;
};
