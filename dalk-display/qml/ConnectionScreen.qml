import QtQuick
import Dalk.Display

// The connection layer: how to reach the device, connecting, or a
// connection problem, by ScreenState.connection_state. Like the update
// layer it swallows every touch that reaches it.
Item {
    id: screen
    width: 1280
    height: 480

    MouseArea {
        objectName: "connection_touch_blocker"
        anchors.fill: parent
    }

    component AccessInfoView: AccessInfoTemplate {
        objectName: "AccessInfoView"
        access_prompt: "Access device at"

        // Hint strip: one row at the bottom right, 20 px in from the right
        // and bottom edges, pointing to the swipe-up control panel.
        Row {
            objectName: "access_hint_row"
            anchors.right: parent.right
            anchors.rightMargin: 20
            y: parent.height - 20 - height
            spacing: 8
            Text {
                text: "To access the controls, IP and WiFi info"
                color: "#A8A8A8"
                font.pixelSize: 24
                font.weight: 400
            }
            Text {
                text: "swipe up"
                color: "#A8A8A8"
                font.pixelSize: 24
                font.weight: 700
            }
            Image {
                objectName: "swipe_up_icon"
                width: 32
                height: 32
                source: "pictures/swipe_up_icon.svg"
            }
        }
    }
    component ConnectingView: WifiStatusTemplate {
        objectName: "ConnectingView"
        icon: "pictures/wifi_icon.svg"
        message: "Connecting..."
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }
    component ConnectionProblemView: WifiStatusTemplate {
        objectName: "ConnectionProblemView"
        icon: "pictures/wifi_problem_icon.svg"
        message: "Problem with connection."
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }

    // In stacking order; the states exclude each other.
    Loader {
        anchors.fill: parent
        active: ScreenState.connection_state === 1
        sourceComponent: AccessInfoView {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.connection_state === 3
        sourceComponent: ConnectionProblemView {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.connection_state === 2
        sourceComponent: ConnectingView {}
    }
}
