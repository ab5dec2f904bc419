import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A modal 24-hour time picker edited by keyboard: type the hour and the minute (digits past the
// range are clamped), or step them with the arrow keys (wrapping round). "确定" finishes with the
// time as "HH:mm", every other close with undefined. Open one with `PvaKit.pickTime`.
PvaPopup {
    id: dialog
    property string title: "选择时间"
    property string initialTime: "09:00"
    property var result
    property bool done: false
    signal finished(var time)

    TimeOfDay {
        id: time
        label: dialog.initialTime
    }

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 320) : 320
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }

    // The field shows what the user types while it has the focus, and the value in its two-digit
    // form otherwise; the arrow keys step the value and show it at once.
    component Field: TextField {
        id: field
        required property int value
        required property string name
        signal typed(string text)
        signal stepped(int delta)
        function showValue() { text = String(value).padStart(2, "0") }
        horizontalAlignment: TextInput.AlignHCenter
        inputMethodHints: Qt.ImhDigitsOnly
        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,2}/ }
        font.pixelSize: 28
        Layout.preferredWidth: 72
        Accessible.name: name
        Component.onCompleted: showValue()
        onValueChanged: {
            if (!activeFocus)
                showValue()
        }
        onActiveFocusChanged: {
            if (!activeFocus)
                showValue()
        }
        onTextEdited: typed(text)
        Keys.onUpPressed: {
            stepped(1)
            showValue()
        }
        Keys.onDownPressed: {
            stepped(-1)
            showValue()
        }
    }

    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 12
        PvaText {
            Layout.fillWidth: true
            text: dialog.title
            textStyle: Pva.h2
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Field {
                id: hourField
                objectName: "timeHour"
                value: time.hour
                name: "小时"
                focus: true
                onTyped: text => time.typeHour(text)
                onStepped: delta => time.stepHour(delta)
            }
            Text {
                text: ":"
                textFormat: Text.PlainText
                font.pixelSize: 28
                color: Pva.text
            }
            Field {
                objectName: "timeMinute"
                value: time.minute
                name: "分钟"
                onTyped: text => time.typeMinute(text)
                onStepped: delta => time.stepMinute(delta)
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton {
                objectName: "timeCancel"
                label: "取消"
                onTapped: dialog.close()
            }
            PvaTextButton {
                objectName: "timeConfirm"
                label: "确定"
                onTapped: {
                    dialog.result = time.label
                    dialog.close()
                }
            }
        }
    }
    onOpened: hourField.forceActiveFocus()
    onClosed: {
        if (done)
            return
        done = true
        finished(result)
        destroy()
    }
}
