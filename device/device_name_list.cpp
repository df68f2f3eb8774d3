/*
 * Keeps a process-wide linked list of texts in the order they were added, guarded by one mutex.
 * Adding skips a text that a kept entry begins with, ignoring case. Clearing frees every node, and
 * reading copies the texts out under the lock.
 */
#include "device/device_name_list.h"

#include <cstring>
#include <mutex>
#include <strings.h>

namespace {
struct NameNode {
    char szText[256];
    NameNode* pNext;
};

std::mutex g_nameMutex;
NameNode* g_pFirstName = nullptr;
}  // namespace

void DeviceNameListAdd(const char* text) {
    if (!text) return;
    // Zero-initialised, so strncpy leaves a terminator at index 255 even for longer input.
    NameNode node{};
    std::strncpy(node.szText, text, sizeof node.szText - 1);
    const size_t len = std::strlen(node.szText);
    std::lock_guard<std::mutex> g(g_nameMutex);
    NameNode** tail = &g_pFirstName;
    for (NameNode* n = g_pFirstName; n; n = n->pNext) {
        // Compares only the new text's length: with "tcpip:host1" kept, "TCPIP:HOST" is skipped
        // but "tcpip:host12" is added.
        if (strncasecmp(n->szText, node.szText, len) == 0) return;
        tail = &n->pNext;
    }
    // A failed allocation drops the text silently.
    NameNode* added = new (std::nothrow) NameNode(node);
    if (added) *tail = added;
}

void DeviceNameListClear() {
    std::lock_guard<std::mutex> g(g_nameMutex);
    while (g_pFirstName) {
        NameNode* next = g_pFirstName->pNext;
        delete g_pFirstName;
        g_pFirstName = next;
    }
}

std::vector<std::string> DeviceNameListTexts() {
    std::lock_guard<std::mutex> g(g_nameMutex);
    std::vector<std::string> out;
    for (NameNode* n = g_pFirstName; n; n = n->pNext) out.emplace_back(n->szText);
    return out;
}
