import QtQuick
import Dalk.Display

// The alarm screen's "Snooze" button: a white-framed black box; a tap asks
// the alarm logic to snooze.
MouseArea {
    objectName: "SnoozeButton"
    width: 218
    height: 68
    implicitWidth: 218
    implicitHeight: 68
    onClicked: AlarmScreenState.snooze_alarm()
    Rectangle {
        objectName: "snooze_frame"
        width: 218
        height: 68
        color: "#000000"
        border.width: 1
        border.color: "#FFFFFF"
        AlarmButtonCaption {
            objectName: "snooze_caption"
            text: "Snooze"
        }
    }
}
