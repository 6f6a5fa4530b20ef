import QtQuick
import Dalk.Display

// Badges in the bottom-right corner: a bell while an alarm is set and
// "OFFLINE" while the device is offline. Tapping the offline badge raises
// offline_clicked; the rest of the overlay takes taps and does nothing.
Item {
    id: overlay
    signal offline_clicked()

    // Computed here rather than by a positioner, so size and position are
    // right before the next frame's layout pass (taps may come first).
    readonly property real alarm_width: alarmSet.item ? alarmSet.item.implicitWidth : 0
    readonly property real offline_width: offline.item ? offline.item.implicitWidth : 0
    implicitWidth: alarm_width + offline_width + (alarm_width > 0 && offline_width > 0 ? 1 : 0)
    implicitHeight: Math.max(alarmSet.item ? alarmSet.item.implicitHeight : 0,
                             offline.item ? offline.item.implicitHeight : 0)

    component Badge: Item {
        id: badge
        signal clicked()
        default property alias content: face.data
        MouseArea {
            anchors.fill: parent
            onClicked: badge.clicked()
        }
        Rectangle {
            id: face
            anchors.fill: parent
            color: "#000000"
        }
    }

    MouseArea {
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        color: "#262626"
        // The bell first, then the offline badge, 1 px apart; each as high
        // as the overlay.
        Item {
            anchors.fill: parent
            Loader {
                id: alarmSet
                objectName: "alarm_set_badge"
                active: ConnectivityState.alarm_set
                height: parent.height
                sourceComponent: Badge {
                    implicitWidth: 8 + 24 + 8
                    implicitHeight: 8 + 24 + 8
                    Image {
                        x: 8
                        y: 8
                        width: 24
                        height: parent.height - 16
                        source: "pictures/bell_icon.svg"
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                }
            }
            Loader {
                id: offline
                objectName: "offline_badge"
                x: overlay.alarm_width > 0 ? overlay.alarm_width + 1 : 0
                active: ConnectivityState.offline
                height: parent.height
                sourceComponent: Badge {
                    implicitWidth: 8 + 16 + offlineText.implicitWidth + 16 + 8
                    implicitHeight: 8 + offlineText.implicitHeight + 8
                    onClicked: overlay.offline_clicked()
                    Text {
                        id: offlineText
                        x: 24
                        y: 8
                        text: "OFFLINE"
                        color: "#F95355"
                        font.pixelSize: 16
                        font.weight: 600
                    }
                }
            }
        }
    }
}
