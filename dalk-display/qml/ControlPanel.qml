import QtQuick
import Dalk.Display

// The swipe-up control panel, embedded once for the window's life. Its
// sheet, gesture and buttons join later; the window already forwards its
// restart callback. Until then it shows the current time in the corner.
Item {
    id: panel
    signal restart()

    width: 1280
    height: 480

    Text {
        objectName: "status_time"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 24
        anchors.topMargin: 16
        readonly property var now: MainWindow.current_time
        text: now.is_24_hour ? now.short_time_24 : now.short_time_12 + (now.is_pm ? " PM" : " AM")
        visible: now.year !== 0
        color: ColorPalette.white
        font.pixelSize: 24
        font.weight: 600
    }
}
