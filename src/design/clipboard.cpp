/*
 * Copies and reads plain text through Qt's clipboard, which needs a running QGuiApplication.
 */
#include "design/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pavlune {

bool Clipboard::copy(const QString& text) {
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

QString Clipboard::text() {
    return QGuiApplication::clipboard()->text();
}

}  // namespace pavlune
