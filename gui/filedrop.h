// Files dropped from a file manager onto the main window: local files only,
// taken as names (a copy or a link, never a move, whatever the source
// offers). Plain text is no drop at all.
#pragma once

#include <QObject>
#include <QStringList>

class QWidget;

class FileDropTarget : public QObject {
    Q_OBJECT

public:
    explicit FileDropTarget(QObject* parent = nullptr);
    // Lets widget take dropped files.
    void watch(QWidget* widget);

signals:
    // paths were dropped onto target.
    void dropped(const QStringList& paths, QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
