// libxml2's allocator watched by a test: which blocks allocated meanwhile are still held, and
// allocations that fail on request (as they do when memory runs out).
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include <libxml/xmlmemory.h>

namespace xmltest {

// One at a time; restores the allocator it found when it ends.
class CXmlMemoryWatch {
public:
    CXmlMemoryWatch() {
        xmlMemGet(&m_free, &m_malloc, &m_realloc, &m_strdup);
        s_active = this;
        xmlMemSetup(Free, Malloc, Realloc, Strdup);
    }
    ~CXmlMemoryWatch() {
        xmlMemSetup(m_free, m_malloc, m_realloc, m_strdup);
        s_active = nullptr;
    }
    CXmlMemoryWatch(const CXmlMemoryWatch&) = delete;
    CXmlMemoryWatch& operator=(const CXmlMemoryWatch&) = delete;

    void FailAllocations(bool fail) { m_fail = fail; }
    // The next `count` allocations succeed, every later one fails.
    void FailAfter(size_t count) { m_left = count; }
    // Blocks allocated since the start that are not freed yet.
    size_t HeldBlocks() const { return m_held.size(); }
    // The size of the largest block asked for (allocated or grown to) since the start.
    size_t LargestBlock() const { return m_largest; }

private:
    void* Track(void* block) {
        if (block)
            m_held.insert(block);
        return block;
    }
    void Asked(size_t size) { m_largest = std::max(m_largest, size); }
    // Whether this allocation fails: all of them once asked to, or those past the allowed count.
    bool Fails() {
        if (m_fail)
            return true;
        if (m_left == kUnlimited)
            return false;
        if (m_left == 0)
            return true;
        --m_left;
        return false;
    }
    static void* Malloc(size_t size) {
        s_active->Asked(size);
        return s_active->Fails() ? nullptr : s_active->Track(s_active->m_malloc(size));
    }
    static char* Strdup(const char* text) {
        return s_active->Fails() ? nullptr : static_cast<char*>(s_active->Track(s_active->m_strdup(text)));
    }
    static void* Realloc(void* block, size_t size) {
        s_active->Asked(size);
        if (s_active->Fails())
            return nullptr;
        // A block from before the start stays out of the count when it moves.
        const bool tracked = !block || s_active->m_held.erase(block) > 0;
        void* moved = s_active->m_realloc(block, size);
        if (!moved && block && tracked)
            s_active->m_held.insert(block);
        return tracked ? s_active->Track(moved) : moved;
    }
    static void Free(void* block) {
        s_active->m_held.erase(block);
        s_active->m_free(block);
    }

    static inline CXmlMemoryWatch* s_active = nullptr;
    xmlFreeFunc m_free = nullptr;
    xmlMallocFunc m_malloc = nullptr;
    xmlReallocFunc m_realloc = nullptr;
    xmlStrdupFunc m_strdup = nullptr;
    bool m_fail = false;
    static constexpr size_t kUnlimited = static_cast<size_t>(-1);
    size_t m_left = kUnlimited;
    size_t m_largest = 0;
    std::unordered_set<void*> m_held;
};

} // namespace xmltest
