/*
 * Keeps a node's connections in a singly linked list behind a head node. Insertion puts the newest
 * record first. Lookup walks forward from a given node. Removal unlinks a record by id and stops
 * the program when that id is not on the list.
 */
#include "media/video/connection/connection_list.h"

#include "media/media_common/assert/wq_media_assert.h"

void connection_list_init(connection_list_node *head)
{
    head->next = nullptr;
    // The head carries an id too, but find and remove never compare it, because both start looking
    // at head->next.
    head->id = 0;
}

void connection_list_insert(connection_list_node *head, connection_list_node *node)
{
    // Inserting at the front makes the list newest-first, so with duplicate ids find and remove
    // reach the most recently inserted record.
    node->next = head->next;
    head->next = node;
}

connection_list_node *connection_list_find(connection_list_node *from, uint32_t id)
{
    for (connection_list_node *n = from->next; n != nullptr; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

connection_list_node *connection_list_remove(connection_list_node *head, uint32_t id)
{
    // The walk keeps the node before each candidate, so the first record after the head can be
    // unlinked as easily as any other.
    for (connection_list_node *p = head; p->next != nullptr; p = p->next) {
        if (p->next->id == id) {
            connection_list_node *removed = p->next;
            p->next = removed->next;
            // The removed record's next is cleared so it carries no stale link into the list it
            // may join next.
            removed->next = nullptr;
            return removed;
        }
    }
    wq_media_assert_fail("connection list remove: connection not found");
}
