import QtQuick
import QtQuick.Dialogs
// Qt's own (non-native) file dialog lists folders through the folder model and fails hard when it
// opens without it; importing it here makes a system that lacks it fail this component instead,
// which the attachment sheet reports.
import Qt.labs.folderlistmodel

// The file dialog of the attachment sheet: one file to open.
FileDialog {
    fileMode: FileDialog.OpenFile
}
