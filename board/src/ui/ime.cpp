/*
 * Carries text and questions between Qt's input method and the handler of the focused input, which
 * can be swapped or cleared at any time. Events become edits on the handler, a commit first and
 * the preedit after it; queries become reads of its text, selection and caret bounds. Positions
 * are UTF-16 units from the start of the text, and those that Qt sends are clamped before they
 * reach the handler. With no handler, edits do nothing and queries other than ImEnabled get an
 * empty value.
 */
#include "ui/ime.hpp"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QPointF>
#include <QRectF>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace tolvane_board::ui {

// Works on signed values until the ends are limited, as a negative offset cast first would become
// a huge one. From 7 to -2 in a text of 5 units gives 0 to 5.
Utf16Range clamp_range(std::ptrdiff_t start, std::ptrdiff_t end, std::size_t length) {
    if (start > end) std::swap(start, end);
    auto limit = [length](std::ptrdiff_t v) {
        return static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(v, 0, static_cast<std::ptrdiff_t>(length)));
    };
    return {limit(start), limit(end)};
}

void InputMethodBridge::set_handler(std::shared_ptr<InputHandler> handler, Bounds element) {
    handler_ = std::move(handler);
    element_ = element;
}

// Asks for the widest range and reads where the handler's corrected range ends. The size of the
// returned string would not do: it counts UTF-8 bytes, not UTF-16 units.
std::size_t InputMethodBridge::text_length() const {
    if (!handler_) return 0;
    return handler_->text_for_range({0, std::numeric_limits<std::size_t>::max()}).second.end;
}

void InputMethodBridge::typed(std::string_view text) {
    // Empty text is dropped, because replacing the selection with nothing would delete it.
    if (handler_ && !text.empty()) handler_->replace_text_in_range(std::nullopt, text);
}

void InputMethodBridge::input_method_event(const QInputMethodEvent& event) {
    if (!handler_) return;
    // Keep the handler alive even if a replacement makes its input drop it.
    std::shared_ptr<InputHandler> handler = handler_;
    std::string commit = event.commitString().toStdString();
    QString preedit = event.preeditString();
    // Read before the commit below, which ends the composition.
    bool composing = handler->marked_range().has_value();

    bool replaces = event.replacementLength() != 0 || event.replacementStart() != 0;
    if (!commit.empty() || replaces) {
        std::optional<Utf16Range> range;
        if (replaces) {
            // Qt counts the replacement from the start of the composition, or from the caret.
            auto marked = handler->marked_range();
            std::size_t base = marked ? marked->start : handler->selected_range(false).active();
            auto start = static_cast<std::ptrdiff_t>(base) + event.replacementStart();
            // With no composition, the caret at 10, a start of -3 and a length of 3, the range is
            // 7 to 10. An empty commit with such a range deletes it.
            range = clamp_range(start, start + event.replacementLength(), text_length());
        }
        handler->replace_text_in_range(range, commit);
    }

    if (!preedit.isEmpty()) {
        std::optional<Utf16Range> selected;
        for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor) {
                // The cursor counts within the preedit, so it is limited to the preedit's length,
                // not the text's. If there are several cursor attributes, the last one counts.
                selected =
                    clamp_range(attribute.start, attribute.start, static_cast<std::size_t>(preedit.size()));
            }
        }
        handler->replace_and_mark_text_in_range(std::nullopt, preedit.toStdString(), selected);
    } else if (commit.empty() && !replaces && composing && handler->marked_range()) {
        // An event with neither text nor preedit during a composition cancels it. Outside a composition
        // it means nothing: replacing the selection with nothing would delete it.
        handler->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
    }
}

QVariant InputMethodBridge::query(int query, const QVariant& argument) const {
    auto q = static_cast<Qt::InputMethodQuery>(query);
    // Answered before the handler check, so that an absent handler gives a plain false instead of
    // an empty value.
    if (q == Qt::ImEnabled) return QVariant(active());
    if (!handler_) return {};
    // An empty range at a position stands for the caret there; if the handler has no bounds for
    // it, the rectangle is empty.
    auto rect = [&](std::size_t at) -> QVariant {
        auto bounds = handler_->bounds_for_range({at, at}, element_);
        if (!bounds) return QRectF();
        return QRectF(bounds->left(), bounds->top(), bounds->size.width, bounds->size.height);
    };
    auto as_int = [](std::size_t v) {
        return static_cast<int>(
            std::min<std::size_t>(v, static_cast<std::size_t>(std::numeric_limits<int>::max())));
    };
    switch (q) {
        case Qt::ImCursorRectangle:
            return rect(handler_->selected_range(false).active());
        case Qt::ImAnchorRectangle:
            return rect(handler_->selected_range(false).anchor());
        case Qt::ImCursorPosition:
            // The type must be QPointF itself, since canConvert also accepts types that merely
            // convert to it. With a point the answer is the index there, or -1 for none; without
            // one, the caret.
            if (argument.canConvert<QPointF>() && argument.typeId() == QMetaType::QPointF) {
                QPointF point = argument.toPointF();
                auto index = handler_->character_index_for_point(
                    {static_cast<float>(point.x()), static_cast<float>(point.y())});
                return index ? as_int(*index) : -1;
            }
            return as_int(handler_->selected_range(false).active());
        case Qt::ImAnchorPosition:
            return as_int(handler_->selected_range(false).anchor());
        // The surrounding text is the whole text, so the absolute position and the cursor position
        // are the same number.
        case Qt::ImAbsolutePosition:
            return as_int(handler_->selected_range(false).active());
        case Qt::ImSurroundingText:
            return QString::fromStdString(handler_->text_for_range({0, text_length()}).first);
        case Qt::ImCurrentSelection:
            return QString::fromStdString(
                handler_->text_for_range(handler_->selected_range(false).range).first);
        case Qt::ImTextBeforeCursor:
            return QString::fromStdString(
                handler_->text_for_range({0, handler_->selected_range(false).active()}).first);
        case Qt::ImTextAfterCursor:
            return QString::fromStdString(
                handler_->text_for_range({handler_->selected_range(false).active(), text_length()}).first);
        case Qt::ImHints:
            return static_cast<int>(Qt::ImhNone);
        case Qt::ImReadOnly:
            return false;
        default:
            return {};
    }
}

// Each set bit of the mask is one query: bit 0 is ImEnabled, bit 1 ImCursorRectangle. The value
// already in the event is passed on as the query's argument.
void InputMethodBridge::answer(QInputMethodQueryEvent& event) const {
    Qt::InputMethodQueries queries = event.queries();
    for (unsigned bit = 0; bit < 32; ++bit) {
        auto q = static_cast<Qt::InputMethodQuery>(1u << bit);
        if (!queries.testFlag(q)) continue;
        event.setValue(q, query(q, event.value(q)));
    }
    event.accept();
}

}  // namespace tolvane_board::ui
