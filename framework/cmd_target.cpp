/*
 * Finds the handler for a message in the chain of message maps and calls it. FindMessageEntry
 * starts at the map the virtual GetMessageMap returns, and CallHandler picks the member pointer
 * that the entry's shape says is set.
 */
#include "message_map.h"

const MessageMap CCmdTarget::messageMap = {nullptr, nullptr, 0};

const MessageMap* CCmdTarget::GetMessageMap() const
{
    return &messageMap;
}

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    // Derived maps come first, so a derived entry hides a base entry for the same message.
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            if (map->entries[i].Matches(message, code, id))
                return &map->entries[i];
        }
    }
    return nullptr;
}

LRESULT CCmdTarget::CallHandler(const MessageMapEntry& entry, WPARAM wParam, LPARAM lParam)
{
    switch (entry.shape) {
    case HandlerShape::Plain:
        (this->*entry.plain)();
        return 0;
    case HandlerShape::WithParams:
        (this->*entry.withParams)(static_cast<UINT>(wParam), lParam);
        return 0;
    case HandlerShape::CursorResult:
        return reinterpret_cast<LRESULT>((this->*entry.cursor)());
    }
    return 0;
}
