/*
 * Turns drag-and-drop events on watched widgets into a dropped signal that carries local file
 * paths. A drag is accepted only while its data holds at least one local file URL. On a drop, the
 * paths are emitted together with the widget they landed on. Both go through acceptAsCopy, which
 * prefers copy over link and refuses a source that offers only a move.
 */
#include "gui/filedrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// Non-local URLs are skipped, so a drop that mixes remote and local URLs yields only the local
// paths. Missing data, or data without URLs, gives an empty list.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files.append(url.toLocalFile());
    return files;
}

// A drop adds names; it never moves the files, whatever the source offers.
bool acceptAsCopy(QDropEvent* event) {
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
    } else if (event->possibleActions() & Qt::LinkAction) {
        event->setDropAction(Qt::LinkAction);
    } else {
        event->ignore();
        return false;
    }
    event->accept();
    return true;
}

}  // namespace

FileDropTarget::FileDropTarget(QObject* parent) : QObject(parent) {}

void FileDropTarget::watch(QWidget* widget) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Both branches return true, so the widget's own drag handling never sees these events.
        if (localFiles(drag->mimeData()).isEmpty()) drag->ignore();
        else acceptAsCopy(drag);
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = localFiles(drop->mimeData());
        if (files.isEmpty() || !acceptAsCopy(drop)) {
            drop->ignore();
            return true;
        }
        emit dropped(files, qobject_cast<QWidget*>(watched));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
