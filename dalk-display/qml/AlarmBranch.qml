import QtQuick
import Dalk.Display

// The ringing-alarm layer: opaque black, without a touch area of its own,
// holding the alarm screen.
Rectangle {
    width: 1280
    height: 480
    color: "#000000"

    AlarmScreen {
        objectName: "AlarmScreen"
        x: 0
        y: 0
        width: 1280
        height: 480
        current_time: MainWindow.current_time
    }
}
