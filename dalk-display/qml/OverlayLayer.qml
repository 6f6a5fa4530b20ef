import QtQuick
import Dalk.Display

// The status overlay in the bottom-right corner and, above it, the
// offline-help popup. The popup opens from the offline badge and closes only
// by its close button: it stays open when the device comes back online, and
// while open it takes every touch.
Item {
    // Not "layer": inside the popup that name is every item's own layer property.
    id: overlays
    property bool show_offline_help: false

    width: 1280
    height: 480

    StatusOverlay {
        objectName: "status_overlay"
        width: Math.max(implicitWidth, 0)
        height: Math.max(implicitHeight, 0)
        x: overlays.width - width
        y: overlays.height - height
        onOffline_clicked: overlays.show_offline_help = true
    }

    // Built only while open.
    Loader {
        objectName: "offline_help_popup"
        anchors.fill: parent
        active: overlays.show_offline_help
        sourceComponent: Item {
            MouseArea {
                objectName: "offline_help_touch_blocker"
                anchors.fill: parent
            }
            Rectangle {
                anchors.fill: parent
                color: "#000000"

                Rectangle {
                    objectName: "offline_help_close"
                    x: parent.width - 44
                    width: 44
                    height: 44
                    color: "transparent"
                    border.width: 1
                    border.color: "#262626"
                    Image {
                        source: "pictures/close_icon.svg"
                        x: (44 - width) / 2
                        y: (44 - height) / 2
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: overlays.show_offline_help = false
                    }
                }
                Column {
                    objectName: "offline_help_content"
                    x: (parent.width - 866) / 2
                    y: (parent.height - 346) / 2
                    width: 866
                    height: 346
                    spacing: 32
                    Image {
                        objectName: "reset_illustration"
                        width: 866
                        height: implicitHeight
                        fillMode: Image.PreserveAspectFit
                        source: "pictures/reset_illustration.svg"
                    }
                    Text {
                        objectName: "offline_help_text"
                        width: 866
                        text: "First, check your router connection or signal range. If the issue continues, press and hold the reset button (back of device) for 8 seconds to reset to factory settings, then reconfigure your Wi-Fi."
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        color: "#FFFFFF"
                        font.pixelSize: 24
                        font.weight: 400
                    }
                }
            }
        }
    }
}
