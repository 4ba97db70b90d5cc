#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>

// Every line of the log list has the same fixed height, whatever the font's own height, and
// the width of the widest line since the log was last cleared. The list takes all its lines
// to be of one size (uniform item sizes: it measures a single line), so that they are: each
// is as wide as the widest needs to be drawn whole, and the horizontal scroll bar, which the
// list shows once that is wider than itself, reaches the end of every line.
class LogLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kLineHeight = 14;

    // The line at `index` was added: every line widens to it if it is the widest.
    void Measure(const QListWidget& list, const QModelIndex& index);
    void Forget() { widest_ = 0; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int widest_ = 0;
};

// The delegate a log list was given.
LogLineDelegate& LogLines(const QListWidget& list);
