/*
 * Keeps one running maximum of line widths: Measure raises it as lines arrive, and sizeHint
 * answers every line with it.
 */
#include "app/log_line_delegate.h"

#include <algorithm>

void LogLineDelegate::Measure(const QListWidget& list, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.font = list.font();
    option.widget = &list;
    const int width = QStyledItemDelegate::sizeHint(option, index).width();
    // Lines of 120, 90 and 150 px signal twice, for 120 and 150.
    if (width <= widest_) return;
    widest_ = width;
    emit sizeHintChanged(index);
}

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {std::max(widest_, QStyledItemDelegate::sizeHint(option, index).width()), kLineHeight};
}

LogLineDelegate& LogLines(const QListWidget& list) { return *static_cast<LogLineDelegate*>(list.itemDelegate()); }
