#pragma once
// A singly linked list of a node's connections by id: a head node and
// records that start with a connection_list_node. Not locked: the owner's
// thread only.
#include <cstdint>

struct connection_list_node {
    connection_list_node *next;
    uint32_t id;
};

void connection_list_init(connection_list_node *head);
// Inserts node right after the head.
void connection_list_insert(connection_list_node *head, connection_list_node *node);
// The first node after from with this id, or NULL.
connection_list_node *connection_list_find(connection_list_node *from, uint32_t id);
// Unlinks the node of this id; fatal when it is not on the list.
connection_list_node *connection_list_remove(connection_list_node *head, uint32_t id);
