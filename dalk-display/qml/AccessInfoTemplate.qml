import QtQuick
import Dalk.Display

// Where to reach the device from a browser: picture, prompt, address line
// and "or scan QR code" on the left; the QR code on a white square at the
// right, behind a thin divider. Views add their own children on top.
Rectangle {
    id: page
    property string access_prompt

    width: 1280
    height: 480
    color: "#000000"

    // Content row: padding 92.5 / 122 / 65 / 79, 119 between its three
    // fixed-width cells; the 7.5 px they leave stay empty at the right.
    Item {
        objectName: "access_left_column"
        x: 92.5
        y: 65
        width: 483
        height: 336

        Image {
            objectName: "access_picture"
            source: "pictures/computer_to_device_picture.svg"
        }
        Column {
            objectName: "access_texts"
            y: 80 + 48
            width: 483
            height: parent.height - y
            leftPadding: 7.5

            Text {
                objectName: "access_prompt"
                width: 475.5
                text: page.access_prompt
                wrapMode: Text.WordWrap
                color: "#FFFFFF"
                font.pixelSize: 40
                font.weight: 700
            }
            Text {
                objectName: "access_url"
                width: 475.5
                text: "http://" + DeviceAddress.url_text + "/"
                color: "#8B7CFF"
                font.pixelSize: 40
                font.weight: 700
            }
            Text {
                objectName: "access_qr_hint"
                width: 475.5
                text: "or scan QR code"
                color: "#FFFFFF"
                font.pixelSize: 40
                font.weight: 700
            }
        }
    }
    Rectangle {
        objectName: "access_divider"
        x: 92.5 + 483 + 119
        y: 65
        width: 1
        height: 336
        color: "#393939"
    }
    Rectangle {
        objectName: "access_qr_frame"
        x: 92.5 + 483 + 119 + 1 + 119
        y: 65
        width: 336
        height: 336
        color: "#FFFFFF"
        ImageItem {
            objectName: "access_qr"
            x: 8
            y: 8
            width: 320
            height: 320
            smooth_scaling: true
            image: DeviceAddress.qr_image
        }
    }
}
