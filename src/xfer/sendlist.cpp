/*
 * Keeps the one global list of files to send, whose nodes are allocated on append and all deleted
 * by send_list_free, after which no saved node pointer may be used.
 */
#include "xfer/sendlist.h"

send_list_t send_list;

send_node* send_list_append(const char* name) {
    send_node* n = new send_node;
    n->name = name;
    send_node* last = send_list.head;
    while (last && last->next) last = last->next;
    if (last) {
        last->next = n;
        n->prev = last;
    } else {
        send_list.head = n;
    }
    return n;
}

void send_list_free() {
    for (send_node* n = send_list.head; n;) {
        // Read before the delete, which destroys the link.
        send_node* next = n->next;
        delete n;
        n = next;
    }
    send_list.head = nullptr;
    send_list.cursor = nullptr;
    send_list.prefix = "";
}

int send_list_count(bool selected_only) {
    int n = 0;
    for (send_node* p = send_list.head; p; p = p->next)
        if (!selected_only || p->selected) ++n;
    return n;
}
