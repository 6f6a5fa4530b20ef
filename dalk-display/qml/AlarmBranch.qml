import QtQuick
import Dalk.Display

// The ringing-alarm layer: opaque black, without a touch area of its own.
// Until the alarm screen is built it shows a plain "Stop Alarm" button.
Rectangle {
    width: 1280
    height: 480
    color: "#000000"

    Rectangle {
        objectName: "stop_alarm_button"
        x: (parent.width - width) / 2
        y: (parent.height - height) / 2
        width: 320
        height: 96
        radius: 48
        color: "#F95355"
        Text {
            anchors.centerIn: parent
            text: "Stop Alarm"
            color: "#FFFFFF"
            font.pixelSize: 32
            font.weight: 600
        }
        MouseArea {
            anchors.fill: parent
            onClicked: AlarmScreenState.stop_alarm()
        }
    }
}
