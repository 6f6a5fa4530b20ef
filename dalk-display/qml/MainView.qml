import QtQuick
import Dalk.Display

// Root of the window. Holds the status corner and the access screen; the
// scene, preview, update, set-up and alarm layers join it as they are built.
Item {
    id: root
    width: 1280
    height: 480

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        color: ColorPalette.black
    }

    // How to reach the device: address and its QR code.
    Item {
        id: accessInfo
        objectName: "access_info"
        anchors.fill: parent
        visible: ScreenState.connection_state === 1 || ScreenState.setup_state === 7

        Text {
            objectName: "access_prompt"
            x: 64
            y: 150
            text: "Access device at"
            color: ColorPalette.grey_300
            font.family: "Orvane Tavlo Sans"
            font.pixelSize: 32
            font.weight: 400
        }
        Text {
            objectName: "access_url"
            x: 64
            y: 200
            text: "http://" + DeviceAddress.url_text
            color: ColorPalette.white
            font.family: "Orvane Tavlo Sans"
            font.pixelSize: 48
            font.weight: 700
        }
        ImageItem {
            objectName: "access_qr"
            x: 1280 - 64 - 200
            y: 140
            width: 200
            height: 200
            image: DeviceAddress.qr_image
        }
    }

    // Status corner: the current time, 12- or 24-hour as configured.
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
