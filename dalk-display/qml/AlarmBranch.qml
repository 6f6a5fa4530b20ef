import QtQuick
import Dalk.Display

// The ringing-alarm layer: opaque black, holding the alarm screen. Its touch
// area lies behind the screen and takes every touch the buttons do not, so
// nothing beneath it (the control panel above all: its swipe strip, night
// mode, restart) reacts while an alarm rings.
Rectangle {
    width: 1280
    height: 480
    color: "#000000"

    MouseArea {
        objectName: "alarm_touch_blocker"
        anchors.fill: parent
    }

    AlarmScreen {
        objectName: "AlarmScreen"
        x: 0
        y: 0
        width: 1280
        height: 480
        current_time: MainWindow.current_time
    }
}
