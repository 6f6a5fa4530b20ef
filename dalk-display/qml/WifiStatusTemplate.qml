import QtQuick

// Five centred lines on black: small grey title, picture, large message,
// small grey caption and a violet value (usually the WiFi name). Rows keep
// their top space even when their text is empty, so pages with fewer lines
// still line up with the others.
Rectangle {
    id: page
    property string title
    property url icon
    property string message
    property string caption
    property string value

    width: 1280
    height: 480
    color: "#000000"

    Column {
        id: stack
        objectName: "wifi_status_stack"
        width: page.width
        y: (page.height - height) / 2

        Item {
            width: page.width
            height: 40 + titleText.implicitHeight
            Text {
                id: titleText
                objectName: "wifi_status_title"
                y: 40
                width: parent.width
                text: page.title
                color: "#A8A8A8"
                font.pixelSize: 24
                font.weight: 400
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Item {
            width: page.width
            height: 32 + picture.implicitHeight
            Image {
                id: picture
                objectName: "wifi_status_picture"
                x: (parent.width - width) / 2
                y: 32
                source: page.icon
            }
        }
        Item {
            width: page.width
            height: 32 + messageText.implicitHeight
            Text {
                id: messageText
                objectName: "wifi_status_message"
                y: 32
                width: parent.width
                text: page.message
                color: "#FFFFFF"
                font.pixelSize: 40
                font.weight: 600
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Item {
            width: page.width
            height: 24 + captionText.implicitHeight
            Text {
                id: captionText
                objectName: "wifi_status_caption"
                y: 24
                width: parent.width
                text: page.caption
                color: "#A8A8A8"
                font.pixelSize: 24
                font.weight: 400
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Text {
            objectName: "wifi_status_value"
            width: page.width
            text: page.value
            color: "#8B7CFF"
            font.pixelSize: 40
            font.weight: 400
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
