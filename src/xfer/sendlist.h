// The files chosen for sending: a doubly linked list in the order chosen, each with its
// selected flag, and the directory prefix the names are relative to.
#pragma once
#include <cstdint>

#include "platform/fixed_text.h"

// Names and prefix hold what Linux allows (a name of 255 bytes, a long directory); the
// protocols put as much of the name in their headers as each header has room for.
struct send_node {
    fixed_text<256> name;
    uint8_t selected = 1;
    send_node* next = nullptr;
    send_node* prev = nullptr;
};

struct send_list_t {
    send_node* head = nullptr;
    send_node* cursor = nullptr;
    fixed_text<1024> prefix;  // put before every name ("" for the current directory)
};

extern send_list_t send_list;

send_node* send_list_append(const char* name);  // at the end, selected
void send_list_free();
int send_list_count(bool selected_only);
